/*
 * Answers an assistive technology's questions about the edit box and carries out its edits,
 * translating between the UTF-16 offsets such clients use and the byte positions the box works in.
 * Offsets coming in pass through Bytes(), positions going out through Units(), and the adapter
 * keeps no text or selection of its own, so each answer reflects the box as it is at that moment.
 * Searches for words, sentences and lines copy a bounded piece of the text into a Stretch, run
 * Qt's stock search on it and shift the result back.
 */
#include "widgets/celleditoraccessible.h"

#include <QAccessible>
#include <QAccessibleWidget>

#include <algorithm>

#include "widgets/celleditor.h"
#include "widgets/utf8text.h"

namespace prx472 {
namespace {

// Words, sentences and lines are looked for this far around an offset: far enough for any
// word or sentence a reader speaks, and a line of a long text is served as that much of it.
constexpr int kBoundaryReach = 64 * 1024;

// A stretch of the text, for Qt's own search of word and sentence boundaries.
class Stretch final : public QAccessibleTextInterface {
 public:
  explicit Stretch(QString text) : text_(std::move(text)) {}
  void selection(int, int* start, int* end) const override { *start = *end = 0; }
  [[nodiscard]] int selectionCount() const override { return 0; }
  void addSelection(int, int) override {}
  void removeSelection(int) override {}
  void setSelection(int, int, int) override {}
  [[nodiscard]] int cursorPosition() const override { return 0; }
  void setCursorPosition(int) override {}
  // Qt's default searches need this and characterCount(); the other overrides exist because the
  // interface declares them pure virtual.
  [[nodiscard]] QString text(int start, int end) const override { return text_.mid(start, end - start); }
  [[nodiscard]] int characterCount() const override { return static_cast<int>(text_.size()); }
  [[nodiscard]] QRect characterRect(int) const override { return {}; }
  [[nodiscard]] int offsetAtPoint(const QPoint&) const override { return -1; }
  void scrollToSubstring(int, int) override {}
  [[nodiscard]] QString attributes(int, int*, int*) const override { return {}; }

 private:
  QString text_;
};

class CellEditorAccessible final : public QAccessibleWidget,
                                   public QAccessibleTextInterface,
                                   public QAccessibleEditableTextInterface {
 public:
  explicit CellEditorAccessible(CellEditor* editor) : QAccessibleWidget(editor, QAccessible::EditableText) {}

  // The casts matter: each interface is a separate base at its own address, and through the void*
  // return the compiler could not adjust a plain `this` for the caller.
  void* interface_cast(QAccessible::InterfaceType t) override {
    if (t == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
    if (t == QAccessible::EditableTextInterface) return static_cast<QAccessibleEditableTextInterface*>(this);
    return QAccessibleWidget::interface_cast(t);
  }

  [[nodiscard]] QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Value) return text(0, kAccessibleTextRange);
    return QAccessibleWidget::text(t);
  }
  [[nodiscard]] QAccessible::State state() const override {
    QAccessible::State st = QAccessibleWidget::state();
    st.editable = true;
    st.selectableText = true;
    return st;
  }

