// The newt functions the program calls, bound at run time. The library's
// own header gives the signatures; the library itself is never linked.
#include <newt.h>

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "core/newt_binding/bound_entry.h"
#include "core/newt_binding/form_wait.h"

// Entries made by this macro go straight to the library. newt.h declares the same C functions, so
// an entry whose parameter types differ from the header does not compile. The order of the names
// in the last list is not checked that way: two swapped ints would pass unnoticed.
NEWT_BINDING_ENTRY(int, newtInit, (void), ())
NEWT_BINDING_ENTRY(int, newtFinished, (void), ())
NEWT_BINDING_ENTRY(void, newtCls, (void), ())
NEWT_BINDING_ENTRY(int, newtCenteredWindow,
                   (unsigned int width, unsigned int height, const char* title),
                   (width, height, title))
NEWT_BINDING_ENTRY(char, newtCheckboxGetValue, (newtComponent co), (co))
NEWT_BINDING_ENTRY(void, newtPopWindow, (void), ())
NEWT_BINDING_ENTRY(void, newtRefresh, (void), ())
NEWT_BINDING_ENTRY(void, newtPushHelpLine, (const char* text), (text))
NEWT_BINDING_ENTRY(void, newtDrawRootText, (int col, int row, const char* text), (col, row, text))
NEWT_BINDING_ENTRY(newtComponent, newtButton, (int left, int top, const char* text),
                   (left, top, text))
NEWT_BINDING_ENTRY(newtComponent, newtCheckbox,
                   (int left, int top, const char* text, char defValue, const char* seq,
                    char* result),
                   (left, top, text, defValue, seq, result))
NEWT_BINDING_ENTRY(newtComponent, newtLabel, (int left, int top, const char* text),
                   (left, top, text))
NEWT_BINDING_ENTRY(void, newtLabelSetText, (newtComponent co, const char* text), (co, text))
NEWT_BINDING_ENTRY(newtComponent, newtVerticalScrollbar,
                   (int left, int top, int height, int normalColorset, int thumbColorset),
                   (left, top, height, normalColorset, thumbColorset))
NEWT_BINDING_ENTRY(newtComponent, newtTextboxReflowed,
                   (int left, int top, char* text, int width, int flexDown, int flexUp, int flags),
                   (left, top, text, width, flexDown, flexUp, flags))
NEWT_BINDING_ENTRY(newtComponent, newtTextbox, (int left, int top, int width, int height, int flags),
                   (left, top, width, height, flags))
NEWT_BINDING_ENTRY(void, newtTextboxSetText, (newtComponent co, const char* text), (co, text))
NEWT_BINDING_ENTRY(char*, newtReflowText,
                   (char* text, int width, int flexDown, int flexUp, int* actualWidth,
                    int* actualHeight),
                   (text, width, flexDown, flexUp, actualWidth, actualHeight))
NEWT_BINDING_ENTRY(newtComponent, newtForm, (newtComponent vertBar, void* helpTag, int flags),
                   (vertBar, helpTag, flags))
