// For test programs that show the installer's windows: binds newt the way
// tbsetup does (the system's copy), opens the full screen and marks the
// interface active; CloseFullScreen undoes both.
#pragma once

#include <newt.h>

#include "core/newt_binding/text_ui_loader.h"
#include "linux_install/ui_state/ui_state.h"

namespace TestSupport {

inline void OpenFullScreen() {
  NewtBinding::LoadTextUiLibraryPair(NewtBinding::kNewtSonames, "/nonexistent/libnewt.so",
                                     "/nonexistent/libslang.so", true);
  newtInit();
  newtCls();
  SetUiActive(true);
}

inline void CloseFullScreen() {
  SetUiActive(false);
  newtFinished();
}

}  // namespace TestSupport
