// The grid's open edit box, whichever widget it is. Ordinary cells are edited in a stock
// QLineEdit, so that screen readers, input methods, bidi caret movement, undo grouping and
// drag within the box are Qt's own; cells longer than kLineEditMaxBytes in the own CellEditor,
// which lays out only what shows. Both answer to QLineEdit's names; this reads and moves
// either one by them.
#pragma once

#include <QLineEdit>
#include <QString>

#include <cstddef>

#include "widgets/celleditor.h"

namespace prx472 {

// QLineEdit's open and keystroke pass 16 ms between 30 and 40 KB of text (docs/benchmarks.md);
// up to this size a cell opens in QLineEdit.
inline constexpr std::size_t kLineEditMaxBytes = 32 * 1024;

// A handle on the box as it is when made, as a pointer would be: it does not follow the box's
// closing or deletion.
class EditBox {
 public:
  explicit EditBox(QWidget* widget = nullptr)
      : line_(qobject_cast<QLineEdit*>(widget)), long_(qobject_cast<CellEditor*>(widget)) {}

  [[nodiscard]] QWidget* Widget() const { return line_ ? static_cast<QWidget*>(line_) : long_; }
  [[nodiscard]] QLineEdit* Line() const { return line_; }
  [[nodiscard]] CellEditor* Long() const { return long_; }
  explicit operator bool() const { return Widget() != nullptr; }

  [[nodiscard]] QString text() const { return line_ ? line_->text() : long_->text(); }
  [[nodiscard]] int cursorPosition() const { return line_ ? line_->cursorPosition() : long_->cursorPosition(); }
  void setCursorPosition(int position) {
    line_ ? line_->setCursorPosition(position) : long_->setCursorPosition(position);
  }
  [[nodiscard]] bool hasSelectedText() const { return line_ ? line_->hasSelectedText() : long_->hasSelectedText(); }
  [[nodiscard]] QString selectedText() const { return line_ ? line_->selectedText() : long_->selectedText(); }
  [[nodiscard]] int selectionStart() const { return line_ ? line_->selectionStart() : long_->selectionStart(); }
  void selectAll() { line_ ? line_->selectAll() : long_->selectAll(); }
  void deselect() { line_ ? line_->deselect() : long_->deselect(); }
  void end(bool mark) { line_ ? line_->end(mark) : long_->end(mark); }
  // The caret at the start or the end of the text, nothing selected.
  [[nodiscard]] bool AtStart() const {
    return line_ ? line_->cursorPosition() == 0 && !line_->hasSelectedText() : long_->AtStart();
  }
  [[nodiscard]] bool AtEnd() const {
    return line_ ? line_->cursorPosition() == line_->text().size() && !line_->hasSelectedText() : long_->AtEnd();
  }

 private:
  QLineEdit* line_;
  CellEditor* long_;
};

}  // namespace prx472