NEWT_BINDING_ENTRY(newtComponent, newtFormGetCurrent, (newtComponent co), (co))
NEWT_BINDING_ENTRY(void, newtFormSetBackground, (newtComponent co, int color), (co, color))
NEWT_BINDING_ENTRY(void, newtFormSetCurrent, (newtComponent co, newtComponent subco), (co, subco))
NEWT_BINDING_ENTRY(void, newtFormAddComponent, (newtComponent form, newtComponent co), (form, co))
NEWT_BINDING_ENTRY(void, newtFormSetHeight, (newtComponent co, int height), (co, height))
NEWT_BINDING_ENTRY(void, newtFormSetWidth, (newtComponent co, int width), (co, width))
// The two calls that wait for keys run the form through the wait of
// core/newt_binding/form_wait.h; newtRunForm is the library's own reading
// of newtFormRun's exit, done here so that its wait is that one too.
extern "C" void newtFormRun(newtComponent co, struct newtExitStruct* es) {
  // The guard's check may end the wait by throwing, so this call need not return. Its callers must
  // be ready to be unwound, and can rely on `es` only after a normal return.
  NewtBinding::RunForm(co, es);
}
// Null covers several endings at once. A caller that must tell a timer from a hot key or an error
// has to call newtFormRun and look at the reason itself.
extern "C" newtComponent newtRunForm(newtComponent form) {
  struct newtExitStruct exit = {};
  // Calls the entry above and not the library's function, so both ways of running a form share one
  // wait.
  newtFormRun(form, &exit);
  // `u` is a union and the reason says which member was set, so `co` is read for a component only
  // and `key` for a hot key only.
  switch (exit.reason) {
    case newtExitStruct::NEWT_EXIT_COMPONENT:
      return exit.u.co;
    case newtExitStruct::NEWT_EXIT_HOTKEY:
      // F12 ends every form as its "accept" key: the form itself.
      return exit.u.key == NEWT_KEY_F12 ? form : nullptr;
    default:
      // Other hot keys, timers, the caller's descriptors, the terminal's
      // error: no component ended the form.
      return nullptr;
  }
}
// Drawing does not wait, and newt keeps a form's hot keys itself and reports them from each brief
// run, so neither needs an account in the wait.
NEWT_BINDING_ENTRY(void, newtDrawForm, (newtComponent form), (form))
NEWT_BINDING_ENTRY(void, newtFormAddHotKey, (newtComponent co, int key), (co, key))
NEWT_BINDING_ENTRY(newtComponent, newtEntry,
                   (int left, int top, const char* initialValue, int width, const char** resultPtr,
                    int flags),
                   (left, top, initialValue, width, resultPtr, flags))
NEWT_BINDING_ENTRY(char*, newtEntryGetValue, (newtComponent co), (co))
NEWT_BINDING_ENTRY(newtComponent, newtScale, (int left, int top, int width, long long fullValue),
                   (left, top, width, fullValue))
NEWT_BINDING_ENTRY(void, newtScaleSet, (newtComponent co, unsigned long long amount), (co, amount))
// The wait keeps its own account of a form's timer and descriptors (newt's
// timer is the wait's brief one), and forgets the form when it goes.
extern "C" void newtFormDestroy(newtComponent form) {
  static std::atomic<void*> cache{nullptr};
  using Function = void (*)(newtComponent);
  // The account is keyed by the form's pointer. Once the library frees the form, a new one may get
  // the same address and would inherit the old timer and descriptors. Forgetting comes first,
  // while the pointer is still valid; a form without an account is no error.
  NewtBinding::ForgetForm(form);
  NewtBinding::BoundFunction<Function>(cache, "newtFormDestroy")(form);
}
extern "C" void newtFormSetTimer(newtComponent form, int millisecs) {
  // The library is not told, because the wait sets newt's timer to 1 ms before each brief run and
  // would overwrite the value. With 500 here, the wait goes on through those short timer exits and
  // returns one to the caller once 500 ms have passed. Zero or less turns the timer off.
  NewtBinding::SetFormTimer(form, millisecs);
}
extern "C" void newtFormWatchFd(newtComponent form, int fd, int fdFlags) {
  static std::atomic<void*> cache{nullptr};
  using Function = void (*)(newtComponent, int, int);
  // Both sides must know the descriptor. Without the wait's note, poll would sleep on while data
  // is there. Without the library's, poll would wake at once, the brief run would not report the
  // descriptor, and the loop would spin.
  NewtBinding::NoteWatchedFd(form, fd, fdFlags);
  NewtBinding::BoundFunction<Function>(cache, "newtFormWatchFd")(form, fd, fdFlags);
}
// Grids lay components out and do not wait for keys, so their entries pass straight through as
// well. In newtGridSetField `val` is an untyped pointer that newt reads according to `type`; the
// two go on unchecked and must fit each other.
NEWT_BINDING_ENTRY(newtGrid, newtCreateGrid, (int cols, int rows), (cols, rows))
NEWT_BINDING_ENTRY(void, newtGridSetField,
                   (newtGrid grid, int col, int row, enum newtGridElement type, void* val,
                    int padLeft, int padTop, int padRight, int padBottom, int anchor, int flags),
                   (grid, col, row, type, val, padLeft, padTop, padRight, padBottom, anchor, flags))
NEWT_BINDING_ENTRY(void, newtGridFree, (newtGrid grid, int recurse), (grid, recurse))
NEWT_BINDING_ENTRY(void, newtGridWrappedWindow, (newtGrid grid, char* title), (grid, title))
NEWT_BINDING_ENTRY(void, newtGridAddComponentsToForm,
                   (newtGrid grid, newtComponent form, int recurse), (grid, form, recurse))
