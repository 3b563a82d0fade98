/*
 * A one-line text box that keeps its text as UTF-8 bytes, with caret and anchor as byte offsets
 * into it. A short text is laid out whole, a long one only in a window around the caret, so
 * positions are converted between bytes and UTF-16 indices where Qt is involved. An edit changes
 * the bytes in Replace, or in Swap for undo and redo, and then needs Edited, which sends the
 * signal. Edits and caret moves go on to Changed, which renews window, layout and scroll in that
 * order. Painting, mouse hits and input-method queries read that layout.
 */
#include "widgets/celleditor.h"

#include <QAccessible>
#include <QApplication>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleHints>
#include <QStyleOptionFrame>
#include <QTextBoundaryFinder>
#include <QTextLayout>

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>

#include "widgets/utf8text.h"
#include "widgets/visibletext.h"

namespace prx472 {
namespace {

// Texts up to this size are laid out whole, as QLineEdit does; longer ones in a window.
constexpr std::size_t kWholeBytes = 4 * 1024;
// A window that edits have grown past this is laid out anew around the caret.
constexpr std::size_t kMaxWindowBytes = 64 * 1024;
// Undo keeps at most this much removed and inserted text; older steps go first.
constexpr std::size_t kMaxUndoBytes = std::size_t{64} << 20;
// Edits that insert or remove more than this are not told to assistive technology with their
// text: a message of 40 MB would hold the bus and the reader for seconds, and no reader speaks
// it. The caret's move after them is told as after any edit.
constexpr std::size_t kToldBytes = std::size_t{1} << 20;
// QLineEdit's margins around its text.
constexpr int kHorizontalMargin = 2;
constexpr int kVerticalMargin = 1;

// The view points into the array and holds only while the array lives. A temporary passed within
// one call lives until that call has returned.
std::string_view View(const QByteArray& bytes) {
  return {bytes.constData(), static_cast<std::size_t>(bytes.size())};
}

// What QLineEdit takes from a key as typed text.
bool IsAcceptableInput(const QKeyEvent& event) {
  const QString text = event.text();
  if (text.isEmpty()) return false;
  const QChar c = text.at(0);
  if (c.category() == QChar::Other_Format) return true;  // ZWJ, ZWNJ, directional marks
  // Exactly Ctrl and Ctrl+Shift are refused. Ctrl+Alt, which is how AltGr can arrive on Windows,
  // still types its character.
  if (event.modifiers() == Qt::ControlModifier ||
      event.modifiers() == (Qt::ShiftModifier | Qt::ControlModifier)) {
    return false;
  }
  if (c.isPrint() || c.category() == QChar::Other_PrivateUse) return true;
  // A character above U+FFFF comes as two UTF-16 units, and the first alone does not count as
  // printable, so the pair is tested: U+1F600 arrives as D83D DE00.
  return c.isHighSurrogate() && text.size() > 1 && text.at(1).isLowSurrogate();
}

}  // namespace

CellEditor::CellEditor(QWidget* parent) : QWidget(parent) {
  setFocusPolicy(Qt::StrongFocus);
  // Without this attribute Qt sends the widget no input-method events.
  setAttribute(Qt::WA_InputMethodEnabled);
  // This promises Qt that a paint covers the whole rectangle, which paintEvent keeps by filling
  // rect() first.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setCursor(Qt::IBeamCursor);
  setBackgroundRole(QPalette::Base);
}

// layout_ owns its QTextLayout through a unique_ptr, whose destruction needs the complete type; it
// is known here.
CellEditor::~CellEditor() = default;

// ---- text and positions ----

void CellEditor::SetBytes(std::string_view bytes) {
  // The old text is wanted for the removal message and has to be copied before text_ is
  // overwritten. The copy is skipped when it is too long to be told or nothing listens.
  removedKnown_ = QAccessible::isActive() && text_.size() <= kToldBytes;
  if (removedKnown_) removedText_ = text_;
  text_ = utf8::Normalized(bytes);
  // The cached pair of byte offset and UTF-16 position belongs to the old bytes; 0 and 0 fit
  // whatever text comes.
  unitsAtByte_ = 0;
  unitsAt_ = 0;
  // SIZE_MAX in both means that no edit has been noted, and it is the neutral start for the
  // minimums Touch takes.
  changedFrom_ = keptTail_ = SIZE_MAX;
  toldSize_ = text_.size();
  caret_ = anchor_ = text_.size();
  // Undo steps hold byte offsets into the old text, so they cannot be applied to the new one.
  undo_.clear();
  redo_.clear();
  undoBytes_ = 0;
  preedit_.clear();
  windowValid_ = false;
  caretScreenX_ = std::numeric_limits<double>::quiet_NaN();  // a new text scrolls from its start
  Changed(true);
  TellTextChange(0, text_.size());
}

QString CellEditor::text() const { return utf8::Decode(text_); }

void CellEditor::setText(const QString& text) { SetBytes(View(text.toUtf8())); }

int CellEditor::cursorPosition() const {
  // Callers count in UTF-16 units while caret_ is a byte offset: behind a leading "é", two bytes
  // long, caret_ is 2 and the result is 1.
  return static_cast<int>(utf8::Utf16Length(std::string_view(text_).substr(0, caret_)));
}

void CellEditor::setCursorPosition(int position) {
  MoveTo(utf8::ByteOffsetOfUtf16(text_, std::max(0, position)), false);
}

QString CellEditor::selectedText() const {
  const auto [from, to] = Selection();
  return utf8::Decode(std::string_view(text_).substr(from, to - from));
}

int CellEditor::selectionStart() const {
  if (!hasSelectedText()) return -1;
  return static_cast<int>(utf8::Utf16Length(std::string_view(text_).substr(0, std::min(anchor_, caret_))));
}

void CellEditor::selectAll() {
  anchor_ = 0;
  caret_ = text_.size();
  Changed(false);
}

void CellEditor::deselect() {
  anchor_ = caret_;
  Changed(false);
}

void CellEditor::home(bool mark) { MoveTo(0, mark); }

void CellEditor::end(bool mark) { MoveTo(text_.size(), mark); }

// With mark the anchor stays, so the span from it to the caret is selected; without it both meet
// and the selection ends. pos is cut to the text's end but not moved to a character start, so the
// caller has to pass one.
void CellEditor::MoveTo(std::size_t pos, bool mark) {
  // A move ends the run of keystrokes that one undo takes back.
  if (!undo_.empty()) undo_.back().kind = Kind::Other;
  caret_ = std::min(pos, text_.size());
  if (!mark) anchor_ = caret_;
  Changed(false);
}

// ---- editing ----

void CellEditor::Touch(std::size_t from, std::size_t to) noexcept {
  // Touch has to run before the bytes change, since it reads the old text. Over several edits the
  // minimums keep what none of them reached: [3, 5) and then [8, 9) in a text that stays 10 bytes
  // long give changedFrom_ 3 and keptTail_ 1.
  changedFrom_ = std::min(changedFrom_, from);
  keptTail_ = std::min(keptTail_, text_.size() - to);
  // Utf16Of's count stays good up to the change: count back to it, or start over when the
  // change is nearer the start.
  if (from < unitsAtByte_) {
    // The shorter way is taken. With the mark at byte 1000, a change at 900 counts 100 bytes back,
    // while one at 100 resets the mark to 0.
    if (unitsAtByte_ - from < from) {
      unitsAt_ -= utf8::Utf16Length(std::string_view(text_).substr(from, unitsAtByte_ - from));
      unitsAtByte_ = from;
    } else {
      unitsAtByte_ = 0;
      unitsAt_ = 0;
    }
  }
  removedKnown_ = QAccessible::isActive() && to - from <= kToldBytes;
  if (removedKnown_) removedText_.assign(text_, from, to - from);
}

// Puts `with` in place of [from, to), sets caret and anchor behind it and records the undo step.
// It neither lays out nor signals, so the caller has to follow with Edited. Both offsets must be
// character starts within the text.
void CellEditor::Replace(std::size_t from, std::size_t to, std::string_view with, Kind kind) {
  Touch(from, to);
  // Caret and anchor go into the step before they move, so that undo brings back the selection as
  // well.
  Step step{from, {}, with.size(), caret_, anchor_, kind};
  if (from == 0 && to == text_.size()) {
    step.away.swap(text_);  // the whole text goes to the undo step without a copy
    text_.assign(with);
  } else {
    step.away.assign(text_, from, to - from);
    const std::size_t size = text_.size() - (to - from) + with.size();
    // Room to grow, so that the keystrokes after a long paste do not move the whole text.
    if (size > text_.capacity()) text_.reserve(size + size / 8);
    text_.replace(from, to - from, with);
  }
  caret_ = anchor_ = from + with.size();
  // An edit inside the window shifts only the window's end: with winEnd_ at 500, 5 bytes in place
  // of 2 make it 503. After an edit that reaches outside, Changed has to place a new window.
  if (windowValid_ && from >= winStart_ && to <= winEnd_) {
    winEnd_ = winEnd_ - (to - from) + with.size();
  } else {
    windowValid_ = false;
  }
  Record(std::move(step));
}

// Adds the step to the history or joins it to the last one, so that one undo takes back a run of
// keystrokes. A new edit drops the redo steps, because their offsets fit only the text they were
// undone from.
void CellEditor::Record(Step step) {
  redo_.clear();
  if (!undo_.empty()) {
    Step& last = undo_.back();
    if (step.kind == Kind::Typing && last.kind == Kind::Typing && step.away.empty() &&
        step.at == last.at + last.hereSize) {
      // Typing joins when it goes on where the last step ended: size 1 at 5, then an insertion at
      // 6, make one step of size 2. Text that the first keystroke replaced stays in the step and
      // comes back with the same undo.
      last.hereSize += step.hereSize;
      return;
    }
    if (step.kind == Kind::Deleting && last.kind == Kind::Deleting && step.hereSize == 0 &&
        last.hereSize == 0 && step.at + step.away.size() == last.at) {
      // Backspace works leftwards, so the newly removed bytes go in front. In "abc" the step for
      // "c" is at 2 and the next, "b", at 1; since 1 + 1 is 2 they join to "bc" at 1.
      last.away.insert(0, step.away);
      last.at = step.at;
      undoBytes_ += step.away.size();
      return;
    }
  }
  // A step too large to keep takes the whole history with it: the older steps' offsets fit the
  // text before this edit and could not be applied after it.
  if (step.away.size() > kMaxUndoBytes) {
    undo_.clear();
    undoBytes_ = 0;
    return;
  }
  undoBytes_ += step.away.size();
  undo_.push_back(std::move(step));
  while (undoBytes_ > kMaxUndoBytes && !undo_.empty()) {
    // Steps have to be undone from the newest back, so dropping from the front leaves the rest
    // usable.
    undoBytes_ -= undo_.front().away.size();
    undo_.erase(undo_.begin());
  }
}

void CellEditor::RemoveSelection(Kind kind) {
  const auto [from, to] = Selection();
  if (from != to) Replace(from, to, {}, kind);
}

void CellEditor::InsertBytes(std::string_view bytes, Kind kind) {
  const auto [from, to] = Selection();
  // Nothing selected and nothing to insert is no edit, so no signal goes out. An empty text over a
  // selection does go on, and deletes it.
  if (from == to && bytes.empty()) return;
  Replace(from, to, bytes, kind);
  Edited();
}

void CellEditor::insert(const QString& text) { InsertBytes(View(text.toUtf8()), Kind::Other); }

void CellEditor::Backspace() {
  if (hasSelectedText()) {
    // Kind::Other keeps the removal of a selection as an undo step of its own, while single
    // Backspaces below use Kind::Deleting and can join.
    RemoveSelection(Kind::Other);
  } else if (caret_ > 0) {
    // One character, as QLineEdit does: a mark can be taken off its letter.
    Replace(utf8::CharStart(text_, caret_ - 1), caret_, {}, Kind::Deleting);
  } else {
    return;
  }
  Edited();
}

void CellEditor::DeleteForward() {
  if (hasSelectedText()) {
    RemoveSelection(Kind::Other);
  } else if (caret_ < text_.size()) {
    const std::size_t at = caret_;
    // Forward, a whole grapheme cluster goes, a letter together with its marks, where Backspace
    // takes one character.
    Replace(at, NextCluster(at), {}, Kind::Other);
    caret_ = anchor_ = at;
  } else {
    return;
  }
  Edited();
}

// Exchanges the bytes in the text with those in the step, which makes the step its own inverse:
// the same call serves undo and redo. After "xy" was put over "a", hereSize 2 and away "a" become
// hereSize 1 and away "xy".
void CellEditor::Swap(Step& step) {
  Touch(step.at, step.at + step.hereSize);
  std::string here = text_.substr(step.at, step.hereSize);
  text_.replace(step.at, step.hereSize, step.away);
  step.hereSize = step.away.size();
  step.away = std::move(here);
  windowValid_ = false;
}

void CellEditor::undo() {
  if (undo_.empty()) return;
  Step step = std::move(undo_.back());
  undo_.pop_back();
  Swap(step);
  caret_ = step.caretBefore;
  anchor_ = step.anchorBefore;
  // Once redo has put this step back, later keystrokes must not join it.
  step.kind = Kind::Other;
  redo_.push_back(std::move(step));
  // The step now belongs to redo_, so the sum is taken anew over what undo_ still holds.
  undoBytes_ = 0;
  for (const Step& s : undo_) undoBytes_ += s.away.size();
  Edited();
}

void CellEditor::redo() {
  if (redo_.empty()) return;
  Step step = std::move(redo_.back());
  redo_.pop_back();
  Swap(step);
  // Swap has already set hereSize to the length of the text put back, so this is the position
  // right behind it.
  caret_ = anchor_ = step.at + step.hereSize;
  undoBytes_ += step.away.size();
  undo_.push_back(std::move(step));
  Edited();
}

// Gives the UTF-16 position of a byte offset and leaves the mark there, so that the next query
// nearby counts only the bytes between. From a mark at 1000, a query for 900 subtracts the units
// of 100 bytes, and one for 100 counts afresh from the start.
qsizetype CellEditor::Utf16Of(std::size_t byte) const {
  byte = utf8::CharBoundary(text_, std::min(byte, text_.size()));
  const std::string_view text(text_);
  if (byte >= unitsAtByte_) {
    unitsAt_ += utf8::Utf16Length(text.substr(unitsAtByte_, byte - unitsAtByte_));
  } else if (unitsAtByte_ - byte < byte) {
    unitsAt_ -= utf8::Utf16Length(text.substr(byte, unitsAtByte_ - byte));
  } else {
    unitsAt_ = utf8::Utf16Length(text.substr(0, byte));
  }
  unitsAtByte_ = byte;
  return unitsAt_;
}

// The inverse of Utf16Of: it counts on from the mark when the wanted unit is at or behind it, and
// from the text's start otherwise.
std::size_t CellEditor::ByteOfUtf16(qsizetype units) const {
  units = std::max<qsizetype>(units, 0);
  const std::string_view text(text_);
  const std::size_t byte = units >= unitsAt_
      ? unitsAtByte_ + utf8::ByteOffsetOfUtf16(text.substr(unitsAtByte_), units - unitsAt_)
      : utf8::ByteOffsetOfUtf16(text, units);
  (void)Utf16Of(byte);  // counts from here next time
  return byte;
}

void CellEditor::SelectBytes(std::size_t anchor, std::size_t caret) {
  // As in MoveTo, choosing a new selection ends the run of keystrokes that one undo takes back.
  if (!undo_.empty()) undo_.back().kind = Kind::Other;
  anchor_ = utf8::CharBoundary(text_, std::min(anchor, text_.size()));
  caret_ = utf8::CharBoundary(text_, std::min(caret, text_.size()));
  Changed(false);
}

void CellEditor::ReplaceBytes(std::size_t from, std::size_t to, std::string_view with) {
  from = utf8::CharBoundary(text_, std::min(from, text_.size()));
  // The lower limit is the adjusted `from`, so a `to` that lies before it turns the call into an
  // insertion at `from`.
  to = utf8::CharBoundary(text_, std::clamp(to, from, text_.size()));
  if (from == to && with.empty()) return;
  Replace(from, to, utf8::Normalized(with), Kind::Other);
  Edited();
}

QRect CellEditor::CharacterRect(std::size_t byte) const {
  // Outside the window there is no layout to measure, and the caller gets an empty rectangle.
  if (byte < winStart_ || byte >= winEnd_) return {};
  EnsureLayout();
  const QTextLine line = layout_->lineAt(0);
  const double x1 = line.cursorToX(LayoutIndex(byte));
  const double x2 = line.cursorToX(LayoutIndex(utf8::CharBoundary(text_, byte + 1)));
  const QRect box = LineRect();
  // In right-to-left text the character's second edge lies left of its first, hence the smaller x
  // and the absolute width.
  return QRect(qRound(box.x() + std::min(x1, x2) - scroll_), box.y(), qRound(std::abs(x2 - x1)), box.height());
}

// Tells of the removal first, then the insertion, then the caret, so that a listener can follow
// the text step by step. Has to run once the new text is in place.
void CellEditor::TellTextChange(std::size_t at, std::size_t insertedBytes) {
  const bool removedKnown = std::exchange(removedKnown_, false);
  if (!QAccessible::isActive()) return;
  // The bytes before `at` are the same in the old and the new text, so one position serves both
  // messages.
  const int position = static_cast<int>(Utf16Of(at));
  if (removedKnown && !removedText_.empty()) {
    QAccessibleTextRemoveEvent removed(this, position, utf8::Decode(removedText_));
    QAccessible::updateAccessibility(&removed);
  }
  removedText_.clear();
  if (insertedBytes > 0 && insertedBytes <= kToldBytes) {
    QAccessibleTextInsertEvent inserted(this, position, utf8::Decode(std::string_view(text_).substr(at, insertedBytes)));
    QAccessible::updateAccessibility(&inserted);
  }
  TellCaret();
}

void CellEditor::TellCaret() {
  if (!QAccessible::isActive() || (caret_ == toldCaret_ && anchor_ == toldAnchor_)) return;
  // A selection that has just collapsed counts as a change too. If 3 to 7 was told and caret and
  // anchor are now both 7, the listener has to learn that nothing is selected any more.
  const bool selectionChanged = anchor_ != caret_ || toldAnchor_ != toldCaret_;
  // Stored before the events go out, so that a call made while they are handled finds nothing new
  // to tell.
  toldCaret_ = caret_;
  toldAnchor_ = anchor_;
  const int caret = static_cast<int>(Utf16Of(caret_));
  if (selectionChanged) {
    const int anchor = static_cast<int>(Utf16Of(anchor_));
    QAccessibleTextSelectionEvent selection(this, std::min(anchor, caret), std::max(anchor, caret));
    selection.setCursorPosition(caret);
    QAccessible::updateAccessibility(&selection);
  } else {
    QAccessibleTextCursorEvent moved(this, caret);
    QAccessible::updateAccessibility(&moved);
  }
}

// Closes an edit: joins what Touch noted since the last call into one change, signals it and
// renews the display. Whoever calls Replace or Swap has to end with this.
void CellEditor::Edited() {
  if (changedFrom_ == SIZE_MAX) {
    lastChange_ = {};
  } else {
    // Bytes before changedFrom_ and the last keptTail_ were touched by no edit, so they stand
    // alike in the text as told and as it is now.
    assert(changedFrom_ + keptTail_ <= std::min(toldSize_, text_.size()));
    // Replacing [3, 5) of 10 bytes by 4 bytes leaves changedFrom_ 3, keptTail_ 5 and a new size of
    // 12: 10 - 3 - 5 = 2 bytes removed and 12 - 3 - 5 = 4 inserted, at 3.
    lastChange_ = {changedFrom_, toldSize_ - changedFrom_ - keptTail_,
                   text_.size() - changedFrom_ - keptTail_};
  }
  // Reset before the signal, so that an edit made by a slot is noted against the text as it now
  // stands.
  changedFrom_ = keptTail_ = SIZE_MAX;
  toldSize_ = text_.size();
  emit textEdited();
  Changed(true);
  // By now window and layout fit the new text, in case a listener asks for positions at once.
  if (lastChange_.removed > 0 || lastChange_.inserted > 0) TellTextChange(lastChange_.at, lastChange_.inserted);
}

// ---- clipboard ----

void CellEditor::CopyTo(QClipboard::Mode mode) const {
  if (hasSelectedText()) QGuiApplication::clipboard()->setText(selectedText(), mode);
}

void CellEditor::copy() const { CopyTo(QClipboard::Clipboard); }

void CellEditor::cut() {
  if (!hasSelectedText()) return;
  copy();
  RemoveSelection(Kind::Other);
  Edited();
}

void CellEditor::PasteFrom(QClipboard::Mode mode) {
  const QByteArray clip = QGuiApplication::clipboard()->text(mode).toUtf8();
  // An empty clipboard ends the paste only when nothing is selected; with a selection the paste
  // goes on and removes it.
  if (clip.isEmpty() && !hasSelectedText()) return;
  InsertBytes(View(clip), Kind::Other);
}

void CellEditor::paste() { PasteFrom(QClipboard::Clipboard); }

// ---- moves by cluster and by word, on a stretch of text around the position ----

std::size_t CellEditor::ContextStart(std::size_t pos) const {
  // Grapheme rules look back: over a run of regional indicators (pairs make flags) and over
  // an emoji sequence. Start before both, at a character start.
  std::size_t start = pos;
  while (start >= 4 && std::string_view(text_).substr(start - 4, 3) == "\xF0\x9F\x87") start -= 4;
  // The loop above goes back four bytes for each regional indicator; 64 bytes more leave room for
  // an emoji sequence. From 200 this gives 136, or the start of the character there, and from 64
  // or less it gives 0.
  return start > 64 ? utf8::CharStart(text_, start - 64) : 0;
}

// Decodes a stretch that begins somewhat before pos and asks Qt for the next grapheme boundary, so
// a long text is not decoded whole for one caret step.
std::size_t CellEditor::NextCluster(std::size_t pos) const {
  const std::size_t start = ContextStart(pos);
  const std::string_view before = std::string_view(text_).substr(start, pos - start);
  const qsizetype at = utf8::Utf16Length(before);
  for (std::size_t span = 64;; span *= 4) {
    const std::size_t end = utf8::CharBoundary(text_, std::min(text_.size(), pos + span));
    const std::string_view bytes = std::string_view(text_).substr(start, end - start);
    const QString chunk = utf8::Decode(bytes);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, chunk);
    finder.setPosition(at);
    const qsizetype next = finder.toNextBoundary();
    if (next == -1) return text_.size();
    // A boundary at the chunk's end may be there merely because the chunk was cut, so it counts
    // only at the text's end. Otherwise the span grows from 64 to 256 to 1024 bytes and so on.
    if (next < chunk.size() || end == text_.size()) return start + utf8::ByteOffsetOfUtf16(bytes, next);
  }
}

