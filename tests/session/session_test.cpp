// A long random session in the real main window: clicks on cells and buttons, keys, typed
// edits, the clipboard keys, loads of random files (also a missing file and a folder in its
// place), column fitting, the about box, the link button and resizes. After every step the
// whole window is checked against a reference grid that was given the same operations through
// the Qt-free core, or through a small model of the edit box written here.
//
// Deterministic from a seed. Replay a failure with the seed and the step it names:
//   PRX472_SESSION_SEED=<seed> PRX472_SESSION_STEPS=<step> session_test
#include <QApplication>
#include <QClipboard>
#include <QDeadlineTimer>
#include <QDir>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QItemSelectionModel>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "builtinload/builtinload.h"
#include "grid/cellgrid.h"
#include "base/errors.h"
#include "work/work.h"
#include "oracle.h"
#include "ownload/ownload.h"
#include "prx472u1.h"
#include "widgets/application.h"
#include "widgets/celleditor.h"
#include "widgets/stringgrid.h"

namespace {

constexpr std::uint64_t kDefaultSeed = 472;
constexpr int kDefaultSteps = 3000;
constexpr const char* kDataFile = "TestDataPRX472.txt";
constexpr int kEditorMaxLength = std::numeric_limits<int>::max();  // the edit box has no length limit

QString Q(std::string_view bytes) {
  return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

std::string Utf8(const QString& text) { return text.toUtf8().toStdString(); }

// A short, printable picture of a text for the failure messages.
QString Show(std::string_view bytes) {
  QString out;
  for (std::size_t i = 0; i < bytes.size() && i < 60; ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    out += (c >= 32 && c < 127) ? QString(QChar(c)) : QStringLiteral("\\x%1").arg(c, 2, 16, QChar('0'));
  }
  if (bytes.size() > 60) out += QStringLiteral("...(%1 bytes)").arg(bytes.size());
  return out;
}

std::uint64_t EnvNumber(const char* name, std::uint64_t fallback) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return fallback;
  return std::strtoull(value, nullptr, 10);
}


class Rng {
 public:
  explicit Rng(std::uint64_t seed) : engine_(seed) {}
  // 0 .. n-1
  int Below(int n) { return n <= 1 ? 0 : static_cast<int>(engine_() % static_cast<std::uint64_t>(n)); }
  int Between(int lo, int hi) { return lo + Below(hi - lo + 1); }
  bool Percent(int p) { return Below(100) < p; }
  template <class T>
  const T& Pick(const std::vector<T>& items) { return items[static_cast<std::size_t>(Below(int(items.size())))]; }

 private:
  std::mt19937_64 engine_;
};

// What a modal box showed, and whether it was dismissed with its OK button.
struct BoxSeen {
  int count = 0;
  QString title;
  QString text;
  QStringList buttons;
  bool okClicked = false;
};

// Characters typed into cells: ASCII, Latin, Cyrillic, CJK, a sign and one outside the BMP.
const std::vector<QString>& TypedCharacters() {
  static const std::vector<QString> chars = [] {
    std::vector<QString> v;
    const QString ascii = QStringLiteral("abcXYZ019 ,;\"'.-_=+*/\\|{}[]()<>!?@#$%^&~`");
    for (QChar c : ascii) v.emplace_back(c);
    for (const char* u : {"\xC3\xA9", "\xC3\x9F", "\xC3\xB1", "\xD0\x96", "\xD1\x8F", "\xE4\xB8\xAD",
                          "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xC2\xA0"}) {
      v.push_back(QString::fromUtf8(u));
    }
    return v;
  }();
  return chars;
}

enum class FileKind { Bytes, Missing, Folder };

}  // namespace

class SessionTest : public QObject {
  Q_OBJECT

 public:
  SessionTest()
      : seed_(EnvNumber("PRX472_SESSION_SEED", kDefaultSeed)),
        steps_(static_cast<int>(EnvNumber("PRX472_SESSION_STEPS", kDefaultSteps))),
        rng_(seed_),
        checkRng_(seed_ ^ 0x9E3779B97F4A7C15ull) {}

 private:
  std::uint64_t seed_;
  int steps_;
  Rng rng_;
  Rng checkRng_;  // apart from rng_, so that checks do not shift the steps of a seed
  int step_ = 0;
  std::deque<QString> log_;
  QString failure_;

  QTemporaryDir dir_;
  QString previousDir_;
  std::unique_ptr<Tprx472f1> w_;
  grid::CellGrid ref_{8, 10};  // what the grid must hold
  grid::WorkerPool refWorkers_;
  QTimer boxTimer_;
  BoxSeen box_;
  std::optional<QPoint> editCell_;  // the cell the open edit box writes into (x = column)
  std::optional<QPoint> lostCell_;  // the cell of a box the window system closed in this step
  int focusWindowChanges_ = 0;      // told by the toolkit
  int changesAtStepStart_ = 0;
  int disturbedSteps_ = 0;

  // ---- plumbing ----

  prx472::TStringGrid* G() const { return w_->sgData; }
  const grid::CellGrid& Cells() const { return w_->sgData->Cells(); }
  prx472::EditBox Ed() const {
    QWidget* e = G()->Editor();
    return prx472::EditBox(e != nullptr && e->isVisible() ? e : nullptr);
  }
  QPoint Current() const {
    const QModelIndex i = G()->currentIndex();
    return i.isValid() ? QPoint(i.column(), i.row()) : QPoint(-1, -1);
  }
  QModelIndex Index(int col, int row) const { return G()->model()->index(row, col); }

  bool Expect(bool ok, const QString& what) {
    if (!ok && failure_.isEmpty()) failure_ = what;
    return ok;
  }

  void Log(const QString& what) {
    log_.push_back(QStringLiteral("#%1 %2").arg(step_).arg(what));
    if (log_.size() > 12) log_.pop_front();
  }

  // Lets deferred deletions (a closed edit box) and queued work happen, as the event loop
  // would between two user actions.
  void Settle() {
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
  }

  // Focus and activation changes only reach the widgets while the window is active; a box that
  // was closed may leave it inactive under a bare X server.
  void KeepActive() {
    if (w_->isActiveWindow()) return;
    w_->activateWindow();
    Expect(QTest::qWaitForWindowActive(w_.get()), QStringLiteral("the window cannot be made active"));
  }

  // Where a key goes: the open edit box, else the grid, which gets the focus back first (as
  // after the user clicked into it) when a button holds it.
  QWidget* KeyTarget() {
    if (prx472::EditBox e = Ed()) return e.Widget();
    if (QApplication::focusWidget() != G()) G()->setFocus(Qt::MouseFocusReason);
    return G();
  }

  void SendText(QWidget* target, const QString& ch) {
    if (ch.size() == 1 && ch.at(0).unicode() < 128) {
      QTest::keyClick(target, ch.at(0).toLatin1());
    } else {
      QTest::sendKeyEvent(QTest::Click, target, Qt::Key_unknown, ch, Qt::NoModifier);
    }
  }