  // ---- text ----
  void selection(int index, int* start, int* end) const override {
    *start = *end = 0;
    if (index != 0 || !Box()->hasSelectedText()) return;
    const int anchor = Units(Box()->Anchor());
    const int caret = Units(Box()->Caret());
    *start = std::min(anchor, caret);
    *end = std::max(anchor, caret);
  }
  [[nodiscard]] int selectionCount() const override { return Box()->hasSelectedText() ? 1 : 0; }
  // The box has one selection, so adding one replaces what was selected.
  void addSelection(int start, int end) override { setSelection(0, start, end); }
  void removeSelection(int index) override {
    if (index == 0) Box()->deselect();
  }
  void setSelection(int index, int start, int end) override {
    // `start` becomes the anchor and `end` the caret, so a start past the end selects backwards;
    // selection() still reports the smaller offset first.
    if (index == 0) Box()->SelectBytes(Bytes(start), Bytes(end));
  }
  [[nodiscard]] int cursorPosition() const override { return Units(Box()->Caret()); }
  void setCursorPosition(int position) override {
    const std::size_t at = Bytes(position);
    Box()->SelectBytes(at, at);
  }
  [[nodiscard]] QString text(int start, int end) const override {
    // A negative end means up to the end of the text.
    if (end < 0) end = characterCount();
    start = std::max(start, 0);
    if (end <= start) return {};
    // Capping the length rather than comparing with start + kAccessibleTextRange keeps the sum
    // from overflowing: text(10, 2000000) ends at 10 + 1048576 = 1048586.
    end = start + std::min(end - start, kAccessibleTextRange);
    const std::size_t from = Bytes(start);
    const std::size_t to = Bytes(end);
    return utf8::Decode(Box()->Bytes().substr(from, to - from));
  }
  [[nodiscard]] int characterCount() const override { return Units(Box()->Bytes().size()); }
  [[nodiscard]] QRect characterRect(int offset) const override {
    const QRect r = Box()->CharacterRect(Bytes(offset));
    // Mapping a null rectangle would yield the box's own corner on the screen, a place where the
    // character is not.
    if (r.isNull()) return {};
    return {Box()->mapToGlobal(r.topLeft()), r.size()};
  }
  [[nodiscard]] int offsetAtPoint(const QPoint& point) const override {
    const QPoint at = Box()->mapFromGlobal(point);
    if (!Box()->rect().contains(at)) return -1;
    return Units(Box()->ByteAt(at));
  }
  // Works by moving the caret to `end`, which also drops any selection.
  void scrollToSubstring(int, int end) override { setCursorPosition(end); }
  [[nodiscard]] QString attributes(int offset, int* start, int* end) const override {
    *start = *end = offset;
    return {};
  }
  [[nodiscard]] QString textBeforeOffset(int offset, QAccessible::TextBoundaryType type, int* start,
                                         int* end) const override {
    return Around(offset, type, start, end, &QAccessibleTextInterface::textBeforeOffset);
  }
  [[nodiscard]] QString textAfterOffset(int offset, QAccessible::TextBoundaryType type, int* start,
                                        int* end) const override {
    return Around(offset, type, start, end, &QAccessibleTextInterface::textAfterOffset);
  }
  [[nodiscard]] QString textAtOffset(int offset, QAccessible::TextBoundaryType type, int* start,
                                     int* end) const override {
    return Around(offset, type, start, end, &QAccessibleTextInterface::textAtOffset);
  }

  // ---- editable text ----
  void deleteText(int start, int end) override { replaceText(start, end, {}); }
  void insertText(int offset, const QString& text) override { replaceText(offset, offset, text); }
  // An end before the start counts as an empty range, so (5, 3) inserts at 5 and removes nothing.
  // `bytes` is a named local because the view passed on points into it and must stay valid
  // throughout the call.
  void replaceText(int start, int end, const QString& text) override {
    const QByteArray bytes = text.toUtf8();
    Box()->ReplaceBytes(Bytes(start), Bytes(std::max(start, end)),
                        {bytes.constData(), static_cast<std::size_t>(bytes.size())});
  }

 private:
  // The downcast holds because the constructor accepts nothing but a CellEditor.
  [[nodiscard]] CellEditor* Box() const { return static_cast<CellEditor*>(widget()); }
  // Qt's interface counts in int, so a larger count is reported as the largest int instead of
  // wrapping to a negative one.
  [[nodiscard]] int Units(std::size_t byte) const {
    return static_cast<int>(std::min<qsizetype>(Box()->Utf16Of(byte), std::numeric_limits<int>::max()));
  }
  [[nodiscard]] std::size_t Bytes(int units) const { return Box()->ByteOfUtf16(units); }

  using Search = QString (QAccessibleTextInterface::*)(int, QAccessible::TextBoundaryType, int*, int*) const;
  // Qt's search on the stretch of text around `offset`, its answer moved back into the text.
  QString Around(int offset, QAccessible::TextBoundaryType type, int* start, int* end, Search search) const {
    const int count = characterCount();
    // Clamping first keeps from <= offset <= to below. With offset 200000 in a text of 1000000
    // units, the stretch is 134464 to 265536 and the search is asked about 65536.
    offset = std::clamp(offset, 0, count);
    const int from = std::max(0, offset - kBoundaryReach);
    // Added in 64 bits, since an offset near the largest int plus the reach would overflow.
    const int to = static_cast<int>(std::min<qint64>(count, qint64{offset} + kBoundaryReach));
    // At most 131072 units, well under kAccessibleTextRange, so text() does not shorten it.
    const Stretch stretch(text(from, to));
    // Stretch does not override the three searches, so the member pointer reaches Qt's own
    // versions; called on this object it would come straight back here.
    const QString found = (stretch.*search)(offset - from, type, start, end);
    // A negative bound means nothing was found and must stay negative; shifted by `from` it would
    // pass for a real offset.
    if (*start >= 0) *start += from;
    if (*end >= 0) *end += from;
    return found;
  }
};

}  // namespace

// Nothing here keeps or deletes the new object; that is left to whoever receives it.
QAccessibleInterface* NewCellEditorAccessible(CellEditor* editor) { return new CellEditorAccessible(editor); }

}  // namespace prx472