std::size_t CellEditor::PreviousCluster(std::size_t pos) const {
  for (std::size_t span = 64;; span *= 4) {
    const std::size_t start = ContextStart(pos > span ? utf8::CharStart(text_, pos - span) : 0);
    const std::string_view bytes = std::string_view(text_).substr(start, pos - start);
    const QString chunk = utf8::Decode(bytes);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, chunk);
    finder.toEnd();
    const qsizetype previous = finder.toPreviousBoundary();
    // Index 0 may likewise be a mere cut and counts only when the chunk begins with the text;
    // otherwise a longer stretch is tried.
    if (previous > 0 || start == 0) return start + utf8::ByteOffsetOfUtf16(bytes, std::max<qsizetype>(0, previous));
  }
}

// Uses QTextLayout's word rule, which also passes the blanks after the word: from 0 in "ab cd" it
// goes to 3. The chunk grows as in NextCluster while the answer lies at its cut end.
std::size_t CellEditor::NextWord(std::size_t pos) const {
  for (std::size_t span = 256;; span *= 4) {
    const std::size_t end = utf8::CharBoundary(text_, std::min(text_.size(), pos + span));
    const std::string_view bytes = std::string_view(text_).substr(pos, end - pos);
    QTextLayout chunk(utf8::Decode(bytes));
    const int next = chunk.nextCursorPosition(0, QTextLayout::SkipWords);
    if (next < chunk.text().size() || end == text_.size()) return pos + utf8::ByteOffsetOfUtf16(bytes, next);
  }
}

