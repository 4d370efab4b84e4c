#include "linux_install/ui_state/ui_state.h"

#include <atomic>

namespace {
// The registration client's polling thread reads it while the main thread
// runs a dialog.
std::atomic<bool> g_ui_active{false};
}  // namespace

void SetUiActive(bool active) { g_ui_active.store(active, std::memory_order_relaxed); }

bool IsUiActive() { return g_ui_active.load(std::memory_order_relaxed); }
