#include "widgets/celleditordelegate.h"

#include <QAbstractItemView>
#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScopedValueRollback>

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "widgets/application.h"
#include "widgets/cellgridmodel.h"
#include "widgets/editbox.h"
#include "widgets/utf8text.h"
#include "widgets/visibletext.h"

namespace prx472 {
namespace {

std::string_view View(const QByteArray& bytes) {
  return {bytes.constData(), static_cast<std::size_t>(bytes.size())};
}

// Set on an open edit box while the cell holds exactly the box's text.
constexpr const char* kCellHoldsBox = "prx472CellHoldsBox";
// On an open QLineEdit: its text as last written into the cell, what its next edit changes.
constexpr const char* kShownText = "prx472ShownText";

// What an edit changed, in UTF-8 bytes: `removed` bytes at `at` gave way to `inserted`; the
// common start and end of the two texts are left alone, never half a surrogate pair.
struct TextChange {
  std::size_t at = 0;
  std::size_t removed = 0;
  QByteArray inserted;
};

TextChange Difference(QStringView before, QStringView after) {
  const qsizetype shorter = std::min(before.size(), after.size());
  qsizetype head = 0;
  while (head < shorter && before[head] == after[head]) ++head;
  if (head > 0 && before[head - 1].isHighSurrogate()) --head;
  qsizetype tail = 0;
  while (tail < shorter - head && before[before.size() - 1 - tail] == after[after.size() - 1 - tail]) ++tail;
  if (tail > 0 && after[after.size() - tail].isLowSurrogate()) --tail;
  return {static_cast<std::size_t>(before.left(head).toUtf8().size()),
          static_cast<std::size_t>(before.sliced(head, before.size() - head - tail).toUtf8().size()),
          after.sliced(head, after.size() - head - tail).toUtf8()};
}

}  // namespace

CellEditorDelegate::CellEditorDelegate(QAbstractItemView& view) : QStyledItemDelegate(&view), view_(view) {}

CellGridModel& CellEditorDelegate::Model() const {
  auto* model = static_cast<CellGridModel*>(view_.model());
  Q_ASSERT(qobject_cast<CellGridModel*>(view_.model()) != nullptr);
  return *model;
}

QWidget* CellEditorDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&,
                                          const QModelIndex& index) const {
  const QPersistentModelIndex cell(index);
  const bool isLong = openLong_ || Model().Cells().Cells(index.column(), index.row()).size() > kLineEditMaxBytes;
  QWidget* editor = isLong ? NewLongBox(parent, cell) : NewLineBox(parent, cell);
  box_ = editor;
  emit boxOpened(editor);
  return editor;
}

// Every keystroke goes into the cell at once, so what the grid holds is what is shown. While
// the cell holds exactly the box's text, a keystroke changes it by as much as it changed the
// box's; otherwise (the box shows bytes that are not UTF-8 as the decoder does) it writes the
// whole text, and from then on the two are alike.

QWidget* CellEditorDelegate::NewLineBox(QWidget* parent, const QPersistentModelIndex& cell) const {
  auto* line = new QLineEdit(parent);
  line->setFrame(false);  // as the stock delegate's, on every style this program uses
  line->setMaxLength(std::numeric_limits<int>::max());
  // Every change, not only the user's keys: assistive technology edits the box by setText.
  connect(line, &QLineEdit::textChanged, line, [this, cell, line](const QString& text) {
    Guarded([&] {
      if (!cell.isValid() || box_ != line || editorWriting_) return;
      grid::CellGrid& cells = Model().Cells();
      const QString before = line->property(kShownText).toString();
      if (before == text) return;  // the cell's own text, given to the box
      line->setProperty(kShownText, text);
      std::optional<std::string> old;  // the cell before an edit that makes it long
      CellEditor::Change change;
      {
        const QScopedValueRollback writing(editorWriting_, true);
        if (line->property(kCellHoldsBox).toBool()) {
          const TextChange diff = Difference(before, text);
          const std::string_view now = cells.Cells(cell.column(), cell.row());
          if (now.size() - diff.removed + static_cast<std::size_t>(diff.inserted.size()) > kLineEditMaxBytes) {
            old = std::string(now);
          }
          change = {diff.at, diff.removed, static_cast<std::size_t>(diff.inserted.size())};
          cells.ReplaceInCell(cell.column(), cell.row(), diff.at, diff.removed, View(diff.inserted));
        } else {
          const QByteArray bytes = text.toUtf8();
          cells.SetCells(cell.column(), cell.row(), View(bytes));
          line->setProperty(kCellHoldsBox, cells.Cells(cell.column(), cell.row()) == View(bytes));
        }
      }
      // Grown long by what the keys did not show beforehand (the input method, a drop, the
      // menu's paste): the long box takes over, with the edit as its one step of undo.
      if (cells.Cells(cell.column(), cell.row()).size() > kLineEditMaxBytes) {
        emit longBoxNeeded(line, old ? &*old : nullptr, old ? &change : nullptr);
      }
    })();
  });
  return line;
}