// The mirror of NextWord: an answer at the chunk's start is taken only when that is the start of
// the text.
std::size_t CellEditor::PreviousWord(std::size_t pos) const {
  for (std::size_t span = 256;; span *= 4) {
    const std::size_t start = pos > span ? utf8::CharStart(text_, pos - span) : 0;
    const std::string_view bytes = std::string_view(text_).substr(start, pos - start);
    QTextLayout chunk(utf8::Decode(bytes));
    const int previous = chunk.previousCursorPosition(static_cast<int>(chunk.text().size()), QTextLayout::SkipWords);
    if (previous > 0 || start == 0) return start + utf8::ByteOffsetOfUtf16(bytes, previous);
  }
}

void CellEditor::SelectWordAt(std::size_t pos) {
  // As QLineEdit: from the word start before the position to the word end after it, less
  // the blanks that follow the word.
  const std::size_t next = pos < text_.size() ? NextCluster(pos) : pos;
  // Going one cluster on first lets PreviousWord find a word that begins at pos itself: in "ab cd"
  // with pos 3, next is 4 and start is 3.
  const std::size_t start = next > 0 ? PreviousWord(next) : 0;
  std::size_t end = start < text_.size() ? NextWord(start) : start;
  // In "ab cd" with pos 0, NextWord gives 3 and the blank at 2 is dropped, so the end becomes 2. A
  // position clicked among blanks stops the walk, so the end does not fall before it.
  while (end > pos && end > start) {
    const std::size_t before = utf8::CharStart(text_, end - 1);
    std::size_t len = 0;
    if (!QChar::isSpace(utf8::DecodeOne(text_, before, len))) break;
    end = before;
  }
  anchor_ = start;
  caret_ = end;
  if (!undo_.empty()) undo_.back().kind = Kind::Other;
  Changed(false);
}

