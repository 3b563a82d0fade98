// The grid's one-line edit box. It keeps the text as UTF-8 bytes, the cell's own form, and lays
// out only a window of it around the caret (the whole text while it is short), so that
// opening it, typing, moving the caret and selecting cost the same for a cell of 40 MB as for
// one of 40 bytes. Its keys, mouse handling, clipboard and undo follow QLineEdit's.
#pragma once

#include <QBasicTimer>
#include <QClipboard>
#include <QString>
#include <QTextLayout>
#include <QWidget>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <algorithm>
#include <vector>

namespace prx472 {

class CellEditor : public QWidget {
  Q_OBJECT
 public:
  explicit CellEditor(QWidget* parent = nullptr);
  ~CellEditor() override;

  // The text as bytes; what the cell gets after a change.
  [[nodiscard]] std::string_view Bytes() const noexcept { return text_; }
  // Replaces the text (shown as the decoder shows it), caret at the end, no undo history.
  void SetBytes(std::string_view bytes);

  // The caret and selection in bytes of Bytes().
  [[nodiscard]] std::size_t Caret() const noexcept { return caret_; }
  [[nodiscard]] bool AtStart() const noexcept { return caret_ == 0 && !hasSelectedText(); }
  [[nodiscard]] bool AtEnd() const noexcept { return caret_ == text_.size() && !hasSelectedText(); }
  // The bytes laid out now: all of a short text, a window around the caret of a long one.
  [[nodiscard]] std::pair<std::size_t, std::size_t> LaidOut() const noexcept { return {winStart_, winEnd_}; }

  // QLineEdit's names, positions in UTF-16 units as there. These decode or count the whole
  // text: for tests and for short texts.
  [[nodiscard]] QString text() const;
  void setText(const QString& text);
  [[nodiscard]] int cursorPosition() const;
  void setCursorPosition(int position);
  [[nodiscard]] bool hasSelectedText() const noexcept { return anchor_ != caret_; }
  [[nodiscard]] QString selectedText() const;
  [[nodiscard]] int selectionStart() const;  // -1 when nothing is selected

  [[nodiscard]] QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

  // For assistive technology, which counts in UTF-16 units as QLineEdit does. Counting from the
  // last position asked for, so that a reader's questions near the caret of a 40 MB text do
  // not count it all again each time.
  [[nodiscard]] std::size_t Anchor() const noexcept { return anchor_; }
  [[nodiscard]] qsizetype Utf16Of(std::size_t byte) const;
  [[nodiscard]] std::size_t ByteOfUtf16(qsizetype units) const;
  // Selects bytes from `anchor` to `caret` (both at character starts).
  void SelectBytes(std::size_t anchor, std::size_t caret);
  // Replaces bytes [from, to) with `with` as the user's edit: undone by undo, told by textEdited.
  void ReplaceBytes(std::size_t from, std::size_t to, std::string_view with);
  // Where the character at `byte` is drawn in the box; empty when it is not laid out.
  [[nodiscard]] QRect CharacterRect(std::size_t byte) const;
  [[nodiscard]] std::size_t ByteAt(QPoint point) const { return PositionAt(point); }

  // What the user's change that textEdited tells of did, in bytes: `removed` bytes at `at`
  // gave way to the `inserted` bytes Bytes().substr(at, inserted). Lets the receiver change its
  // own copy of the text by as much, not rewrite all of it.
  struct Change {
    std::size_t at = 0;
    std::size_t removed = 0;
    std::size_t inserted = 0;
  };
  [[nodiscard]] Change LastChange() const noexcept { return lastChange_; }

 public slots:
  void selectAll();
  void deselect();
  void home(bool mark);
  void end(bool mark);
  void undo();
  void redo();
  void copy() const;
  void cut();
  void paste();
  void insert(const QString& text);

 signals:
  // The user changed the text (typing, deleting, the clipboard, undo).
  void textEdited();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void changeEvent(QEvent* event) override;
  void timerEvent(QTimerEvent* event) override;
  void inputMethodEvent(QInputMethodEvent* event) override;

 private:
  enum class Kind { Other, Typing, Deleting };
  // One change, undone and redone by the same swap: `away` is the text that is not in the
  // box now (what the change removed, or after an undo what it had inserted), `hereSize` the
  // length of what stands in its place at `at`. Only text that left the box is kept.
  struct Step {
    std::size_t at;
    std::string away;
    std::size_t hereSize;
    std::size_t caretBefore;
    std::size_t anchorBefore;
    Kind kind;
  };

