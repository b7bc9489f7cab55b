#pragma once

class QWidget;

namespace hinoteku {

// Locks a field (a list, a choice or a text box) so that it keeps and shows
// its value but takes no change. It looks as a disabled field looks and the
// mouse passes it by, yet Tab still reaches it, so that the keyboard and a
// screen reader can read it: it says it is read-only. A text box lets the
// caret move and the text be selected and copied. Unlocked, the field is as
// it was before.
void setFieldLocked(QWidget* field, bool locked);
bool isFieldLocked(const QWidget* field);

// What a screen reader hears after a locked field's name and value.
inline constexpr const char* kReadOnlyWords = "読み取り専用";

}  // namespace hinoteku