// ---- keys ----

bool CellEditor::RightToLeftText() const {
  // A value below 0 means not yet known. Changed(true) and a new layout direction set it back to
  // that.
  if (rightToLeft_ < 0) {
    // As QLineEdit: the direction of the first strong character, the box's own without one.
    // The start of a long text is enough to find it.
    const std::string_view text(text_);
    const QString start = utf8::Decode(text.substr(0, utf8::CharBoundary(text, std::min<std::size_t>(text.size(), 4096))));
    rightToLeft_ = start.isEmpty() ? layoutDirection() == Qt::RightToLeft : start.isRightToLeft();
  }
  return rightToLeft_ != 0;
}

// Turns a key press into an edit or a move and returns false for a key the box has no use for. The
// first match wins, so shortcuts are tried before the key is taken as typed text.
bool CellEditor::HandleKey(QKeyEvent* e) {
  using K = QKeySequence;
  const auto [selFrom, selTo] = Selection();
  // Right to left, Left goes on in the text and Right back, as they look (QLineEdit's rule).
  const bool rtl = RightToLeftText();
  const auto matches = [e, rtl](K::StandardKey key) {
    // Left to right, the switch gets UnknownKey and falls to the default, which tests the key as
    // asked. Right to left, each pair of next and previous is exchanged.
    switch (rtl ? key : K::UnknownKey) {
      case K::MoveToNextChar: return e->matches(K::MoveToPreviousChar);
      case K::MoveToPreviousChar: return e->matches(K::MoveToNextChar);
      case K::SelectNextChar: return e->matches(K::SelectPreviousChar);
      case K::SelectPreviousChar: return e->matches(K::SelectNextChar);
      case K::MoveToNextWord: return e->matches(K::MoveToPreviousWord);
      case K::MoveToPreviousWord: return e->matches(K::MoveToNextWord);
      case K::SelectNextWord: return e->matches(K::SelectPreviousWord);
      case K::SelectPreviousWord: return e->matches(K::SelectNextWord);
      default: return e->matches(key);
    }
  };
  if (e->matches(K::Undo)) {
    undo();
  } else if (e->matches(K::Redo)) {
    redo();
  } else if (e->matches(K::SelectAll)) {
    selectAll();
  } else if (e->matches(K::Copy)) {
    copy();
  } else if (e->matches(K::Paste)) {
    paste();
  } else if (e->matches(K::Cut)) {
    cut();
  } else if (e->matches(K::DeleteEndOfLine)) {
    if (caret_ < text_.size()) {
      // This starts at the caret even when there is a selection, which Replace then ends.
      Replace(caret_, text_.size(), {}, Kind::Other);
      Edited();
    }
  } else if (e->matches(K::MoveToStartOfLine) || e->matches(K::MoveToStartOfBlock)) {
    home(false);
  } else if (e->matches(K::MoveToEndOfLine) || e->matches(K::MoveToEndOfBlock)) {
    end(false);
  } else if (e->matches(K::SelectStartOfLine) || e->matches(K::SelectStartOfBlock)) {
    home(true);
  } else if (e->matches(K::SelectEndOfLine) || e->matches(K::SelectEndOfBlock)) {
    end(true);
  } else if (matches(K::MoveToNextChar)) {
    // With a selection the caret goes to its end on the key's side: Left to its start.
    MoveTo(hasSelectedText() ? (rtl ? selFrom : selTo) : (caret_ < text_.size() ? NextCluster(caret_) : caret_), false);
  } else if (matches(K::MoveToPreviousChar)) {
    MoveTo(hasSelectedText() ? (rtl ? selTo : selFrom) : (caret_ > 0 ? PreviousCluster(caret_) : 0), false);
  } else if (matches(K::SelectNextChar)) {
    MoveTo(caret_ < text_.size() ? NextCluster(caret_) : caret_, true);
  } else if (matches(K::SelectPreviousChar)) {
    MoveTo(caret_ > 0 ? PreviousCluster(caret_) : 0, true);
  } else if (matches(K::MoveToNextWord)) {
    MoveTo(NextWord(caret_), false);
  } else if (matches(K::MoveToPreviousWord)) {
    MoveTo(PreviousWord(caret_), false);
  } else if (matches(K::SelectNextWord)) {
    MoveTo(NextWord(caret_), true);
  } else if (matches(K::SelectPreviousWord)) {
    MoveTo(PreviousWord(caret_), true);
  } else if (e->matches(K::Delete)) {
    DeleteForward();
  } else if (e->matches(K::DeleteEndOfWord)) {
    // As QLineEdit: the caret goes to the word's end, keeping the anchor, and what is then
    // selected goes (or, when nothing is, the next character).
    MoveTo(NextWord(caret_), true);
    DeleteForward();
  } else if (e->matches(K::DeleteStartOfWord) ||
             (e->key() == Qt::Key_Backspace && e->modifiers().testFlag(Qt::ControlModifier))) {
    MoveTo(PreviousWord(caret_), true);
    // At the text's start PreviousWord selects nothing, and DeleteForward without a selection
    // would take the character after the caret instead.
    if (hasSelectedText()) DeleteForward();
  } else if (e->matches(K::DeleteCompleteLine)) {
    selectAll();
    DeleteForward();
  } else if (e->key() == Qt::Key_Backspace) {
    Backspace();
  } else if (IsAcceptableInput(*e)) {
    // Kind::Typing is what lets Record join successive keystrokes into one undo step.
    InsertBytes(View(e->text().toUtf8()), Kind::Typing);
  } else {
    return false;
  }
  return true;
}

