/*
 * Builds the installer's text-mode windows with newt, and falls back to plain output or a default
 * answer when the full screen is not active. Most questions and messages end in NewtDialog, which
 * stacks text, a component or subgrid, a second text and the buttons in one column, then runs the
 * form until a button is pressed. NewtDialog does not check for the screen itself, so its callers
 * must. ShowStatus and HideStatus are a pair: the first leaves its window open and the second pops
 * it.
 */
#include "linux_install/newt/dialogs.h"

#include <wchar.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "core/common/safe_assert.h"
#include "linux_install/setup_log/capture_text.h"
#include "linux_install/newt/console_text.h"
#include "linux_install/newt/newt_messages.h"
#include "linux_install/ui_state/ui_state.h"

namespace {

// The module named by the dialogs' safe assertions.
constexpr const char* kModule = "linux_install/newt";

// Texts are reflowed to this many columns, give or take kReflowFlex.
constexpr int kReflowWidth = 60;
// Applied both downwards and upwards, so a line may be broken anywhere from 55 to 65 columns.
constexpr int kReflowFlex = 5;
// Taller texts scroll in a box of this many rows.
constexpr int kMaxTextRows = 6;

// newt declares its text parameters without const but only reads them
// (it copies what it keeps).
char* Mutable(const char* text) { return const_cast<char*>(text); }

// A text box of `text` reflowed to about 60 columns. `scroll_from` is the
// first reflowed height that scrolls (in a box of kMaxTextRows rows); 0
// never scrolls.
newtComponent ReflowedTextbox(const char* text, int scroll_from) {
  int width = 0;
  int height = 0;
  // newt returns a buffer that the caller must free, and sets width and height to what the
  // reflowed text really takes.
  char* reflowed =
      newtReflowText(Mutable(text), kReflowWidth, kReflowFlex, kReflowFlex, &width, &height);
  int flags = NEWT_FLAG_WRAP;
  // With scroll_from 7, a text of 6 rows is shown whole, while one of 7 or more gets a 6-row box
  // that scrolls.
  if (scroll_from > 0 && height >= scroll_from) {
    height = kMaxTextRows;
    flags |= NEWT_FLAG_SCROLL;
  }
  // The position does not matter, since the grid that takes the box places it.
  newtComponent box = newtTextbox(-1, -1, width, height, flags);
  newtTextboxSetText(box, reflowed);
  std::free(reflowed);
  return box;
}

// Captured output has each line followed by an empty one; a line feed
// followed by another becomes a blank, so k line feeds in a row become
// k - 1 blanks and one line feed.
std::string UndoDoubledLineFeeds(const char* text) {
  std::string result(text);
  // Written as i + 1 < size() because size() - 1 would wrap round for an empty text.
  // "one\n\ntwo\n\n" becomes "one \ntwo \n".
  for (size_t i = 0; i + 1 < result.size(); ++i)
    if (result[i] == '\n' && result[i + 1] == '\n') result[i] = ' ';
  return result;
}

// Formats into a buffer that grows by 1000 bytes until the result fits. A result of 2500 bytes
// fails at 1000 and 2000 and fits at 3000. One of exactly 1000 bytes needs a second pass, because
// the terminator takes a byte too. A formatting error gives an empty string.
std::string FormatText(const char* format, va_list args) {
  std::string text(1000, '\0');
  for (;;) {
    va_list copy;
    // vsnprintf uses up the list it is given, and the loop may have to format again, so each pass
    // works on a copy.
    va_copy(copy, args);
    int length = std::vsnprintf(text.data(), text.size(), format, copy);
    va_end(copy);
    if (length < 0) return {};
    if (static_cast<size_t>(length) < text.size()) {
      text.resize(static_cast<size_t>(length));
      return text;
    }
    text.resize(text.size() + 1000);
  }
}

// Runs `form` until one of the two buttons ends it (hot keys and timers
// only end a run of the form, not the dialog); the button that did. A stop,
// or the terminal's end, leaves the form's wait by a throw instead.
newtComponent RunUntilButton(newtComponent form, newtComponent first, newtComponent second) {
  for (;;) {
    newtComponent ended = newtRunForm(form);
    // newtRunForm can return null when something other than a component ended the run. Without the
    // null test on `second`, a one-button dialog would take that for its missing button and close.
    if (ended == first || (second != nullptr && ended == second)) return ended;
  }
}

// The console form of a button label whose catalogue text marks its hot-key
// letter with U+2382. newt has no such marker: it would show as a stray
// glyph, or a code page without it would fail the whole label. The marker
// is dropped from a copy that lives for the run, as the console cache
// needs of the texts it keys by address.
const char* HotKeyFreeLabel(Common::MessageId id) {
  // Map nodes stay where they are when others are added, so the address of each stored label
  // remains valid as a cache key. Keying by the catalogue address means a label is stripped only
  // once.
  static std::map<const char16_t*, std::u16string> labels;
  const char16_t* text = Common::GetMessageTextW(id);
  auto [it, inserted] = labels.try_emplace(text);
  if (inserted) {
    for (const char16_t* p = text; p && *p; ++p)
      if (*p != u'\u2382') it->second += *p;
  }
  return ToConsoleText(it->second.c_str());
}

}  // namespace