  void ArmBoxWatcher() {
    box_ = {};
    boxTimer_.start();
  }
  void DisarmBoxWatcher() { boxTimer_.stop(); }

  // Clicks OK of the modal box that is up; never Cancel, which would end the process.
  void DismissBox() {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr) return;
    ++box_.count;
    box_.title = box->windowTitle();
    box_.text = box->text();
    box_.buttons.clear();
    QAbstractButton* ok = nullptr;
    for (QAbstractButton* b : box->buttons()) {
      box_.buttons << b->text();
      if (b->text() == QStringLiteral("&OK")) ok = b;
    }
    if (ok == nullptr) {
      Expect(false, QStringLiteral("a modal box without an OK button: ") + box_.text);
      boxTimer_.stop();
      return;
    }
    box_.okClicked = true;
    QTest::mouseClick(ok, Qt::LeftButton);
  }

  QString Where() const {
    QString s = QStringLiteral("seed %1, step %2 of %3. Replay: PRX472_SESSION_SEED=%1 PRX472_SESSION_STEPS=%2\n"
                               "Last steps:\n")
                    .arg(seed_).arg(step_).arg(steps_);
    QWidget* focus = QApplication::focusWidget();
    s += QStringLiteral("Window %1 (activation moved %4 times in this step), focus on %2, edit box %3.\n")
             .arg(w_ && w_->isActiveWindow() ? "active" : "inactive",
                  focus ? focus->metaObject()->className() + QStringLiteral(" ") + focus->objectName() : QStringLiteral("nothing"),
                  G() && G()->Editor() ? (G()->Editor()->isVisible() ? "shown" : "hidden") : "none")
             .arg(focusWindowChanges_ - changesAtStepStart_);
    for (const QString& line : log_) s += QStringLiteral("  ") + line + QLatin1Char('\n');
    return s;
  }

  // ---- the checks after every step ----

  void CheckAll() {
    bool ran = false;
    QMetaObject::invokeMethod(qApp, [&ran] { ran = true; }, Qt::QueuedConnection);
    QCoreApplication::processEvents();
    Expect(ran, QStringLiteral("the event loop did not run a queued call"));
    Expect(QApplication::activeModalWidget() == nullptr, QStringLiteral("a modal box was left open"));
    Expect(w_->isVisible(), QStringLiteral("the main window is gone"));

    const grid::CellGrid& cells = Cells();
    const int cols = cells.ColCount();
    const int rows = cells.RowCount();
    if (!Expect(cols == ref_.ColCount() && rows == ref_.RowCount(),
                QStringLiteral("counts %1x%2, expected %3x%4").arg(cols).arg(rows).arg(ref_.ColCount()).arg(ref_.RowCount()))) {
      return;
    }
    Expect(cols > 0 && rows > 0, QStringLiteral("the grid has no cells"));
    Expect(G()->model()->columnCount() == cols && G()->model()->rowCount() == rows,
           QStringLiteral("the view's model shows %1x%2, the grid is %3x%4")
               .arg(G()->model()->columnCount()).arg(G()->model()->rowCount()).arg(cols).arg(rows));
    Expect(G()->LaidOutColCount() == cols && G()->LaidOutRowCount() == rows,
           QStringLiteral("the view has %1 columns and %2 rows laid out")
               .arg(G()->LaidOutColCount()).arg(G()->LaidOutRowCount()));
    for (int r = 0; r < rows && failure_.isEmpty(); ++r) {
      for (int c = 0; c < cols; ++c) {
        if (cells.Cells(c, r) != ref_.Cells(c, r)) {
          Expect(false, QStringLiteral("cell (%1,%2) holds \"%3\", expected \"%4\"")
                            .arg(c).arg(r).arg(Show(cells.Cells(c, r)), Show(ref_.Cells(c, r))));
          break;
        }
      }
    }
    for (int c = 0; c < cols; ++c) {
      if (!Expect(G()->columnWidth(c) == ref_.ColWidths(c) && cells.ColWidths(c) == ref_.ColWidths(c),
                  QStringLiteral("column %1 is %2 px on screen and %3 in the grid, expected %4")
                      .arg(c).arg(G()->columnWidth(c)).arg(cells.ColWidths(c)).arg(ref_.ColWidths(c)))) {
        break;
      }
    }
    const int rowHeight = G()->DefaultRowHeight();
    for (int r = 0; r < rows; ++r) {
      if (!Expect(G()->rowHeight(r) == rowHeight,
                  QStringLiteral("row %1 is %2 px high, not %3").arg(r).arg(G()->rowHeight(r)).arg(rowHeight))) {
        break;
      }
    }
    // What the view shows of a few cells.
    for (int i = 0; i < 12; ++i) {
      const int c = checkRng_.Below(cols);
      const int r = checkRng_.Below(rows);
      const QString shown = Index(c, r).data(Qt::DisplayRole).toString();
      if (!Expect(shown == Q(ref_.Cells(c, r)), QStringLiteral("the view shows cell (%1,%2) as \"%3\"").arg(c).arg(r).arg(shown))) break;
    }
    const QPoint cur = Current();
    Expect(cur.x() >= 0 && cur.x() < cols && cur.y() >= 0 && cur.y() < rows,
           QStringLiteral("current cell (%1,%2) outside %3x%4").arg(cur.x()).arg(cur.y()).arg(cols).arg(rows));
    const QRect range = G()->SelectedRange();
    Expect(range.isEmpty() || (QRect(0, 0, cols, rows).contains(range) && range.contains(cur)),
           QStringLiteral("selection (%1,%2)-(%3,%4) does not hold the current cell or leaves the grid")
               .arg(range.left()).arg(range.top()).arg(range.right()).arg(range.bottom()));

    if (prx472::EditBox e = Ed()) {
      Expect(editCell_.has_value() && *editCell_ == cur,
             QStringLiteral("the edit box is open away from the current cell (%1,%2)").arg(cur.x()).arg(cur.y()));
      // The cell holds what the box shows (both read as UTF-8).
      Expect(Q(cells.Cells(cur.x(), cur.y())) == e.text(),
             QStringLiteral("the edit box shows \"%1\", the cell holds \"%2\"")
                 .arg(Show(Utf8(e.text())), Show(cells.Cells(cur.x(), cur.y()))));
      const QRect cellRect = G()->visualRect(Index(cur.x(), cur.y()));
      if (G()->viewport()->rect().contains(cellRect)) {
        Expect(cellRect.contains(e.Widget()->geometry().center()), QStringLiteral("the edit box is not over its cell"));
      }
    } else {
      editCell_.reset();
    }

    const QSize size = w_->size();
    Expect(G()->geometry() == QRect(8, 72, std::max(0, size.width() - 18), std::max(0, size.height() - 80)),
           QStringLiteral("the grid does not follow the window edges"));
    Expect(w_->buQuit->geometry() == QRect(size.width() - 85, 8, 75, 25) &&
               w_->buAbout->geometry() == QRect(size.width() - 173, 8, 75, 25) &&
               w_->buAdjColWidth->geometry() == QRect(size.width() - 285, 8, 104, 25),
           QStringLiteral("the right-hand buttons do not follow the right edge"));
    Expect(w_->buLoadSGWay->geometry() == QRect(8, 40, 232, 25) && w_->buLinkToWeb->geometry() == QRect(8, 8, 336, 25),
           QStringLiteral("a left-hand button moved"));
  }

  // ---- expectations about the edit box and the current cell after one action ----

  void ExpectCurrent(QPoint expected, const QString& action) {
    const QPoint cur = Current();
    Expect(cur == expected, QStringLiteral("%1: current cell (%2,%3), expected (%4,%5)")
                                .arg(action).arg(cur.x()).arg(cur.y()).arg(expected.x()).arg(expected.y()));
  }
  void ExpectEditor(bool open, const QString& action) {
    // The toolkit closes the box when the window loses the activation. A step with no box of
    // its own during which the window system moved the activation is not held to the box
    // staying open; such steps are counted and reported at the end.
    if (open && !Ed() && focusWindowChanges_ != changesAtStepStart_) {
      ++disturbedSteps_;
      lostCell_ = editCell_;
      editCell_.reset();
      return;
    }
    Expect(static_cast<bool>(Ed()) == open, QStringLiteral("%1: the edit box is %2").arg(action, open ? "closed" : "open"));
  }
  void ExpectSingleSelection(const QString& action) {
    const QPoint cur = Current();
    const QRect got = G()->SelectedRange();
    Expect(got == QRect(cur, cur), action + QStringLiteral(": (%1,%2)-(%3,%4) selected, current (%5,%6)")
                                             .arg(got.left()).arg(got.top()).arg(got.right()).arg(got.bottom()).arg(cur.x()).arg(cur.y()));
  }
  // The box opened on the current cell just now.
  void EditorOpened() { editCell_ = Current(); }

  // The edit box must show `text`; when the key changed the box's text (`written`), the cell
  // under it now holds that text as well. A key that changes nothing writes nothing, so a cell
  // whose bytes the box cannot show as they are (a byte-order mark, invalid UTF-8) keeps them.
  void ExpectEditText(const QString& text, bool written) {
    if (!editCell_) {
      // The box was closed under the key: the key wrote its text if it reached the box first
      // (each keystroke goes straight into the cell), else nothing.
      if (lostCell_ && written) {
        const std::string now(Cells().Cells(lostCell_->x(), lostCell_->y()));
        const std::string before(ref_.Cells(lostCell_->x(), lostCell_->y()));
        if (Expect(now == Utf8(text) || now == before,
                   QStringLiteral("a box closed under the key left \"%1\" in its cell, expected \"%2\" or \"%3\"")
                       .arg(Show(now), text, Show(before)))) {
          ref_.SetCells(lostCell_->x(), lostCell_->y(), now);
        }
      }
      return;
    }
    if (written) ref_.SetCells(editCell_->x(), editCell_->y(), Utf8(text));
    if (prx472::EditBox e = Ed()) Expect(e.text() == text, QStringLiteral("the edit box shows \"%1\", expected \"%2\"").arg(e.text(), text));
  }

  // ---- steps ----

  // A random cell that can be seen, or nothing when the grid shows none.
  std::optional<QPoint> VisibleCell() {
    const QRect vp = G()->viewport()->rect();
    if (vp.width() < 4 || vp.height() < 4) return std::nullopt;
    if (rng_.Percent(30)) {
      const QModelIndex target = Index(rng_.Below(Cells().ColCount()), rng_.Below(Cells().RowCount()));
      G()->scrollTo(target);
      Settle();
    }
    for (int tries = 0; tries < 8; ++tries) {
      const QPoint p(rng_.Between(vp.left() + 1, vp.right() - 1), rng_.Between(vp.top() + 1, vp.bottom() - 1));
      const QModelIndex at = G()->indexAt(p);
      if (!at.isValid()) continue;
      // Well inside the cell, away from the grid lines.
      const QRect r = G()->visualRect(at).intersected(vp).adjusted(2, 2, -2, -2);
      if (r.isEmpty()) continue;
      return QPoint(at.column(), at.row());
    }
    return std::nullopt;
  }
  QPoint CellPoint(QPoint cell) {
    const QRect r = G()->visualRect(Index(cell.x(), cell.y())).intersected(G()->viewport()->rect());
    return r.center();
  }

  void StepClick() {
    const std::optional<QPoint> cell = VisibleCell();
    if (!cell) return;
    const QPoint before = Current();
    const bool wasOpen = static_cast<bool>(Ed());
    const bool shift = rng_.Percent(20);
    Log(QStringLiteral("%1click cell (%2,%3)").arg(shift ? "shift+" : "").arg(cell->x()).arg(cell->y()));
    if (wasOpen && editCell_ && *cell == *editCell_) {
      // The edit box lies over its cell, so the click lands in the box and leaves it open.
      prx472::EditBox e = Ed();
      QTest::mouseClick(e.Widget(), Qt::LeftButton, {}, e.Widget()->mapFrom(G()->viewport(), CellPoint(*cell)));
      Settle();
      ExpectEditor(true, QStringLiteral("click in the open edit box"));
      ExpectCurrent(before, QStringLiteral("click in the open edit box"));
      return;
    }
    QTest::mouseClick(G()->viewport(), Qt::LeftButton, shift ? Qt::ShiftModifier : Qt::NoModifier, CellPoint(*cell));
    Settle();
    ExpectCurrent(*cell, QStringLiteral("click"));
    if (shift) {
      ExpectEditor(false, QStringLiteral("shift+click"));
      return;
    }
    const bool opens = !wasOpen && *cell == before;
    ExpectEditor(opens, QStringLiteral("click"));
    ExpectSingleSelection(QStringLiteral("click"));
    if (opens) {
      EditorOpened();
      if (prx472::EditBox e = Ed()) {
        Expect(!e.hasSelectedText() && e.cursorPosition() == e.text().size(),
               QStringLiteral("a click opened the box without the caret at the end"));
      }
    }
  }

  void StepDoubleClick() {
    const std::optional<QPoint> cell = VisibleCell();
    if (!cell || (Ed() && editCell_ && *cell == *editCell_)) return;
    Log(QStringLiteral("double-click cell (%1,%2)").arg(cell->x()).arg(cell->y()));
    const QPoint p = CellPoint(*cell);
    // Press, release, the double click, release: what the window system delivers.
    QTest::mouseClick(G()->viewport(), Qt::LeftButton, {}, p);
    Settle();  // the event loop runs between the two presses, as it does for the user
    // The second press goes to what lies under the mouse now: the edit box, if the first one
    // opened it there.
    QWidget* under = G()->viewport()->childAt(p);
    QWidget* target = under != nullptr ? under : G()->viewport();
    const QPoint at = target->mapFrom(G()->viewport(), p);
    QTest::mouseEvent(QTest::MouseDClick, target, Qt::LeftButton, {}, at);
    QTest::mouseRelease(target, Qt::LeftButton, {}, at);
    Settle();
    ExpectCurrent(*cell, QStringLiteral("double-click"));
    // The second press hits the cell the first one made current, so the box opens.
    ExpectEditor(true, QStringLiteral("double-click"));
    if (Ed()) EditorOpened();
  }

  void StepDrag() {
    if (Ed()) return;
    const std::optional<QPoint> from = VisibleCell();
    if (!from || *from == Current()) return;  // a press on the current cell opens the box
    const QPoint start = CellPoint(*from);
    // The end cell is picked without scrolling, so that the start stays where it was.
    const QRect vp = G()->viewport()->rect();
    const QPoint endPoint(rng_.Between(vp.left() + 1, vp.right() - 1), rng_.Between(vp.top() + 1, vp.bottom() - 1));
    const QModelIndex endIndex = G()->indexAt(endPoint);
    if (!endIndex.isValid() || !G()->visualRect(endIndex).adjusted(2, 2, -2, -2).contains(endPoint)) return;
    const QPoint to(endIndex.column(), endIndex.row());
    Log(QStringLiteral("drag (%1,%2) to (%3,%4)").arg(from->x()).arg(from->y()).arg(to.x()).arg(to.y()));
    QTest::mousePress(G()->viewport(), Qt::LeftButton, {}, start);
    QTest::mouseMove(G()->viewport(), (start + endPoint) / 2);
    QTest::mouseMove(G()->viewport(), endPoint);
    QTest::mouseRelease(G()->viewport(), Qt::LeftButton, {}, endPoint);
    Settle();
    ExpectEditor(false, QStringLiteral("drag"));
    // The view may have scrolled while dragging near an edge; then only the weaker checks of
    // CheckAll hold.
    if (G()->visualRect(Index(from->x(), from->y())).center() == start) {
      const QRect expected(QPoint(std::min(from->x(), to.x()), std::min(from->y(), to.y())),
                           QPoint(std::max(from->x(), to.x()), std::max(from->y(), to.y())));
      const QRect got = G()->SelectedRange();
      Expect(got == expected, QStringLiteral("drag selected (%1,%2)-(%3,%4)")
                                  .arg(got.left()).arg(got.top()).arg(got.right()).arg(got.bottom()));
    }
  }

  void StepMove(bool shift) {
    static const std::vector<Qt::Key> keys = {Qt::Key_Up,  Qt::Key_Down,   Qt::Key_Left,    Qt::Key_Right,
                                              Qt::Key_Home, Qt::Key_End, Qt::Key_PageUp, Qt::Key_PageDown};
    const Qt::Key key = rng_.Pick(keys);
    const QPoint before = Current();
    prx472::EditBox e = Ed();
    const Qt::KeyboardModifiers mods = shift ? Qt::ShiftModifier : Qt::NoModifier;
    Log(QStringLiteral("%1key %2%3").arg(shift ? "shift+" : "", QKeySequence(key).toString(), e ? " in the edit box" : ""));
    const int lastCol = Cells().ColCount() - 1;
    const int lastRow = Cells().RowCount() - 1;
    if (e) {
      const QString text = e.text();
      const int cursor = e.cursorPosition();
      const bool selected = e.hasSelectedText();
      QTest::keyClick(e.Widget(), key, mods);
      Settle();
      // The box keeps its text whatever the key does.
      if (editCell_) {
        Expect(Cells().Cells(editCell_->x(), editCell_->y()) == ref_.Cells(editCell_->x(), editCell_->y()),
               QStringLiteral("a move key changed the edited cell"));
      }
      if (shift) return;  // extends the box's own selection, or the grid's; checked weakly
      if (key == Qt::Key_Left || key == Qt::Key_Right) {
        const bool left = key == Qt::Key_Left;
        const bool atEdge = !selected && (left ? cursor == 0 : cursor == text.size());
        const bool neighbour = left ? before.x() > 0 : before.x() < lastCol;
        if (atEdge && neighbour) {
          ExpectEditor(false, QStringLiteral("Left/Right at the text's end"));
          ExpectCurrent(before + QPoint(left ? -1 : 1, 0), QStringLiteral("Left/Right at the text's end"));
        } else if (!atEdge) {
          ExpectEditor(true, QStringLiteral("Left/Right inside the text"));
          ExpectCurrent(before, QStringLiteral("Left/Right inside the text"));
        }
      } else if (key == Qt::Key_Home || key == Qt::Key_End) {
        ExpectEditor(true, QStringLiteral("Home/End in the edit box"));
        ExpectCurrent(before, QStringLiteral("Home/End in the edit box"));
      }
      // Up, Down, Page Up and Page Down in the box: left to the toolkit; CheckAll still holds.
      return;
    }
    QTest::keyClick(KeyTarget(), key, mods);
    Settle();
    ExpectEditor(false, QStringLiteral("a move key"));
    QPoint expected = before;
    switch (key) {
      case Qt::Key_Up: expected.ry() = std::max(0, before.y() - 1); break;
      case Qt::Key_Down: expected.ry() = std::min(lastRow, before.y() + 1); break;
      case Qt::Key_Left: expected.rx() = std::max(0, before.x() - 1); break;
      case Qt::Key_Right: expected.rx() = std::min(lastCol, before.x() + 1); break;
      case Qt::Key_Home: expected.rx() = 0; break;
      case Qt::Key_End: expected.rx() = lastCol; break;
      default: {
        // A page: same column, a row further that way (or the same at the edge).
        const QPoint cur = Current();
        const bool down = key == Qt::Key_PageDown;
        // A grid too low to show a whole row has no page to move by.
        const bool hasPage = G()->viewport()->height() >= G()->DefaultRowHeight();
        Expect(cur.x() == before.x() && (down ? cur.y() >= before.y() : cur.y() <= before.y()) &&
                   (cur.y() != before.y() || before.y() == (down ? lastRow : 0) || !hasPage),
               QStringLiteral("Page Up/Down moved from (%1,%2) to (%3,%4)")
                   .arg(before.x()).arg(before.y()).arg(cur.x()).arg(cur.y()));
        expected = cur;
      }
    }
    ExpectCurrent(expected, QStringLiteral("a move key"));
    // A key that cannot move (Home in the first column, say) leaves an earlier range as it
    // was; only a move collapses it to the new current cell.
    if (!shift && expected != before) ExpectSingleSelection(QStringLiteral("a move key"));
  }

  void StepEnter() {
    const bool shift = rng_.Percent(35);
    const Qt::KeyboardModifiers mods = shift ? Qt::ShiftModifier : Qt::NoModifier;
    const QPoint before = Current();
    prx472::EditBox e = Ed();
    Log(QStringLiteral("%1Enter%2").arg(shift ? "shift+" : "", e ? " in the edit box" : ""));
    QTest::keyClick(KeyTarget(), rng_.Percent(80) ? Qt::Key_Return : Qt::Key_Enter, mods);
    Settle();
    if (e) {
      // Closes the box and moves one cell sideways, not wrapping; it does not reopen.
      ExpectEditor(false, QStringLiteral("Enter in the edit box"));
      const int col = before.x() + (shift ? -1 : 1);
      ExpectCurrent(col >= 0 && col < Cells().ColCount() ? QPoint(col, before.y()) : before,
                    QStringLiteral("Enter in the edit box"));
      Expect(G()->hasFocus(), QStringLiteral("the grid lost the focus after Enter"));
    } else {
      ExpectEditor(true, QStringLiteral("Enter"));
      ExpectCurrent(before, QStringLiteral("Enter"));
      EditorOpened();
      if (prx472::EditBox opened = Ed()) {
        Expect(opened.selectedText() == opened.text(), QStringLiteral("Enter opened the box without the text selected"));
      }
    }
  }

  void StepF2() {
    prx472::EditBox e = Ed();
    const QPoint before = Current();
    Log(QStringLiteral("F2%1").arg(e ? " in the edit box" : ""));
    QTest::keyClick(KeyTarget(), Qt::Key_F2);
    Settle();
    ExpectCurrent(before, QStringLiteral("F2"));
    ExpectEditor(true, QStringLiteral("F2"));
    if (!e) {
      EditorOpened();
      if (prx472::EditBox opened = Ed()) {
        Expect(!opened.hasSelectedText() && opened.cursorPosition() == opened.text().size(),
               QStringLiteral("F2 opened the box without the caret at the end"));
      }
    }
  }

  void StepEscape() {
    prx472::EditBox e = Ed();
    const QPoint before = Current();
    const QString text = e ? e.text() : QString();
    Log(QStringLiteral("Esc%1").arg(e ? " in the edit box" : ""));
    QTest::keyClick(KeyTarget(), Qt::Key_Escape);
    Settle();
    // Nothing to cancel: an open box stays open with what was typed.
    ExpectEditor(static_cast<bool>(e), QStringLiteral("Esc"));
    ExpectCurrent(before, QStringLiteral("Esc"));
    if (e && Ed()) Expect(Ed().text() == text, QStringLiteral("Esc changed the edit box's text"));
  }

  // One typed character or Backspace, with the box's result worked out beforehand.
  void TypeOne(const QString& ch, bool backspace) {
    prx472::EditBox e = Ed();
    const QPoint before = Current();
    QString expected;
    bool exact = true;
    const QString textBefore = static_cast<bool>(e) ? e.text() : Q(ref_.Cells(before.x(), before.y()));
    if (!e) {
      // Opens the box with the whole text selected, which the key replaces.
      expected = backspace ? QString() : ch;
    } else {
      QString text = e.text();
      const int cursor = e.cursorPosition();
      if (e.hasSelectedText()) {
        const int start = e.selectionStart();
        text.remove(start, e.selectedText().size());
        expected = backspace ? text : text.insert(start, ch);
      } else if (backspace) {
        int from = cursor;
        if (from > 0) {
          --from;
          if (from > 0 && text.at(from).isLowSurrogate() && text.at(from - 1).isHighSurrogate()) --from;
        }
        expected = text.remove(from, cursor - from);
      } else {
        expected = text.insert(cursor, ch);
      }
      exact = expected.size() <= kEditorMaxLength;
    }
    if (backspace) {
      QTest::keyClick(KeyTarget(), Qt::Key_Backspace);
    } else {
      SendText(KeyTarget(), ch);
    }
    Settle();
    const QString what = backspace ? QStringLiteral("Backspace") : QStringLiteral("typing \"%1\"").arg(ch);
    ExpectEditor(true, what);
    ExpectCurrent(before, what);
    if (!e) EditorOpened();
    if (exact) {
      ExpectEditText(expected, !backspace || expected != textBefore);
    } else if (prx472::EditBox now = Ed()) {
      // Over the box's length limit: only the cell holding what the box shows is checked.
      ExpectEditText(now.text(), now.text() != textBefore);
    }
  }

  void StepType() {
    const int n = rng_.Percent(70) ? rng_.Between(1, 4) : rng_.Between(5, 20);
    QString typed;
    std::vector<QString> chars;
    for (int i = 0; i < n; ++i) {
      chars.push_back(rng_.Pick(TypedCharacters()));
      typed += chars.back();
    }
    Log(QStringLiteral("type \"%1\"%2").arg(typed, Ed() ? " in the edit box" : ""));
    for (const QString& ch : chars) {
      TypeOne(ch, false);
      if (!failure_.isEmpty()) return;
    }
  }

  void StepBackspace() {
    Log(QStringLiteral("Backspace%1").arg(Ed() ? " in the edit box" : ""));
    TypeOne({}, true);
  }

  void StepTab() {
    const bool back = rng_.Percent(40);
    Log(back ? QStringLiteral("Shift+Tab") : QStringLiteral("Tab"));
    QTest::keyClick(KeyTarget(), back ? Qt::Key_Backtab : Qt::Key_Tab, back ? Qt::ShiftModifier : Qt::NoModifier);
    Settle();
    // Tab leaves the grid, also from an open edit box.
    ExpectEditor(false, QStringLiteral("Tab"));
    QWidget* expected = back ? static_cast<QWidget*>(w_->buQuit) : static_cast<QWidget*>(w_->buLoadSGWay);
    Expect(QApplication::focusWidget() == expected,
           QStringLiteral("Tab moved the focus to %1").arg(QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : "nothing"));
  }

  QString RandomClipboardText() {
    static const std::vector<std::string> pieces = {
        "a", "B", "12", " ", "x y", "\t", "\t", "\r", "\n", "\r\n", "\n\r", ",", "\"", "\"q\"",
        "\xC3\xA9", "\xE4\xB8\xAD\xE6\x96\x87", "\xF0\x9F\x98\x80", "\t\t", "\r\n\r\n", "end"};
    switch (rng_.Below(10)) {
      case 0: return {};
      case 1: return QString(rng_.Between(300, 3000), QChar('L')) + QStringLiteral("\tz");
      case 2: return QStringLiteral("\r\n\n\r");
      default: {
        std::string s;
        const int n = rng_.Between(1, 30);
        for (int i = 0; i < n; ++i) s += rng_.Pick(pieces);
        return Q(s);
      }
    }
  }

  // The selected block as Ctrl+C puts it on the clipboard.
  QString CopyText(const QRect& range) {
    std::string text;
    for (int r = range.top(); r <= range.bottom(); ++r) {
      for (int c = range.left(); c <= range.right(); ++c) {
        if (c > range.left()) text += '\t';
        text += ref_.Cells(c, r);
      }
      text += "\r\n";
    }
    return Q(text);
  }

  void StepClipboard() {
    QClipboard* clipboard = QGuiApplication::clipboard();
    prx472::EditBox e = Ed();
    const int which = rng_.Below(3);  // copy, cut, paste
    const QString name = which == 0 ? QStringLiteral("Ctrl+C") : which == 1 ? QStringLiteral("Ctrl+X") : QStringLiteral("Ctrl+V");
    QString clip = QStringLiteral("before %1").arg(step_);
    if (which == 2) clip = RandomClipboardText();
    clipboard->setText(clip);
    clip = clipboard->text();  // as the program will read it back
    Log(QStringLiteral("%1%2%3").arg(name, e ? " in the edit box" : "",
                                     which == 2 ? QStringLiteral(" of \"%1\"").arg(Show(Utf8(clip))) : QString()));
    const Qt::Key key = which == 0 ? Qt::Key_C : which == 1 ? Qt::Key_X : Qt::Key_V;
    const QPoint before = Current();

    if (e) {
      // The edit box's own clipboard keys act on its text.
      QString text = e.text();
      const bool selected = e.hasSelectedText();
      const int start = selected ? e.selectionStart() : e.cursorPosition();
      const QString selection = e.selectedText();
      QTest::keyClick(e.Widget(), key, Qt::ControlModifier);
      Settle();
      ExpectEditor(true, name + QStringLiteral(" in the edit box"));
      ExpectCurrent(before, name + QStringLiteral(" in the edit box"));
      if (which == 0 || which == 1) {
        Expect(clipboard->text() == (selected ? selection : QStringLiteral("before %1").arg(step_)),
               name + QStringLiteral(" in the edit box put \"%1\" on the clipboard").arg(clipboard->text()));
        if (which == 1 && selected) text.remove(start, selection.size());
        ExpectEditText(text, which == 1 && selected);
      } else {
        const QString textBefore = text;
        if (selected) text.remove(start, selection.size());
        text.insert(start, clip);
        if (text.size() <= kEditorMaxLength) {
          ExpectEditText(text, selected || !clip.isEmpty());
        } else if (prx472::EditBox now = Ed()) {
          ExpectEditText(now.text(), now.text() != textBefore);
        }
      }
      return;
    }

    // The range is the grid's own; what the keys do with it is checked against the reference.
    const QRect range = G()->SelectedRange();
    const QString copied = CopyText(range);
    QTest::keyClick(KeyTarget(), key, Qt::ControlModifier);
    Settle();
    ExpectEditor(false, name);
    ExpectCurrent(before, name);
    if (which == 0 || which == 1) {
      Expect(clipboard->text() == copied,
             name + QStringLiteral(" put \"%1\" on the clipboard, expected \"%2\"").arg(clipboard->text(), copied));
      if (which == 1) {
        for (int r = range.top(); r <= range.bottom(); ++r) {
          for (int c = range.left(); c <= range.right(); ++c) ref_.SetCells(c, r, {});
        }
      }
      return;
    }
    // Paste: lines by the line reader's rule, each cut at every tab, from the block's top-left
    // cell on; what falls outside the grid is dropped.
    Expect(clipboard->text() == clip, QStringLiteral("Ctrl+V changed the clipboard"));
    const std::vector<std::string> lines = oracle::LineTexts(Utf8(clip));
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const int row = range.top() + static_cast<int>(i);
      if (row >= ref_.RowCount()) break;
      std::string_view line = lines[i];
      for (int col = range.left(); col < ref_.ColCount(); ++col) {
        const std::size_t tab = line.find('\t');
        ref_.SetCells(col, row, line.substr(0, tab));
        if (tab == std::string_view::npos) break;
        line.remove_prefix(tab + 1);
      }
    }
  }

  // ---- data files ----

  std::string RandomField() {
    static const std::vector<std::string> parts = {
        "a", "Bob", "42", "3.5", " ", "  ", "\t", "\"", "\"\"", "\"quoted, text\"", "New York",
        "\xC3\xA9t\xC3\xA9", "\xE4\xB8\xAD", "\xF0\x9F\x98\x80", std::string(1, '\0'), "x\0y", "\xFF\xFE",
        "\x01\x1F", "qvmRogueToIndicateNullFieldAtEndOfRaw", ";", "'"};
    std::string f;
    const int n = rng_.Between(0, 3);
    for (int i = 0; i < n; ++i) {
      const std::string& p = rng_.Pick(parts);
      f += p == "x\0y" ? std::string("x\0y", 3) : p;
    }
    return f;
  }

  std::string LineBreak() {
    static const std::vector<std::string> breaks = {"\n", "\n", "\r\n", "\r\n", "\r", "\n\r"};
    return rng_.Pick(breaks);
  }

  std::string RandomFile() {
    std::string s;
    switch (rng_.Below(12)) {
      case 0: {  // random bytes, NUL and breaks included
        const int n = rng_.Between(0, 400);
        for (int i = 0; i < n; ++i) s += static_cast<char>(rng_.Below(256));
        return s;
      }
      case 1: return {};
      case 2: return rng_.Percent(50) ? "\n\n  \n\t\r\n" : "\r\r\r";
      case 3: {  // very long lines
        const int lines = rng_.Between(1, 3);
        for (int l = 0; l < lines; ++l) {
          // Now and then past the edit box's default length limit.
          const int n = rng_.Percent(25) ? rng_.Between(32000, 40000) : rng_.Between(2000, 20000);
          for (int i = 0; i < n; ++i) s += static_cast<char>('a' + rng_.Below(26));
          if (rng_.Percent(30)) s += ",tail";
          s += LineBreak();
        }
        return s;
      }
      case 4: {  // many fields
        const int lines = rng_.Between(1, 6);
        for (int l = 0; l < lines; ++l) {
          const int n = rng_.Between(8, 90);
          for (int i = 0; i < n; ++i) s += (i ? "," : "") + std::to_string(i);
          s += LineBreak();
        }
        return s;
      }
      default: {  // comma-separated records with the awkward parts
        if (rng_.Percent(20)) s += "\xEF\xBB\xBF";
        const int lines = rng_.Between(1, 30);
        const std::string br = LineBreak();
        for (int l = 0; l < lines; ++l) {
          if (rng_.Percent(10)) {
            s += rng_.Percent(50) ? "" : " \t ";
          } else {
            const int fields = rng_.Between(1, rng_.Percent(85) ? 7 : 12);
            for (int i = 0; i < fields; ++i) s += (i ? "," : "") + RandomField();
          }
          s += rng_.Percent(90) ? br : LineBreak();
        }
        if (rng_.Percent(30)) s.resize(s.size() - 1);  // no break at the end, or half a CR LF
        return s;
      }
    }
  }

  // Puts the next data file in place; returns its bytes when it is a readable file.
  std::optional<std::string> PrepareFile(FileKind kind) {
    namespace fs = std::filesystem;
    const fs::path path = fs::path(dir_.path().toStdString()) / kDataFile;
    std::error_code ec;
    fs::remove_all(path, ec);
    if (kind == FileKind::Missing) return std::nullopt;
    if (kind == FileKind::Folder) {
      fs::create_directory(path);
      return std::nullopt;
    }
    std::string bytes = RandomFile();
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return bytes;
  }

  // Clicks a button with the box watcher armed; returns the boxes it dismissed.
  void ClickButton(QPushButton* button) {
    ArmBoxWatcher();
    QTest::mouseClick(button, Qt::LeftButton);
    DisarmBoxWatcher();
    Settle();
    // Clicking a button takes the focus from the grid, which closes an open edit box.
    ExpectEditor(false, QStringLiteral("clicking %1").arg(button->objectName()));
  }

  void ExpectErrorReport(const QString& action) {
    Expect(box_.count == 1 && box_.okClicked, action + QStringLiteral(": %1 boxes were shown").arg(box_.count));
    Expect(box_.title == QStringLiteral("PRX472") &&
               box_.text == QStringLiteral("Unable to open file \"TestDataPRX472.txt\".\n\n"
                                           "Press OK to ignore and risk data corruption.\n"
                                           "Press Cancel to kill the program.") &&
               box_.buttons.size() == 2 && box_.buttons.contains(QStringLiteral("Cancel")),
           action + QStringLiteral(": the error report read \"%1\" (%2)").arg(box_.text, box_.title));
  }
  void ExpectNoBox(const QString& action) {
    Expect(box_.count == 0, action + QStringLiteral(": unexpected box \"%1\"").arg(box_.text));
  }

  QPoint Clamped(QPoint p) const {
    return {std::min(p.x(), ref_.ColCount() - 1), std::min(p.y(), ref_.RowCount() - 1)};
  }

  void StepLoad(bool own) {
    const int r = rng_.Below(20);
    const FileKind kind = r == 0 ? FileKind::Missing : r == 1 ? FileKind::Folder : FileKind::Bytes;
    const std::optional<std::string> bytes = PrepareFile(kind);
    const QString name = own ? QStringLiteral("own load") : QStringLiteral("built-in load");
    Log(QStringLiteral("%1 of %2").arg(name, kind == FileKind::Missing ? QStringLiteral("a missing file")
                                             : kind == FileKind::Folder ? QStringLiteral("a folder")
                                                                        : QStringLiteral("\"%1\"").arg(Show(*bytes))));
    const QPoint before = Current();
    const int rowsBefore = ref_.RowCount();
    const int colsBefore = ref_.ColCount();

    // The same load through the Qt-free core on the reference.
    bool refFailed = false;
    try {
      if (own) {
        prx472::LoadFileToStringGrid(ref_, kDataFile, refWorkers_);
      } else {
        grid::LoadFromCSVFile(ref_, kDataFile, ',', true, refWorkers_);
      }
    } catch (const grid::EFOpenError&) {
      refFailed = true;
    }
    Expect(refFailed == !bytes.has_value(), name + QStringLiteral(": the core load %1").arg(refFailed ? "failed" : "succeeded"));

    ClickButton(own ? w_->buLoadSGWay : w_->buLoadLazWay);
    if (!bytes) {
      ExpectErrorReport(name);
      ExpectCurrent(before, name + QStringLiteral(" that failed"));
      return;
    }
    ExpectNoBox(name);
    ExpectCurrent(Clamped(before), name);

    // A few facts worked out here, independently of the core.
    const std::vector<std::string> lines = oracle::LineTexts(*bytes);
    const grid::CellGrid& cells = Cells();
    if (own) {
      if (lines.empty()) {
        Expect(cells.ColCount() == 7 && cells.RowCount() == rowsBefore,
               QStringLiteral("own load of an empty file: %1x%2").arg(cells.ColCount()).arg(cells.RowCount()));
        for (int c = 0; c < cells.ColCount(); ++c) Expect(cells.ColWidths(c) == 128, QStringLiteral("own load of an empty file kept a width"));
        return;
      }
      std::size_t most = 0;
      for (const std::string& l : lines) most = std::max(most, oracle::CommaFields(l).size());
      Expect(cells.RowCount() == int(lines.size()) && cells.ColCount() == std::max<int>(7, int(most)),
             QStringLiteral("own load: %1x%2 for %3 lines of at most %4 fields")
                 .arg(cells.ColCount()).arg(cells.RowCount()).arg(lines.size()).arg(most));
      for (std::size_t r = 0; r < lines.size() && failure_.isEmpty(); ++r) {
        const std::vector<std::string> fields = oracle::CommaFields(lines[r]);
        for (std::size_t c = 0; c < fields.size(); ++c) {
          const std::string want = oracle::CutAtNul(oracle::Trimmed(fields[c]));
          const std::string_view cell = cells.Cells(int(c), int(r));
          if (!Expect(cell == want, QStringLiteral("own load: cell (%1,%2) is \"%3\", the line gives \"%4\"")
                                        .arg(c).arg(r).arg(Show(cell), Show(want)))) {
            break;
          }
        }
      }
    } else {
      const auto nonBlank = std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
        return !std::all_of(l.begin(), l.end(), oracle::BlankByte);
      });
      if (nonBlank == 0) {
        Expect(cells.ColCount() == colsBefore && cells.RowCount() == rowsBefore,
               QStringLiteral("built-in load of blank lines changed the counts"));
      } else {
        Expect(cells.RowCount() == int(nonBlank),
               QStringLiteral("built-in load: %1 rows for %2 lines that are not blank").arg(cells.RowCount()).arg(nonBlank));
      }
    }
  }

  void StepFit() {
    Log(QStringLiteral("fit the column widths"));
    const QPoint before = Current();
    ClickButton(w_->buAdjColWidth);
    ExpectNoBox(QStringLiteral("fit"));
    ExpectCurrent(before, QStringLiteral("fit"));
    // The widest single-line text plus 8, or the default width for a column without text.
    const QFontMetrics metrics(G()->font());
    for (int c = 0; c < ref_.ColCount(); ++c) {
      int widest = 0;
      for (int r = 0; r < ref_.RowCount(); ++r) {
        const std::string_view text = ref_.Cells(c, r);
        if (!text.empty()) widest = std::max(widest, metrics.horizontalAdvance(Q(text)));
      }
      ref_.SetColWidths(c, oracle::FittedWidth(widest));
    }
  }

  // A long command, slowed down and cancelled from its dialog: nothing changes, the clipboard
  // neither, and no box shows. The reference is left as it is.
  void StepCancelled() {
    int which = rng_.Below(6);
    if (static_cast<bool>(Ed()) && which >= 3) which = rng_.Below(3);  // the grid's keys, not the box's
    static const char* const kNames[] = {"own load", "built-in load", "fit", "Ctrl+C", "Ctrl+X", "Ctrl+V"};
    const QString name = QStringLiteral("%1, cancelled").arg(QLatin1String(kNames[which]));
    // A built-in load of blank lines only has nothing to do, so no part to wait in.
    bool nothingToDo = false;
    if (which < 2) {
      const std::optional<std::string> bytes = PrepareFile(FileKind::Bytes);
      const std::vector<std::string> lines = oracle::LineTexts(*bytes);
      nothingToDo = which == 1 && std::all_of(lines.begin(), lines.end(), [](const std::string& l) {
                      return std::all_of(l.begin(), l.end(), oracle::BlankByte);
                    });
    }
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->setText(which == 5 ? RandomClipboardText() : QStringLiteral("before %1").arg(step_));
    const QString clip = clipboard->text();
    const bool noCells = Cells().ColCount() == 0 || Cells().RowCount() == 0;
    if (which == 2) nothingToDo = noCells;
    if (which >= 3) nothingToDo = G()->SelectedRange().isEmpty() || (which == 5 && clip.isEmpty());
    Log(name);
    const QPoint before = Current();
    // Every part waits a while, and gives up once the work is cancelled: so even work of one
    // part lasts until the dialog shows and is cancelled from it.
    grid::ParallelTuning tuning;
    tuning.beforeWatchedPart = [](std::size_t, grid::WorkControl* control) {
      for (int i = 0; i < 300; ++i) {
        if (control != nullptr) control->ThrowIfCancelled();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    };
    G()->SetWorkerTuning(std::move(tuning));
    const bool byEscape = rng_.Percent(50);
    bool cancelled = false;
    QTimer canceller;
    connect(&canceller, &QTimer::timeout, [&] {
      for (QWidget* top : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QProgressDialog*>(top);
        if (dialog == nullptr || !dialog->isVisible() || cancelled) continue;
        cancelled = true;
        if (byEscape) {
          QTest::keyClick(dialog, Qt::Key_Escape);
        } else {
          QTest::mouseClick(dialog->findChildren<QPushButton*>().first(), Qt::LeftButton);
        }
      }
    });
    canceller.start(10);
    ArmBoxWatcher();
    if (which == 0 || which == 1 || which == 2) {
      QTest::mouseClick(which == 0 ? w_->buLoadSGWay : which == 1 ? w_->buLoadLazWay : w_->buAdjColWidth,
                        Qt::LeftButton);
    } else {
      G()->setFocus();
      QTest::keyClick(G(), which == 3 ? Qt::Key_C : which == 4 ? Qt::Key_X : Qt::Key_V, Qt::ControlModifier);
    }
    DisarmBoxWatcher();
    canceller.stop();
    G()->SetWorkerTuning({});
    Settle();
    Expect(cancelled != nothingToDo, name + (cancelled ? QStringLiteral(": a dialog for nothing to do")
                                                       : QStringLiteral(": no progress dialog to cancel")));
    ExpectNoBox(name);
    Expect(clipboard->text() == clip, name + QStringLiteral(": the clipboard changed"));
    if (which < 3) ExpectCurrent(before, name);
    editCell_.reset();
  }

  void StepAbout() {
    Log(QStringLiteral("about box"));
    ClickButton(w_->buAbout);
    Expect(box_.count == 1 && box_.okClicked && box_.title == QStringLiteral("PRX472") &&
               box_.buttons == QStringList{QStringLiteral("&OK")} &&
               box_.text == QStringLiteral("This is one of many applications available from http://") +
                                Q(prx472::kSiteHost) + QStringLiteral("/Lut/\n... a collection of Lazarsus and Delphi tutorials."),
           QStringLiteral("the about box read \"%1\" (%2, %3 shown)").arg(box_.text, box_.title).arg(box_.count));
    KeepActive();
    QTRY_VERIFY_WITH_TIMEOUT(QApplication::focusWidget() == w_->buAbout, 5000);
  }

  void StepLink() {
    Log(QStringLiteral("copy the link"));
    QGuiApplication::clipboard()->setText(QStringLiteral("something else\r\n"));
    ClickButton(w_->buLinkToWeb);
    ExpectNoBox(QStringLiteral("copy link"));
    const QString address = QStringLiteral("http://") + Q(prx472::kSiteHost) + QStringLiteral("/lut/lt4Nd.htm");
    Expect(QGuiApplication::clipboard()->text() == address,
           QStringLiteral("the clipboard holds \"%1\" after the link button").arg(QGuiApplication::clipboard()->text()));
  }

  void StepResize() {
    const QSize size = rng_.Percent(10) ? QSize(rng_.Between(20, 200), rng_.Between(20, 120))
                                        : QSize(rng_.Between(300, 1400), rng_.Between(150, 900));
    Log(QStringLiteral("resize to %1x%2").arg(size.width()).arg(size.height()));
    w_->resize(size);
    // Waits for the window system to apply it; a liveness bound, not a timing check.
    QTRY_COMPARE_WITH_TIMEOUT(w_->size(), size, 5000);
    Settle();
  }

  void OneStep() {
    KeepActive();
    Settle();
    changesAtStepStart_ = focusWindowChanges_;
    lostCell_.reset();
    const int roll = rng_.Below(100);
    if (roll < 14) StepClick();
    else if (roll < 17) StepDoubleClick();
    else if (roll < 20) StepDrag();
    else if (roll < 36) StepMove(false);
    else if (roll < 40) StepMove(true);
    else if (roll < 46) StepEnter();
    else if (roll < 50) StepF2();
    else if (roll < 52) StepEscape();
    else if (roll < 56) StepBackspace();
    else if (roll < 70) StepType();
    else if (roll < 72) StepTab();
    else if (roll < 84) StepClipboard();
    else if (roll < 88) StepLoad(true);
    else if (roll < 92) StepLoad(false);
    else if (roll < 94) StepFit();
    else if (roll < 95) StepAbout();
    else if (roll < 96 && rng_.Percent(25)) StepCancelled();
    else if (roll < 96) StepLink();
    else StepResize();
  }

 private slots:
  void initTestCase() {
    QVERIFY(dir_.isValid());
    previousDir_ = QDir::currentPath();
    QVERIFY(QDir::setCurrent(dir_.path()));
    boxTimer_.setInterval(10);
    connect(&boxTimer_, &QTimer::timeout, this, &SessionTest::DismissBox);
    connect(qApp, &QGuiApplication::focusWindowChanged, this, [this] { ++focusWindowChanges_; });
  }
  void cleanupTestCase() {
    w_.reset();
    QDir::setCurrent(previousDir_);
  }

  void randomSession() {
    qInfo("session seed %llu, %d steps (PRX472_SESSION_SEED, PRX472_SESSION_STEPS)",
          static_cast<unsigned long long>(seed_), steps_);
    w_ = std::make_unique<Tprx472f1>();
    w_->show();
    QVERIFY(QTest::qWaitForWindowExposed(w_.get()));
    w_->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(w_.get()));
    CheckAll();
    QVERIFY2(failure_.isEmpty(), qPrintable(QStringLiteral("before the first step: ") + failure_));

    for (step_ = 1; step_ <= steps_; ++step_) {
      OneStep();
      if (failure_.isEmpty()) CheckAll();
      if (!failure_.isEmpty()) QFAIL(qPrintable(failure_ + QStringLiteral("\nat ") + Where()));
      if (QTest::currentTestFailed()) QFAIL(qPrintable(QStringLiteral("at ") + Where()));
    }

    if (disturbedSteps_ > 0) qInfo("%d steps lost the edit box to a change of the active window", disturbedSteps_);

    // Quit at the end asks nothing, also after all those edits.
    ArmBoxWatcher();
    QTest::mouseClick(w_->buQuit, Qt::LeftButton);
    DisarmBoxWatcher();
    QCOMPARE(box_.count, 0);
    QVERIFY(!w_->isVisible());
  }
};

int main(int argc, char** argv) {
  prx472::TApplication application(argc, argv);
  SessionTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "session_test.moc"