void CellEditor::keyPressEvent(QKeyEvent* event) {
  if (HandleKey(event)) {
    // Shows the caret at once and starts a new blink period, so that it does not vanish while keys
    // are pressed.
    RestartBlink();
    event->accept();
  } else {
    event->ignore();  // Up, Down, Page Up and others go on to the grid
  }
}

// ---- mouse ----

std::size_t CellEditor::PositionAt(QPoint point) const {
  EnsureLayout();
  const QTextLine line = layout_->lineAt(0);
  // Turns a widget x into a layout x: with the line starting at 2 and a scroll of 40, a click at
  // 12 looks up 12 - 2 + 40 = 50.
  const int index = line.xToCursor(point.x() - LineRect().x() + scroll_);
  return ByteOfIndex(index);
}

void CellEditor::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::RightButton) return;  // the context menu
  const QPoint point = event->position().toPoint();
  // A press soon after a double click and close to it is the third click. selecting_ is left
  // unset, so that moving the mouse on does not change the full selection.
  if (event->button() == Qt::LeftButton && tripleClick_.isActive() &&
      (point - tripleClickPoint_).manhattanLength() < QApplication::startDragDistance()) {
    selectAll();
    return;
  }
  if (event->button() != Qt::LeftButton) return;
  selecting_ = true;
  MoveTo(PositionAt(point), event->modifiers().testFlag(Qt::ShiftModifier));
  RestartBlink();
}