// Returns true when the second button ended the dialog and false for the first, so a one-button
// dialog gives false. A form passed in `spec` stays the caller's; without one, a form is made here
// and released on return.
bool NewtDialog(const NewtDialogSpec& spec) {
  newtGrid grid = newtCreateGrid(1, 4);
  if (spec.text)
    newtGridSetField(grid, 0, 0, NEWT_GRID_COMPONENT, ReflowedTextbox(spec.text, 0), 0, 0, 0, 0,
                     NEWT_ANCHOR_LEFT, 0);
  // The component and the subgrid share row 1 of the grid. If both are given, the component is
  // left out and the subgrid takes the row.
  if (spec.component) {
    if (spec.subgrid) {
      (void)Common::SafeAssertFailed("!subgrid", kModule, 245);
    } else {
      newtGridSetField(grid, 0, 1, NEWT_GRID_COMPONENT, spec.component, 0, 1, 0, 0, 0, 0);
    }
  }
  if (spec.subgrid) {
    if (spec.component) (void)Common::SafeAssertFailed("!co", kModule, 252);
    newtGridSetField(grid, 0, 1, NEWT_GRID_SUBGRID, spec.subgrid, 0, 1, 0, 0, NEWT_ANCHOR_LEFT,
                     0);
  }
  if (spec.second_text)
    newtGridSetField(grid, 0, 2, NEWT_GRID_COMPONENT, ReflowedTextbox(spec.second_text, 0), 0, 1,
                     0, 0, NEWT_ANCHOR_LEFT, 0);
  newtComponent first = nullptr;
  newtComponent second = nullptr;
  // The button list ends at the null argument. With no second label, `second` stays null, and both
  // the focus choice and the wait below rely on that.
  newtGrid buttons =
      spec.second_label
          ? newtButtonBar(Mutable(spec.first_label), &first, Mutable(spec.second_label), &second,
                          nullptr)
          : newtButtonBar(Mutable(spec.first_label), &first, nullptr);
  newtGridSetField(grid, 0, 3, NEWT_GRID_SUBGRID, buttons, 0, 1, 0, 0, 0, NEWT_GRID_FLAG_GROWX);
  newtGridWrappedWindow(grid, Mutable(spec.title));
  // The window goes last, after the dialog's own form.
  WindowOnScreen window;
  std::unique_ptr<OwnedForm> own_form;
  newtComponent form = spec.form;
  if (!form) {
    own_form = std::make_unique<OwnedForm>();
    form = own_form->get();
  }
  newtGridAddComponentsToForm(grid, form, 1);
  // The flag frees nested grids too, including the caller's subgrid, which must not be used
  // afterwards. The components live on, because the form has them by now.
  newtGridFree(grid, 1);

  // An explicit focus wins; next comes the second button, if asked for and present; otherwise the
  // first.
  if (spec.focus)
    newtFormSetCurrent(form, spec.focus);
  else
    newtFormSetCurrent(form, spec.focus_second && second ? second : first);
  return RunUntilButton(form, first, second) != first;
}

