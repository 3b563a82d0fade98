// The grid's delegate: paints the cells from their bytes, and opens the edit box and writes
// every change in it into the cell at once. It works on a CellGridModel's cells; what only the
// view can do (move the current cell, leave the grid, put a long box in a short one's place)
// it asks for through its signals, which the view follows.
#pragma once

#include <QPersistentModelIndex>
#include <QPointer>
#include <QStyledItemDelegate>

#include <string>

#include "widgets/celleditor.h"

class QAbstractItemView;
class QKeyEvent;
class QLineEdit;

namespace prx472 {

class CellGridModel;

// The box is a QLineEdit for cells up to kLineEditMaxBytes and the own CellEditor for longer
// ones; a QLineEdit about to grow past that asks for a CellEditor in its place.
class CellEditorDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  // The delegate of `view`, whose model is a CellGridModel.
  explicit CellEditorDelegate(QAbstractItemView& view);

  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                        const QModelIndex& index) const override;
  void setEditorData(QWidget* editor, const QModelIndex& index) const override;
  // Nothing to do: the cell already holds the edited text.
  void setModelData(QWidget* editor, QAbstractItemModel* model,
                    const QModelIndex& index) const override;

  // Whether the boxes opened from now on are CellEditors, whatever the cell's size.
  void SetOpenLong(bool openLong) noexcept { openLong_ = openLong; }

 signals:
  // A box has opened; it is the one the view's editing goes to.
  void boxOpened(QWidget* box) const;
  // The box is done and the cell `dCol` columns away (when there is one) becomes current.
  void leaveCellRequested(QWidget* box, int dCol) const;
  // The box has been closed and the focus goes to the next or previous control of the window.
  void leaveGridRequested(bool next) const;
  // The QLineEdit `line` is to make way for a CellEditor with its text, caret and selection.
  // `before` and `change` (the edit that has just made the text long, when there was one)
  // become the new box's one step of undo; both are null otherwise.
  void longBoxNeeded(QWidget* line, const std::string* before, const CellEditor::Change* change) const;

 protected:
  // Paints (and places the edit box) from the cell's bytes, laying out only what can show.
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;
  bool eventFilter(QObject* object, QEvent* event) override;

 private:
  [[nodiscard]] CellGridModel& Model() const;
  [[nodiscard]] QWidget* NewLineBox(QWidget* parent, const QPersistentModelIndex& cell) const;
  [[nodiscard]] QWidget* NewLongBox(QWidget* parent, const QPersistentModelIndex& cell) const;
  // Whether the key would make the QLineEdit's text longer than kLineEditMaxBytes.
  [[nodiscard]] static bool GrowsPastLimit(const QLineEdit& line, const QKeyEvent& key);

  QAbstractItemView& view_;
  mutable QPointer<QWidget> box_;  // the box last opened, while it lives
  mutable bool editorWriting_ = false;  // the open box is writing its text into the cell
  bool openLong_ = false;               // the next box is a CellEditor, whatever the cell's size
};

}  // namespace prx472
