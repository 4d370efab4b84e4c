// Test program: binds newt the way the installer does and shows one window
// with a label and a bar of two buttons laid out by a grid. When "Close" is
// pressed it shows a message box whose text is built from a format; when
// that is dismissed it writes "pressed" to the file named by its first
// argument.
//   newt_window_demo RESULT_FILE [PRIVATE_NEWT PRIVATE_SLANG]
#include <newt.h>

#include <cstdio>
#include <cstdlib>

#include "core/safe_close/safe_close.h"

#include "core/newt_binding/text_ui_loader.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const char* private_newt = argc > 3 ? argv[2] : "/nonexistent/libnewt.so";
  const char* private_slang = argc > 3 ? argv[3] : "/nonexistent/libslang.so";
  NewtBinding::LoadTextUiLibraryPair(NewtBinding::kNewtSonames, private_newt, private_slang,
                                     true);
  newtInit();
  newtCls();
  newtDrawRootText(0, 0, "Binding test root text");
  newtPushHelpLine("Press Enter to close");
  char close_text[] = "Close";
  char cancel_text[] = "Cancel";
  newtComponent close_button = nullptr;
  newtComponent cancel_button = nullptr;
  newtGrid buttons =
      newtButtonBar(close_text, &close_button, cancel_text, &cancel_button, nullptr);
  newtComponent label = newtLabel(-1, -1, "Hello from the bound newt");
  newtGrid grid = newtGridHCloseStacked(NEWT_GRID_COMPONENT, label, NEWT_GRID_SUBGRID, buttons,
                                        NEWT_GRID_EMPTY);
  char title[] = "Binding test";
  newtGridWrappedWindow(grid, title);
  newtComponent form = newtForm(nullptr, nullptr, 0);
  newtGridAddComponentsToForm(grid, form, 1);
  newtComponent pressed = newtRunForm(form);
  newtFormDestroy(form);
  newtGridFree(grid, 1);
  newtPopWindow();
  if (pressed == close_button) {
    char message_title[] = "Done";
    char ok[] = "Ok";
    // The formatted text holds a "%" that must not be read as a format
    // again.
    char format[] = "Saved %d%% of %s";
    newtWinMessage(message_title, ok, format, 100, "the disk");
  }
  newtFinished();
  if (pressed == close_button) {
    if (FILE* f = std::fopen(argv[1], "w")) {
      std::fputs("pressed\n", f);
      SafeFclose(f);
    }
  }
  return 0;
}