bool NewtDialog(const char* title, const char* text, const char* second_text,
                newtComponent component, const char* first_label, const char* second_label,
                bool focus_second) {
  return NewtDialog({.title = title,
                     .text = text,
                     .second_text = second_text,
                     .component = component,
                     .first_label = first_label,
                     .second_label = second_label,
                     .focus_second = focus_second});
}

bool AskQuestion(const char* title, const char* text, const char* second_text,
                 newtComponent component, const char* first_label, const char* second_label,
                 bool focus_second) {
  // With no screen the button that would have had the focus counts as pressed, in the same sense
  // as NewtDialog's result.
  if (!IsUiActive()) return focus_second;
  return NewtDialog(title, text, second_text, component, first_label, second_label,
                    focus_second);
}

bool AskDialog(const char* title, const char* text, const char* second_text, newtGrid subgrid,
               const char* first_label, const char* second_label, bool focus_second,
               newtComponent focus, newtComponent form) {
  if (!IsUiActive()) return focus_second;
  return NewtDialog({.title = title,
                     .text = text,
                     .second_text = second_text,
                     .subgrid = subgrid,
                     .first_label = first_label,
                     .second_label = second_label,
                     .focus_second = focus_second,
                     .focus = focus,
                     .form = form});
}

// With no screen the text is printed at once and null is returned. Callers can hand that null on,
// since NewtDialog leaves out a null component. On screen, a text of more than six reflowed rows
// scrolls.
newtComponent MakeTextbox(const char* text) {
  std::string undone = UndoDoubledLineFeeds(text ? text : "");
  if (!IsUiActive()) {
    std::printf("%s", undone.c_str());
    return nullptr;
  }
  return ReflowedTextbox(undone.c_str(), kMaxTextRows + 1);
}

newtComponent MakeCaptureTextbox(FILE* stream) {
  if (!stream) return nullptr;
  return MakeTextbox(ReadCaptureText(stream).c_str());
}

void ShowErrorDialog(const char* text, const char* details, const char* button_label) {
  // Must come before the screen check: with no screen, MakeTextbox is what prints the details.
  newtComponent box = details ? MakeTextbox(details) : nullptr;
  if (!IsUiActive()) return;
  NewtDialog(ConsoleMessage(NewtMessages::kError), text, nullptr, box, button_label, nullptr,
             false);
}

void ShowError(const char* text, const char* details, const char* button_label) {
  if (!button_label) button_label = ConsoleMessage(NewtMessages::kClose);
  // ShowErrorDialog is called only with the screen open, so in plain mode the details are printed
  // once, by the branch below.
  if (IsUiActive()) {
    ShowErrorDialog(text, details, button_label);
  } else if (details) {
    std::printf("%s\n%s\n", text, details);
  } else {
    std::printf("%s\n", text);
  }
}

// The message is cut at 4095 bytes. In plain mode it goes to standard error, whereas ShowError
// writes to standard output.
void Warn(const char* format, ...) {
  char text[4096];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (IsUiActive()) {
    ShowErrorDialog(text, nullptr, ConsoleMessage(NewtMessages::kExit));
  } else {
    std::fprintf(stderr, "%s\n", text);
  }
}

void ShowFatalError(FILE* stream) {
  // As in ShowErrorDialog, this comes before the screen check because making the box prints the
  // captured text when there is no screen.
  newtComponent box = MakeCaptureTextbox(stream);
  if (!IsUiActive()) return;
  NewtDialog(ConsoleMessage(NewtMessages::kError), nullptr, nullptr, box,
             ConsoleMessage(NewtMessages::kExit), nullptr, false);
}

void ShowMessage(const char* text, const char* button_label) {
  if (!IsUiActive()) {
    std::printf("%s\n", text);
    return;
  }
  // The text goes to ReflowedTextbox directly, so its empty lines are kept; MakeTextbox would fold
  // doubled line feeds.
  NewtDialog(ConsoleMessage(NewtMessages::kMessage), nullptr, nullptr,
             ReflowedTextbox(text, kMaxTextRows + 1), button_label, nullptr, false);
}