void CellEditor::mouseMoveEvent(QMouseEvent* event) {
  if (!selecting_ || !event->buttons().testFlag(Qt::LeftButton)) return;
  const std::size_t pos = PositionAt(event->position().toPoint());
  if (pos == caret_) return;
  // Only the caret follows the mouse; the anchor stays where the press put it, and the span
  // between them is the selection.
  caret_ = pos;
  Changed(false);
}

void CellEditor::mouseReleaseEvent(QMouseEvent* event) {
  selecting_ = false;
  // Platforms without a selection clipboard, such as Windows, have nothing more to do. On X11 a
  // left release offers the selected text there and a middle click inserts it.
  if (!QGuiApplication::clipboard()->supportsSelection()) return;
  if (event->button() == Qt::LeftButton) {
    CopyTo(QClipboard::Selection);
  } else if (event->button() == Qt::MiddleButton) {
    // Without this the paste would replace the selection, which may be the very text that is being
    // pasted.
    deselect();
    PasteFrom(QClipboard::Selection);
  }
}

void CellEditor::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  SelectWordAt(PositionAt(event->position().toPoint()));
  tripleClickPoint_ = event->position().toPoint();
  // While this timer runs, mousePressEvent takes a nearby left press as the third click.
  tripleClick_.start(QGuiApplication::styleHints()->mouseDoubleClickInterval(), this);
}

void CellEditor::contextMenuEvent(QContextMenuEvent* event) {
  QMenu menu(this);
  QAction* undoAction = menu.addAction(tr("&Undo"), this, &CellEditor::undo);
  undoAction->setEnabled(!undo_.empty());
  QAction* redoAction = menu.addAction(tr("&Redo"), this, &CellEditor::redo);
  redoAction->setEnabled(!redo_.empty());
  menu.addSeparator();
  menu.addAction(tr("Cu&t"), this, &CellEditor::cut)->setEnabled(hasSelectedText());
  menu.addAction(tr("&Copy"), this, &CellEditor::copy)->setEnabled(hasSelectedText());
  menu.addAction(tr("&Paste"), this, &CellEditor::paste)
      ->setEnabled(!QGuiApplication::clipboard()->text().isEmpty());
  // Enabled only with a selection, so the menu's Delete removes that and does not fall through to
  // the character after the caret.
  menu.addAction(tr("Delete"), this, &CellEditor::DeleteForward)->setEnabled(hasSelectedText());
  menu.addSeparator();
  menu.addAction(tr("Select All"), this, &CellEditor::selectAll)->setEnabled(!text_.empty());
  menu.exec(event->globalPos());
}

// ---- focus, caret blink, input methods ----

void CellEditor::focusInEvent(QFocusEvent* event) {
  QWidget::focusInEvent(event);
  RestartBlink();
}

void CellEditor::focusOutEvent(QFocusEvent* event) {
  QWidget::focusOutEvent(event);
  // Opening the context menu or switching windows keeps the selection, so that Cut and Copy in the
  // menu still have it. Other ways of losing focus drop it.
  if (event->reason() != Qt::ActiveWindowFocusReason && event->reason() != Qt::PopupFocusReason) {
    anchor_ = caret_;
  }
  blink_.stop();
  caretShown_ = false;
  update();
}

void CellEditor::RestartBlink() {
  caretShown_ = true;
  const int flash = QGuiApplication::styleHints()->cursorFlashTime();
  // The flash time is a full on-and-off cycle, so the caret toggles after half of it: 1000 ms give
  // 500. Below 2 the half would be 0, and the caret stays lit without blinking.
  if (hasFocus() && flash >= 2) {
    blink_.start(flash / 2, this);
  } else {
    blink_.stop();
  }
  update();
}

void CellEditor::timerEvent(QTimerEvent* event) {
  if (event->timerId() == blink_.timerId()) {
    caretShown_ = !caretShown_;
    update();
  } else if (event->timerId() == tripleClick_.timerId()) {
    // The timer would go on firing, so its first tick ends the time for a third click.
    tripleClick_.stop();
  } else {
    QWidget::timerEvent(event);
  }
}

void CellEditor::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::LayoutDirectionChange) {
    // The cached direction may have been taken from the widget's own layout direction, as it is
    // for an empty text.
    rightToLeft_ = -1;
    layoutDirty_ = true;
    Changed(false);
  }
  if (event->type() == QEvent::FontChange) {
    layoutDirty_ = true;
    // Rewindow sizes the window by the font's narrowest character, so a new font needs a new
    // window as well as a new layout.
    windowValid_ = false;
    Changed(false);
  }
}

// Puts committed text into text_ first and then takes over the new preedit text, which is shown at
// the caret without being part of text_.
void CellEditor::inputMethodEvent(QInputMethodEvent* event) {
  bool edited = false;
  if (!event->commitString().isEmpty() || event->replacementLength() > 0) {
    auto [from, to] = Selection();
    if (from == to && (event->replacementLength() > 0 || event->replacementStart() != 0)) {
      EnsureLayout();
      // The replacement counts UTF-16 units from the caret, so it is worked out in layout indices,
      // kept within the window and turned back into bytes. Index 10 with start -3 and length 3
      // gives 7 to 10. With a selection, the commit replaces that instead.
      const int at = LayoutIndex(caret_);
      const int last = static_cast<int>(layout_->text().size());
      from = ByteOfIndex(std::clamp(at + event->replacementStart(), 0, last));
      to = ByteOfIndex(std::clamp(at + event->replacementStart() + event->replacementLength(), 0, last));
    }
    Replace(from, to, View(event->commitString().toUtf8()), Kind::Other);
    edited = true;
  }
  preedit_ = event->preeditString();
  // The caret goes behind the preedit text unless a Cursor attribute below places it elsewhere.
  preeditCursor_ = static_cast<int>(preedit_.size());
  preeditFormats_.clear();
  for (const QInputMethodEvent::Attribute& a : event->attributes()) {
    if (a.type == QInputMethodEvent::Cursor) preeditCursor_ = a.start;
    if (a.type == QInputMethodEvent::TextFormat) {
      const QTextCharFormat format = a.value.value<QTextFormat>().toCharFormat();
      if (format.isValid()) preeditFormats_.append({a.start, a.length, format});
    }
  }
  // The preedit text is part of the layout, which Changed(false) would otherwise keep as it was.
  layoutDirty_ = true;
  if (edited) {
    Edited();
  } else {
    Changed(false);
  }
  event->accept();
}

