// The long-text edit box as assistive technology sees it: an editable text with the text and
// editable-text interfaces, as QLineEdit's, but serving the text in ranges.
#pragma once

class QAccessibleInterface;

namespace prx472 {

class CellEditor;

[[nodiscard]] QAccessibleInterface* NewCellEditorAccessible(CellEditor* editor);

// The longest range of the text one question gets, in UTF-16 units: a reader that asks for the
// whole of a 40 MB cell gets its first mebibyte.
inline constexpr int kAccessibleTextRange = 1 << 20;

}  // namespace prx472