// Draws a window and returns without waiting for a key. The window stays on newt's stack until
// HideStatus pops it, so each call needs a matching one.
void ShowStatus(int width, int height, const char* title, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = FormatText(format, args);
  va_end(args);
  if (!IsUiActive()) {
    std::fputs(text.c_str(), stdout);
    // The text may not end in a line feed, and without the flush it could stay in the buffer while
    // the work it announces is running.
    std::fflush(stdout);
    return;
  }
  newtCenteredWindow(width, height, title);
  // Leaves one cell free on each side: a window 40 wide gets a text box of 38.
  newtComponent box = newtTextbox(1, 1, width - 2, height - 2, NEWT_FLAG_WRAP);
  newtTextboxSetText(box, text.c_str());
  newtComponent form = newtForm(nullptr, nullptr, 0);
  newtFormAddComponent(form, box);
  newtDrawForm(form);
  newtRefresh();
  // This frees the form and its text box, but what was drawn stays visible in the open window.
  newtFormDestroy(form);
}

void CloseFullScreen() {
  if (!IsUiActive()) return;
  newtFinished();
  // From here on the other functions take their plain-output path; newt must not be called after
  // newtFinished. It also makes a second call do nothing.
  SetUiActive(false);
}

void HideStatus() {
  if (IsUiActive()) {
    newtPopWindow();
  } else {
    std::puts("Done");
  }
}

// Makes one button, or two when `second` is given, and returns them in a row for the caller's
// grid. The buttons come back through the pointers, and a null label selects the default Next or
// Cancel text.
newtGrid AddNextCancelButtons(newtComponent* first, newtComponent* second,
                              const char* first_label, const char* second_label) {
  if (!first) (void)Common::SafeAssertFailed("next", kModule, 768);
  newtComponent next =
      newtButton(0, 0, first_label ? first_label : ConsoleMessage(NewtMessages::kNext));
  if (first) *first = next;
  newtGrid buttons;
  if (second) {
    *second = newtButton(0, 0, second_label ? second_label : ConsoleMessage(NewtMessages::kCancel));
    buttons = newtCreateGrid(2, 1);
    newtGridSetField(buttons, 0, 0, NEWT_GRID_COMPONENT, next, 0, 0, 0, 0, 0, 0);
    // The left padding of 2 is the gap between the two buttons.
    newtGridSetField(buttons, 1, 0, NEWT_GRID_COMPONENT, *second, 2, 0, 0, 0, 0, 0);
  } else {
    buttons = newtCreateGrid(1, 1);
    newtGridSetField(buttons, 0, 0, NEWT_GRID_COMPONENT, next, 0, 0, 0, 0, 0, 0);
  }
  // An empty label that takes up the spare width pushes the buttons to the
  // window's right edge.
  newtGrid row = newtCreateGrid(2, 1);
  newtGridSetField(row, 0, 0, NEWT_GRID_COMPONENT, newtLabel(-1, -1, ""), 0, 0, 0, 0,
                   NEWT_ANCHOR_RIGHT, NEWT_GRID_FLAG_GROWX);
  newtGridSetField(row, 1, 0, NEWT_GRID_SUBGRID, buttons, 0, 0, 0, 0, NEWT_ANCHOR_RIGHT, 0);
  return row;
}

int GetScreenWidth() {
  int columns = 0;
  int rows = 0;
  newtGetScreenSize(&columns, &rows);
  return columns;
}

int GetScreenHeight() {
  int columns = 0;
  int rows = 0;
  newtGetScreenSize(&columns, &rows);
  return rows;
}

// Lines may be broken between the wanted width and the most that fits, and a text too tall for
// max_height gets a scrolling box instead. With max_width 77 and width 60, `available` is 75 and
// the downward flex 15, so lines run from 60 to 75 columns.
newtComponent CreateTextbox(const char* text, int max_width, int max_height, int width,
                            int scroll_height) {
  int available = max_width - 2;
  int box_width = width < available ? width : available;
  int reflowed_width = 0;
  int reflowed_height = 0;
  char* reflowed = newtReflowText(Mutable(text), available, available - box_width, 0,
                                  &reflowed_width, &reflowed_height);
  newtComponent box;
  if (max_height < reflowed_height) {
    // newt wraps the text itself in a box that scrolls.
    int rows = max_height < scroll_height ? max_height : scroll_height;
    box = newtTextbox(-1, -1, box_width, rows, NEWT_FLAG_WRAP | NEWT_FLAG_SCROLL);
    newtTextboxSetText(box, text);
  } else {
    // The reflowed text already has its line breaks and the box has its exact size, so no wrap
    // flag is needed.
    box = newtTextbox(-1, -1, reflowed_width, reflowed_height, 0);
    newtTextboxSetText(box, reflowed);
  }
  std::free(reflowed);
  return box;
}