  // Replaces bytes [from, to) with `with`, the caret after it; recorded for undo.
  // The selected bytes [first, second); empty at the caret.
  [[nodiscard]] std::pair<std::size_t, std::size_t> Selection() const noexcept {
    return {std::min(anchor_, caret_), std::max(anchor_, caret_)};
  }
  void Replace(std::size_t from, std::size_t to, std::string_view with, Kind kind);
  void RemoveSelection(Kind kind);
  void InsertBytes(std::string_view bytes, Kind kind);
  void Record(Step step);
  void Swap(Step& step);
  void MoveTo(std::size_t pos, bool mark);
  void Backspace();
  void DeleteForward();
  [[nodiscard]] std::size_t ContextStart(std::size_t pos) const;
  [[nodiscard]] std::size_t NextCluster(std::size_t pos) const;
  [[nodiscard]] std::size_t PreviousCluster(std::size_t pos) const;
  [[nodiscard]] std::size_t NextWord(std::size_t pos) const;
  [[nodiscard]] std::size_t PreviousWord(std::size_t pos) const;
  void SelectWordAt(std::size_t pos);
  bool HandleKey(QKeyEvent* event);
  [[nodiscard]] bool RightToLeftText() const;
  void CopyTo(QClipboard::Mode mode) const;
  void PasteFrom(QClipboard::Mode mode);
  void Edited();
  // Tells assistive technology what an edit changed, and where the caret and selection went.
  void TellTextChange(std::size_t at, std::size_t insertedBytes);
  void TellCaret();

  // ---- the laid-out window ----
  [[nodiscard]] bool WholeText() const noexcept;
  void Rewindow(std::size_t around);
  void EnsureLayout() const;
  void Changed(bool textChanged);
  [[nodiscard]] QRect LineRect() const;
  [[nodiscard]] int LayoutIndex(std::size_t byte) const;
  [[nodiscard]] std::size_t ByteOfIndex(int index) const;
  [[nodiscard]] double CaretX() const;
  [[nodiscard]] std::size_t PositionAt(QPoint point) const;
  void ApplyScrollRules();
  void RestartBlink();

  // Widens the change not yet told to cover bytes [from, to) of the text before this edit.
  void Touch(std::size_t from, std::size_t to) noexcept;

  std::string text_;
  // The change since the last textEdited: from `changedFrom_`, all but the last `keptTail_`
  // bytes of the text as it was then (`toldSize_` long).
  std::size_t changedFrom_ = SIZE_MAX;
  std::size_t keptTail_ = SIZE_MAX;
  std::size_t toldSize_ = 0;
  Change lastChange_;
  std::size_t caret_ = 0;
  std::size_t anchor_ = 0;

  std::size_t winStart_ = 0;
  std::size_t winEnd_ = 0;
  mutable std::unique_ptr<QTextLayout> layout_;
  mutable bool layoutDirty_ = true;
  mutable int rightToLeft_ = -1;  // the text's direction: 1 right to left, -1 not yet found
  bool windowValid_ = false;
  double windowScale_ = 1;    // grows while narrow characters leave the window short
  double caretScreenX_ = 0;   // where the caret was drawn, kept across a new window
  double scroll_ = 0;  // layout x shown at the left edge of the text
  QString preedit_;
  int preeditCursor_ = 0;
  QList<QTextLayout::FormatRange> preeditFormats_;  // the input method's, within the pre-edit

  // What the edit being made removed, for assistive technology; only while it listens, and
  // only up to a size worth sending.
  std::string removedText_;
  bool removedKnown_ = false;
  std::size_t toldCaret_ = 0;
  std::size_t toldAnchor_ = 0;
  mutable std::size_t unitsAtByte_ = 0;  // Utf16Of's last answer: this byte ...
  mutable qsizetype unitsAt_ = 0;        // ... is this many units into the text

  std::vector<Step> undo_;
  std::vector<Step> redo_;
  std::size_t undoBytes_ = 0;

  QBasicTimer blink_;
  QBasicTimer tripleClick_;
  QPoint tripleClickPoint_;
  bool caretShown_ = true;
  bool selecting_ = false;
};

}  // namespace prx472