QVariant CellEditor::inputMethodQuery(Qt::InputMethodQuery query) const {
  // The text around the caret is the laid-out window: the whole text while it is short.
  switch (query) {
    case Qt::ImEnabled:
      return isEnabled();
    case Qt::ImCursorRectangle: {
      const QRect line = LineRect();
      return QRect(qRound(line.x() + CaretX() - scroll_), line.y(), 1, line.height());
    }
    case Qt::ImFont:
      return font();
    case Qt::ImCursorPosition:
      return LayoutIndex(caret_);
    case Qt::ImAnchorPosition:
      // A long selection may begin outside the window. The anchor is cut to the window's edge, so
      // that it stays an index into the surrounding text reported below.
      return LayoutIndex(std::clamp(anchor_, winStart_, winEnd_));
    case Qt::ImSurroundingText:
      EnsureLayout();
      return layout_->text();
    case Qt::ImCurrentSelection: {
      const std::size_t anchor = std::clamp(anchor_, winStart_, winEnd_);
      const std::size_t from = std::min(anchor, caret_);
      const std::size_t to = std::max(anchor, caret_);
      return utf8::Decode(std::string_view(text_).substr(from, to - from));
    }
    case Qt::ImHints:
      return static_cast<int>(inputMethodHints());
    case Qt::ImTextBeforeCursor:
      EnsureLayout();
      return layout_->text().left(LayoutIndex(caret_));
    case Qt::ImTextAfterCursor:
      EnsureLayout();
      return layout_->text().mid(LayoutIndex(caret_));
    case Qt::ImMaximumTextLength:
      return std::numeric_limits<int>::max();  // no limit of its own
    case Qt::ImReadOnly:
      return false;
    default:
      return QWidget::inputMethodQuery(query);
  }
}

// ---- the laid-out window ----

bool CellEditor::WholeText() const noexcept { return text_.size() <= kWholeBytes; }

QRect CellEditor::LineRect() const {
  const QFontMetrics metrics = fontMetrics();
  const QRect r = rect();
  // Centres the line: 16-pixel text in a box 25 high starts at (25 - 16 + 1) / 2 = 5.
  const int top = r.y() + (r.height() - metrics.height() + 1) / 2;
  // A box narrower than its margins still gets a width of 1, so that the scroll rules work with a
  // positive number.
  return {r.x() + kHorizontalMargin, top, std::max(1, r.width() - 2 * kHorizontalMargin), metrics.height()};
}

// Chooses the bytes to lay out around the given position and marks the layout stale; EnsureLayout
// does the work at its next call.
void CellEditor::Rewindow(std::size_t around) {
  layoutDirty_ = true;
  windowValid_ = true;
  if (WholeText()) {
    winStart_ = 0;
    winEnd_ = text_.size();
    return;
  }
  // Some box widths of the narrowest characters on each side, from cluster starts.
  const auto chars = static_cast<std::size_t>(
      std::max(256.0, 3.0 * LineRect().width() / NarrowestAdvance(font())) * windowScale_);
  // With a box 300 wide and a narrowest character of 3, 300 characters are taken on each side, and
  // 1200 once windowScale_ is 4.
  std::size_t start = around;
  for (std::size_t n = 0; n < chars && start > 0; ++n) start = utf8::CharStart(text_, start - 1);
  std::size_t end = around;
  for (std::size_t n = 0; n < chars && end < text_.size(); ++n) end = utf8::CharBoundary(text_, end + 1);
  // The walks counted characters and may have stopped inside a cluster. The edges therefore move
  // inwards to cluster boundaries, but not past `around`, which keeps the caret inside the window.
  winStart_ = start > 0 ? std::min(around, NextCluster(start)) : 0;
  winEnd_ = end < text_.size() ? std::max(around, PreviousCluster(end)) : text_.size();
}

void CellEditor::EnsureLayout() const {
  // The layout is reused until layoutDirty_ is set, so a change to text, window, font or preedit
  // text has to set it.
  if (!layoutDirty_ && layout_) return;
  QString shown = utf8::Decode(std::string_view(text_).substr(winStart_, winEnd_ - winStart_));
  // As QLineEdit shows them: control characters and line breaks as blanks, one for one.
  for (QChar& c : shown) {
    if ((c.unicode() < 0x20 && c.unicode() != 0x09) || c == QChar::LineSeparator ||
        c == QChar::ParagraphSeparator || c == QChar::ObjectReplacementCharacter) {
      // One unit replaces one unit, so LayoutIndex and ByteOfIndex, which count in text_, fit the
      // shown text too.
      c = QChar(0x20);
    }
  }
  layout_ = std::make_unique<QTextLayout>(shown, font());
  QTextOption option;
  option.setWrapMode(QTextOption::NoWrap);
  // Laid out from x 0 whatever the direction; a right-to-left text is aligned right by the
  // scroll rules.
  option.setTextDirection(RightToLeftText() ? Qt::RightToLeft : Qt::LeftToRight);
  option.setAlignment(Qt::AlignLeft | Qt::AlignAbsolute);
  // ApplyScrollRules reads the used width from naturalTextWidth, which would otherwise leave out
  // blanks at the end.
  option.setFlags(QTextOption::IncludeTrailingSpaces);
  layout_->setTextOption(option);
  if (!preedit_.isEmpty()) {
    const int at = LayoutIndex(caret_);
    layout_->setPreeditArea(at, preedit_);
    // The input method's underlines and highlights, as QLineEdit draws them.
    QList<QTextLayout::FormatRange> formats = preeditFormats_;
    // The input method counts from the start of its preedit text, the layout from the start of the
    // window, hence the shift by the caret's index.
    for (QTextLayout::FormatRange& f : formats) f.start += at;
    layout_->setFormats(formats);
  }
  layout_->beginLayout();
  QTextLine line = layout_->createLine();
  // With NoWrap and a width this large the window becomes a single line, which is why the other
  // methods read lineAt(0).
  line.setLineWidth(std::numeric_limits<int>::max() / 256);
  layout_->endLayout();
  layoutDirty_ = false;
}

