// Test program: binds newt the way the installer does and shows one window
// with a label and a button; when the button is pressed it writes "pressed"
// to the file named by its first argument.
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
  newtCenteredWindow(40, 8, "Binding test");
  newtComponent label = newtLabel(2, 1, "Hello from the bound newt");
  newtComponent button = newtButton(14, 3, "Close");
  newtComponent form = newtForm(nullptr, nullptr, 0);
  newtFormAddComponent(form, label);
  newtFormAddComponent(form, button);
  newtComponent pressed = newtRunForm(form);
  newtFormDestroy(form);
  newtPopWindow();
  newtFinished();
  if (pressed == button) {
    if (FILE* f = std::fopen(argv[1], "w")) {
      std::fputs("pressed\n", f);
      SafeFclose(f);
    }
  }
  return 0;
}