newtGrid CreateCheckboxRow(const char* text, int width, bool checked, newtComponent* checkbox) {
  newtGrid row = newtCreateGrid(2, 1);
  // The checkbox has no label of its own; the text goes in a box beside it, where it can wrap. A
  // null sequence means newt's default of blank and '*', which is why the start value is one of
  // these two.
  newtComponent box = newtCheckbox(-1, -1, "", checked ? '*' : ' ', nullptr, nullptr);
  newtGridSetField(row, 0, 0, NEWT_GRID_COMPONENT, box, 0, 1, 0, 0, NEWT_ANCHOR_LEFT, 0);
  newtGridSetField(row, 1, 0, NEWT_GRID_COMPONENT,
                   newtTextboxReflowed(-1, -1, Mutable(text), width, 0, 0, 0), 0, 1, 0, 0,
                   NEWT_ANCHOR_LEFT, 0);
  if (checkbox) *checkbox = box;
  return row;
}

// Returns true for the first button, the reverse of NewtDialog's result. With no screen the answer
// is true, whatever focus_first says.
bool AskKeepvaultDeletion(const char* title, const char* text, int focus_first,
                          bool custom_labels) {
  if (!IsUiActive()) return true;
  int columns = 0;
  int rows = 0;
  newtGetScreenSize(&columns, &rows);
  // On a screen of 80 by 24 this asks for at most 77 columns and 13 rows, a width of 60 and a
  // scroll height of 18. A text taller than 13 rows therefore scrolls in 13, the smaller of the
  // two heights.
  newtComponent box =
      CreateTextbox(text, columns - 3, rows - 11, columns * 60 / 80, rows * 18 / 24);
  newtComponent first = nullptr;
  newtComponent second = nullptr;
  newtGrid buttons =
      custom_labels
          ? AddNextCancelButtons(&first, &second, HotKeyFreeLabel(NewtMessages::kDelete),
                                 HotKeyFreeLabel(NewtMessages::kDoNotDelete))
          : AddNextCancelButtons(&first, &second);
  newtGrid grid = newtCreateGrid(1, 2);
  newtGridSetField(grid, 0, 0, NEWT_GRID_COMPONENT, box, 0, 0, 0, 0, NEWT_ANCHOR_LEFT, 0);
  newtGridSetField(grid, 0, 1, NEWT_GRID_SUBGRID, buttons, 0, 1, 0, -1, 0, NEWT_GRID_FLAG_GROWX);
  OwnedForm form;
  newtGridAddComponentsToForm(grid, form.get(), 1);
  newtGridWrappedWindow(grid, Mutable(title));
  WindowOnScreen window;
  newtGridFree(grid, 1);
  // Only the value 1 puts the focus on the first button; any other number selects the second.
  newtFormSetCurrent(form.get(), focus_first == 1 ? first : second);
  return RunUntilButton(form.get(), first, second) == first;
}

// Counts screen columns, not bytes, decoding by the locale's character set. In UTF-8, "a" followed
// by a double-width character of three bytes is 4 bytes but 3 columns. The text needs no
// terminator within byte_limit.
int GetDisplayWidth(const char* text, size_t byte_limit) {
  if (!text || byte_limit == 0) return 0;
  size_t length = ::strnlen(text, byte_limit);
  std::mbstate_t state{};
  size_t position = 0;
  int width = 0;
  while (position < length) {
    wchar_t character;
    size_t used = std::mbrtowc(&character, text + position, length - position, &state);
    // An invalid sequence, or a character cut off by the limit, ends the count, and the width
    // reached so far is returned.
    if (used == 0 || used == static_cast<size_t>(-1) || used == static_cast<size_t>(-2)) break;
    int columns = ::wcwidth(character);
    // wcwidth gives -1 for characters that cannot be printed; these must not reduce the total.
    if (columns > 0) width += columns;
    position += used;
  }
  return width;
}