// Turns a byte offset into a UTF-16 index within the window, cutting offsets outside to its edges.
// The preedit text is not counted, so callers that need the caret inside it add preeditCursor_.
int CellEditor::LayoutIndex(std::size_t byte) const {
  byte = std::clamp(byte, winStart_, winEnd_);
  return static_cast<int>(utf8::Utf16Length(std::string_view(text_).substr(winStart_, byte - winStart_)));
}

// The inverse of LayoutIndex, with the window's start added back.
std::size_t CellEditor::ByteOfIndex(int index) const {
  const std::string_view window = std::string_view(text_).substr(winStart_, winEnd_ - winStart_);
  return winStart_ + utf8::ByteOffsetOfUtf16(window, index);
}

double CellEditor::CaretX() const {
  EnsureLayout();
  return layout_->lineAt(0).cursorToX(LayoutIndex(caret_) + (preedit_.isEmpty() ? 0 : preeditCursor_));
}

void CellEditor::ApplyScrollRules() {
  // QLineEdit's: keep the caret in sight, show as much text as fits, never scroll past the
  // text's start, and fill the box when the end is in sight.
  EnsureLayout();
  const double width = LineRect().width();
  const double cix = std::round(CaretX());
  const bool hasStart = winStart_ == 0;
  const bool hasEnd = winEnd_ == text_.size();
  const double used = std::round(layout_->lineAt(0).naturalTextWidth()) + 1;
  if (hasStart && hasEnd && used <= width) {
    // A short right-to-left text is pushed to the right edge by a negative scroll: 60 used of a
    // width of 100 gives -39.
    scroll_ = RightToLeftText() ? used - width + 1 : 0;
  } else if (cix - scroll_ >= width) {
    // Brings the caret onto the last pixel in sight: at 130 in a width of 100 the scroll becomes
    // 31, and 130 - 31 = 99.
    scroll_ = cix - width + 1;
  } else if (cix - scroll_ < 0) {
    scroll_ = cix;
  } else if (hasEnd && used - scroll_ < width) {
    // Closes a gap behind the text's end: with 250 used, a scroll of 200 and a width of 100, half
    // the box would be empty, so the scroll goes back to 151.
    scroll_ = used - width + 1;
  } else if (hasStart) {
    scroll_ = std::max(0.0, scroll_);
  }
  scroll_ = std::round(scroll_);
  // Remembered so that Changed can lay out another window and keep the caret at the same place on
  // screen.
  caretScreenX_ = cix - scroll_;
}

// Brings window, layout, scroll and display in line with the current text and caret. The order
// matters: the scroll rules measure the layout, and the layout needs a valid window.
void CellEditor::Changed(bool textChanged) {
  if (textChanged) {
    layoutDirty_ = true;
    rightToLeft_ = -1;
  }
  const bool whole = WholeText();
  if (whole && (!windowValid_ || winStart_ != 0 || winEnd_ != text_.size())) {
    Rewindow(caret_);
  } else if (!whole && (!windowValid_ || caret_ < winStart_ || caret_ > winEnd_ ||
                        winEnd_ - winStart_ > kMaxWindowBytes || winEnd_ > text_.size())) {
    windowScale_ = 1;
    Rewindow(caret_);
    // The caret stays where it was on screen.
    scroll_ = std::isnan(caretScreenX_) ? 0 : CaretX() - caretScreenX_;
  }
  ApplyScrollRules();
  // The window must reach past both edges of the box, unless it holds the text's start or end.
  const double width = LineRect().width();
  // The limit of four tries ends the widening even when the text, zero-width characters for
  // instance, does not fill the box.
  for (int tries = 0; !whole && tries < 4; ++tries) {
    // For a box 300 wide, a new window is made once fewer than 150 pixels of text are laid out
    // beyond an edge, unless the text itself starts or ends there.
    const double margin = width / 2;
    const double laid = layout_->lineAt(0).naturalTextWidth();
    const bool shortLeft = winStart_ > 0 && scroll_ < margin;
    const bool shortRight = winEnd_ < text_.size() && scroll_ + width > laid - margin;
    if (!shortLeft && !shortRight) break;
    // A window that was just made too narrow (narrow or zero-width characters) grows.
    if (tries > 0) windowScale_ *= 4;
    Rewindow(caret_);
    // The new window begins at another byte, so the old scroll no longer fits; the new one follows
    // from the caret's place on screen.
    scroll_ = std::isnan(caretScreenX_) ? 0 : CaretX() - caretScreenX_;
    ApplyScrollRules();
  }
  update();
  updateMicroFocus();
  // After a text change the caret is told by TellTextChange, behind the messages about the text
  // itself.
  if (!textChanged) TellCaret();
}

void CellEditor::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The window is sized in box widths, so a new width needs a new window.
  windowValid_ = false;
  Changed(false);
}

void CellEditor::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  QStyleOptionFrame panel;
  panel.initFrom(this);
  panel.rect = rect();
  panel.lineWidth = 0;
  panel.midLineWidth = 0;
  panel.state |= QStyle::State_Sunken;
  panel.features = QStyleOptionFrame::None;
  painter.fillRect(rect(), palette().brush(QPalette::Base));
  style()->drawPrimitive(QStyle::PE_PanelLineEdit, &panel, &painter, this);

  EnsureLayout();
  const QRect line = LineRect();
  painter.setClipRect(rect());
  const QTextLine laid = layout_->lineAt(0);
  // Aligns the baseline with the font's own: if a fallback font raises the line's ascent from 12
  // to 14, the text is drawn 2 pixels higher and does not jump.
  const QPointF topLeft(line.x() - scroll_, line.y() - (std::round(laid.ascent()) - fontMetrics().ascent()));

  QList<QTextLayout::FormatRange> selections;
  const auto [from, to] = Selection();
  if (from < winEnd_ && to > winStart_ && from != to) {
    QTextLayout::FormatRange range;
    // LayoutIndex cuts both ends to the window, so a selection that reaches beyond it is painted
    // as far as the text is laid out.
    range.start = LayoutIndex(from);
    range.length = LayoutIndex(to) - range.start;
    range.format.setBackground(palette().brush(QPalette::Highlight));
    range.format.setForeground(palette().brush(QPalette::HighlightedText));
    selections << range;
  }
  painter.setPen(palette().text().color());
  layout_->draw(&painter, topLeft, selections, rect());
  if (hasFocus() && caretShown_) {
    const int width = style()->pixelMetric(QStyle::PM_TextCursorWidth, nullptr, this);
    // While text is being composed the caret stands inside the preedit text, at the same index
    // CaretX uses for scrolling.
    layout_->drawCursor(&painter, topLeft, LayoutIndex(caret_) + (preedit_.isEmpty() ? 0 : preeditCursor_), width);
  }
}

}  // namespace prx472