NEWT_BINDING_ENTRY(void, newtGetScreenSize, (int* cols, int* rows), (cols, rows))
NEWT_BINDING_ENTRY(void, newtCheckboxSetFlags,
                   (newtComponent co, int flags, enum newtFlagsSense sense), (co, flags, sense))

// The three variadic functions. A C function cannot hand its "..." on, so
// the entries collect the arguments and call the real function with them.

namespace {

// Lists longer than this are cut: the program's dialogs use far fewer.
constexpr int kMaxListPairs = 10;

struct ListPair {
  void* first;
  void* second;
};

}  // namespace

extern "C" newtGrid newtGridHCloseStacked(enum newtGridElement type1, void* what1, ...) {
  static std::atomic<void*> cache{nullptr};
  using Function = newtGrid (*)(enum newtGridElement, void*, ...);
  // The pointer type keeps its "...", because a variadic function must be called through a
  // variadic type: the calling convention can differ from that of a fixed list.
  Function real = NewtBinding::BoundFunction<Function>(cache, "newtGridHCloseStacked");
  // (type, what) pairs up to NEWT_GRID_EMPTY.
  enum newtGridElement types[kMaxListPairs] = {};
  void* whats[kMaxListPairs] = {};
  int count = 0;
  // An empty first type is the whole list. Nothing need follow it, so the variable arguments are
  // not touched.
  if (type1 != NEWT_GRID_EMPTY) {
    types[count] = type1;
    whats[count++] = what1;
    va_list args;
    va_start(args, what1);
    // The count is tested before anything is read. With twelve pairs the first ten are taken, and
    // the last two and the end marker stay unread.
    while (count < kMaxListPairs) {
      // An enum passed through "..." is promoted, so it is read as an int and cast back. The type
      // is read and tested before its pointer, as the end marker has no pointer after it.
      enum newtGridElement type = static_cast<enum newtGridElement>(va_arg(args, int));
      if (type == NEWT_GRID_EMPTY) break;
      types[count] = type;
      whats[count++] = va_arg(args, void*);
    }
    va_end(args);
  }
  const auto E = NEWT_GRID_EMPTY;
  auto t = [&](int i) { return types[i]; };
  auto w = [&](int i) { return whats[i]; };
  // The number of arguments in a call is fixed when it is compiled, so each length has its own
  // case. Two pairs give count 2 and the call t(0), w(0), t(1), w(1), E. Raising kMaxListPairs
  // needs new cases too, or the default would still pass ten pairs.
  switch (count) {
    // The second parameter is a named one and must be given even for an empty list.
    case 0: return real(E, nullptr);
    case 1: return real(t(0), w(0), E);
    case 2: return real(t(0), w(0), t(1), w(1), E);
    case 3: return real(t(0), w(0), t(1), w(1), t(2), w(2), E);
    case 4: return real(t(0), w(0), t(1), w(1), t(2), w(2), t(3), w(3), E);
    case 5: return real(t(0), w(0), t(1), w(1), t(2), w(2), t(3), w(3), t(4), w(4), E);
    case 6:
      return real(t(0), w(0), t(1), w(1), t(2), w(2), t(3), w(3), t(4), w(4), t(5), w(5), E);
    case 7:
      return real(t(0), w(0), t(1), w(1), t(2), w(2), t(3), w(3), t(4), w(4), t(5), w(5), t(6),
                  w(6), E);
    case 8:
      return real(t(0), w(0), t(1), w(1), t(2), w(2), t(3), w(3), t(4), w(4), t(5), w(5), t(6),
                  w(6), t(7), w(7), E);
    case 9:
      return real(t(0), w(0), t(1), w(1), t(2), w(2), t(3), w(3), t(4), w(4), t(5), w(5), t(6),
                  w(6), t(7), w(7), t(8), w(8), E);
    // Ten pairs: the loop above lets the count go no higher.
    default:
      return real(t(0), w(0), t(1), w(1), t(2), w(2), t(3), w(3), t(4), w(4), t(5), w(5), t(6),
                  w(6), t(7), w(7), t(8), w(8), t(9), w(9), E);
  }
}