QWidget* CellEditorDelegate::NewLongBox(QWidget* parent, const QPersistentModelIndex& cell) const {
  auto* editor = new CellEditor(parent);
  connect(editor, &CellEditor::textEdited, editor, [this, cell, editor] {
    Guarded([&] {
      if (!cell.isValid() || box_ != editor) return;  // reshaped, or handed over
      const QScopedValueRollback writing(editorWriting_, true);
      grid::CellGrid& cells = Model().Cells();
      const std::string_view text = editor->Bytes();
      const CellEditor::Change change = editor->LastChange();
      if (editor->property(kCellHoldsBox).toBool() &&
          cells.Cells(cell.column(), cell.row()).size() + change.inserted - change.removed == text.size()) {
        cells.ReplaceInCell(cell.column(), cell.row(), change.at, change.removed,
                            text.substr(change.at, change.inserted));
      } else {
        cells.SetCells(cell.column(), cell.row(), text);
        editor->setProperty(kCellHoldsBox, cells.Cells(cell.column(), cell.row()) == text);
      }
    })();
  });
  return editor;
}

bool CellEditorDelegate::GrowsPastLimit(const QLineEdit& line, const QKeyEvent& key) {
  QString added;
  if (key.matches(QKeySequence::Paste)) {
    added = QGuiApplication::clipboard()->text();
  } else if (!key.text().isEmpty() && QChar::isPrint(key.text().toUcs4().value(0))) {  // by code point
    added = key.text();
  }
  if (added.isEmpty()) return false;
  const auto bytes = [](const QString& text) { return static_cast<std::size_t>(text.toUtf8().size()); };
  return bytes(line.text()) - bytes(line.selectedText()) + bytes(added) > kLineEditMaxBytes;
}

void CellEditorDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
  // The box's own keystrokes come back here as cell changes; leave its caret alone then.
  if (editorWriting_) return;
  const std::string_view cell = Model().Cells().Cells(index.column(), index.row());
  if (auto* line = qobject_cast<QLineEdit*>(editor)) {
    const QString text = utf8::Decode(cell);
    line->setProperty(kShownText, text);
    if (line->text() != text) line->setText(text);
    line->setProperty(kCellHoldsBox, View(text.toUtf8()) == cell);
    // Made long from outside the box (a write through the model): the long box takes over,
    // once the view is done telling its boxes.
    if (cell.size() > kLineEditMaxBytes) {
      QMetaObject::invokeMethod(line, [this, line] {
        if (box_ == line) emit longBoxNeeded(line, nullptr, nullptr);
      }, Qt::QueuedConnection);
    }
    return;
  }
  auto* box = static_cast<CellEditor*>(editor);
  if (box->Bytes() != cell) {
    box->SetBytes(cell);
    // The box shows bytes that are not UTF-8 otherwise than the cell holds them.
    box->setProperty(kCellHoldsBox, box->Bytes() == cell);
  }
}

void CellEditorDelegate::setModelData(QWidget*, QAbstractItemModel*, const QModelIndex&) const {}

void CellEditorDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const {
  const CellGridModel& model = Model();
  InitCellOption(*option, index, model.ShownCell(index.column(), index.row()), *this);
  const QBrush background = model.ShownBackground(index.column(), index.row());
  if (background.style() != Qt::NoBrush) option->backgroundBrush = background;
}

bool CellEditorDelegate::eventFilter(QObject* object, QEvent* event) {
  auto* editor = qobject_cast<QWidget*>(object);
  const EditBox box(editor);
  if (!box || event->type() != QEvent::KeyPress) {
    return QStyledItemDelegate::eventFilter(object, event);
  }
  auto* key = static_cast<QKeyEvent*>(event);
  // Typing or pasting past QLineEdit's length: the long box takes over first and gets the key.
  if (box.Line() != nullptr && GrowsPastLimit(*box.Line(), *key)) {
    emit longBoxNeeded(editor, nullptr, nullptr);
    if (box_ != nullptr && box_ != editor) QCoreApplication::sendEvent(box_, key);
    return true;
  }
  const bool plain = (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
  switch (key->key()) {
    case Qt::Key_Escape:
      return true;  // the box stays open with what was typed
    case Qt::Key_Return:
    case Qt::Key_Enter:
      emit leaveCellRequested(editor, key->modifiers().testFlag(Qt::ShiftModifier) ? -1 : 1);
      return true;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
      emit closeEditor(editor, NoHint);
      emit leaveGridRequested(key->key() == Qt::Key_Tab && !key->modifiers().testFlag(Qt::ShiftModifier));
      return true;
    case Qt::Key_Left:
    case Qt::Key_Right: {
      // The key towards the previous column: Left, or right to left Right.
      const bool back = (key->key() == Qt::Key_Left) != view_.isRightToLeft();
      if (back && plain && box.AtStart() && view_.currentIndex().column() > 0) {
        emit leaveCellRequested(editor, -1);
        return true;
      }
      if (!back && plain && box.AtEnd() && view_.currentIndex().column() + 1 < Model().columnCount()) {
        emit leaveCellRequested(editor, 1);
        return true;
      }
      break;
    }
    default:
      break;
  }
  return QStyledItemDelegate::eventFilter(object, event);
}

}  // namespace prx472
