#pragma once

namespace hinoteku {

// Shows every single-line text box to screen readers through an interface of
// our own. Qt's reports the text's attributes at each offset as an empty run
// that starts and ends there; a screen reader that joins the runs to read a
// line (Orca does, to find its languages) then ends the line one character
// early and reads "歯医" for "歯医者". Here the whole text is one run. The
// rest is as Qt's: the text, the caret, the selection and the edits.
// Installed once, before any window is built.
void installLineAccessible();

}  // namespace hinoteku