extern "C" newtGrid newtButtonBar(char* button1, newtComponent* b1comp, ...) {
  static std::atomic<void*> cache{nullptr};
  using Function = newtGrid (*)(char*, newtComponent*, ...);
  Function real = NewtBinding::BoundFunction<Function>(cache, "newtButtonBar");
  // (text, component slot) pairs up to a null text.
  char* texts[kMaxListPairs] = {};
  newtComponent* slots[kMaxListPairs] = {};
  int count = 0;
  // A null first text means no buttons, and then no further argument is read.
  if (button1) {
    texts[count] = button1;
    // The slot is the address where the library stores the new button's component. It is passed on
    // as it is, so the result lands directly in the caller's variable.
    slots[count++] = b1comp;
    va_list args;
    va_start(args, b1comp);
    while (count < kMaxListPairs) {
      // The text comes first and is tested before a slot is read, since the closing null has no
      // slot after it.
      char* text = va_arg(args, char*);
      if (!text) break;
      texts[count] = text;
      slots[count++] = va_arg(args, newtComponent*);
    }
    va_end(args);
  }
  // A typed null, so the end marker goes through "..." as a full-width char pointer, which is how
  // the library reads it. A plain 0 would go as an int.
  char* const N = nullptr;
  auto t = [&](int i) { return texts[i]; };
  auto s = [&](int i) { return slots[i]; };
  // One case for each length, as in newtGridHCloseStacked, and bound to kMaxListPairs in the same
  // way.
  switch (count) {
    case 0: return real(N, nullptr);
    case 1: return real(t(0), s(0), N);
    case 2: return real(t(0), s(0), t(1), s(1), N);
    case 3: return real(t(0), s(0), t(1), s(1), t(2), s(2), N);
    case 4: return real(t(0), s(0), t(1), s(1), t(2), s(2), t(3), s(3), N);
    case 5: return real(t(0), s(0), t(1), s(1), t(2), s(2), t(3), s(3), t(4), s(4), N);
    case 6:
      return real(t(0), s(0), t(1), s(1), t(2), s(2), t(3), s(3), t(4), s(4), t(5), s(5), N);
    case 7:
      return real(t(0), s(0), t(1), s(1), t(2), s(2), t(3), s(3), t(4), s(4), t(5), s(5), t(6),
                  s(6), N);
    case 8:
      return real(t(0), s(0), t(1), s(1), t(2), s(2), t(3), s(3), t(4), s(4), t(5), s(5), t(6),
                  s(6), t(7), s(7), N);
    case 9:
      return real(t(0), s(0), t(1), s(1), t(2), s(2), t(3), s(3), t(4), s(4), t(5), s(5), t(6),
                  s(6), t(7), s(7), t(8), s(8), N);
    default:
      return real(t(0), s(0), t(1), s(1), t(2), s(2), t(3), s(3), t(4), s(4), t(5), s(5), t(6),
                  s(6), t(7), s(7), t(8), s(8), t(9), s(9), N);
  }
}

extern "C" void newtWinMessage(char* title, char* buttonText, char* text, ...) {
  static std::atomic<void*> cache{nullptr};
  using Function = void (*)(char*, char*, char*, ...);
  Function real = NewtBinding::BoundFunction<Function>(cache, "newtWinMessage");
  // The message is formatted here and handed on as a plain "%s" argument,
  // so nothing in it is read as a format a second time.
  va_list args;
  va_start(args, text);
  // Formatting uses up a va_list and the text is formatted twice, so the measuring pass works on a
  // copy and leaves `args` for the real one.
  va_list copy;
  va_copy(copy, args);
  // With no buffer, vsnprintf only returns the length, without the closing null. "Disk %d" with 7
  // gives 6, so the buffer below gets 7 bytes.
  int length = std::vsnprintf(nullptr, 0, text, copy);
  va_end(copy);
  // A length of 0 or a negative one, which reports a formatting error, gives a single null byte:
  // the window then shows an empty message.
  std::vector<char> message(length > 0 ? static_cast<size_t>(length) + 1 : 1, '\0');
  if (length > 0) std::vsnprintf(message.data(), message.size(), text, args);
  va_end(args);
  // An array and not a literal, because the library's parameter is a pointer to non-const char.
  char format[] = "%s";
  // `message` is freed when this function returns, so its text is there for the length of the
  // library's call and no longer.
  real(title, buttonText, format, message.data());
}
