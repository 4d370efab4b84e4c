// The installer's dialogs: every question, message and status text of the
// setup flow goes through these functions. While the full-screen interface
// is open (IsUiActive) they build newt windows from grids, run them modally
// and pop them again; while it is not, each has a fixed console form, so
// that the same flow runs unattended and takes the default answers.
//
// Texts are 8-bit and already in the console encoding (catalogue texts
// through ToConsoleText); nothing here translates. Outside text (package
// names, paths, tool output) is passed as an argument of a fixed format:
//
//   Warn("%s", description);
//   ShowStatus(50, 3, title, "%s", package_name);
#pragma once

#include <newt.h>

#include <cstddef>
#include <cstdio>

// A form that is destroyed when this goes. A form's wait for keys can end
// by a throw (the run was asked to stop, or its terminal went: see
// linux_install/interruption), and the dialogs that own their forms this
// way leak nothing then.
class OwnedForm {
 public:
  OwnedForm() : form_(newtForm(nullptr, nullptr, 0)) {}
  ~OwnedForm() { newtFormDestroy(form_); }
  OwnedForm(const OwnedForm&) = delete;
  OwnedForm& operator=(const OwnedForm&) = delete;
  newtComponent get() const { return form_; }

 private:
  newtComponent form_;
};

// The window on top of the screen, popped when this goes: made right after
// the window opens, it takes the window down however the dialog ends.
class WindowOnScreen {
 public:
  WindowOnScreen() = default;
  ~WindowOnScreen() { newtPopWindow(); }
  WindowOnScreen(const WindowOnScreen&) = delete;
  WindowOnScreen& operator=(const WindowOnScreen&) = delete;
};

// Everything the full dialog can hold; the short forms below fill a part.
struct NewtDialogSpec {
  const char* title = "";
  const char* text = nullptr;         // reflowed above the component
  const char* second_text = nullptr;  // reflowed below it
  newtComponent component = nullptr;
  newtGrid subgrid = nullptr;  // in place of a component; freed with the dialog
  const char* first_label = "";
  const char* second_label = nullptr;  // none: a single button
  bool focus_second = false;
  newtComponent focus = nullptr;  // overrides focus_second
  newtComponent form = nullptr;   // the caller's form, which the caller destroys
};

// Runs the dialog until one of its buttons ends it; true when that was not
// the first button. Needs the full screen. A stop that ends the wait
// unwinds the dialog with its window popped and its own form destroyed; a
// caller's form stays the caller's (an OwnedForm).
bool NewtDialog(const NewtDialogSpec& spec);
bool NewtDialog(const char* title, const char* text, const char* second_text,
                newtComponent component, const char* first_label, const char* second_label,
                bool focus_second);

// Two buttons; `focus_second` is also the answer without the screen.
bool AskQuestion(const char* title, const char* text, const char* second_text,
                 newtComponent component, const char* first_label, const char* second_label,
                 bool focus_second);
// AskQuestion with a subgrid, a component to focus and the caller's form.
bool AskDialog(const char* title, const char* text, const char* second_text, newtGrid subgrid,
               const char* first_label, const char* second_label, bool focus_second,
               newtComponent focus, newtComponent form);

// A text box of `text` (at most 6 rows, scrolling beyond), after doubled
// line feeds are undone (a run of k line feeds becomes k-1 blanks and one
// line feed). Without the screen the text is printed instead and there is
// no box.
newtComponent MakeTextbox(const char* text);
// MakeTextbox of a capture stream's text (ReadCaptureText).
newtComponent MakeCaptureTextbox(FILE* stream);

// The "Error" box: `text`, then `details` in a text box, and one button.
// Without the screen only the details are printed.
void ShowErrorDialog(const char* text, const char* details, const char* button_label);
// An error with optional details; the button defaults to "Close". Without
// the screen: the text and the details, one line feed after each.
void ShowError(const char* text, const char* details = nullptr,
               const char* button_label = nullptr);
// A formatted warning (at most 4095 bytes) in an error box with "Exit", or
// a line on standard error.
void Warn(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The captured output of a failed command in an error box, or on standard
// output.
void ShowFatalError(FILE* stream);
// A "Message" box with one button, or the text and a line feed.
void ShowMessage(const char* text, const char* button_label);

// A window that stays up, without a button, until HideStatus; without the
// screen the text is printed (no line feed) and HideStatus ends the line
// with "Done".
void ShowStatus(int width, int height, const char* title, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
void HideStatus();

// The button row of the wizard windows, at the window's right edge: "Next >"
// and, when `second` is given, "Cancel" (or the given labels).
newtGrid AddNextCancelButtons(newtComponent* first, newtComponent* second,
                              const char* first_label = nullptr,
                              const char* second_label = nullptr);

int GetScreenWidth();
int GetScreenHeight();

// A text box no wider than `max_width` - 2 and `width`; taller than
// `max_height` it scrolls at `scroll_height` rows.
newtComponent CreateTextbox(const char* text, int max_width, int max_height, int width,
                            int scroll_height);
// A check box with `text` reflowed at `width` beside it.
newtGrid CreateCheckboxRow(const char* text, int width, bool checked, newtComponent* checkbox);

// Closes the full screen: the terminal gets its settings back, and every
// later dialog and message goes to the console. Nothing when it is closed.
void CloseFullScreen();

// The scrolling question for long texts: "Next >"/"Cancel", or with
// `custom_labels` "Delete"/"Do not delete". True when the first button was
// pressed; without the screen, true. `focus_first` 1 focuses the first
// button, anything else the second.
bool AskKeepvaultDeletion(const char* title, const char* text, int focus_first,
                          bool custom_labels);

// Terminal columns of the locale's multibyte `text`, reading at most
// `byte_limit` bytes; stops at a sequence that does not decode.
int GetDisplayWidth(const char* text, size_t byte_limit = static_cast<size_t>(-1));
