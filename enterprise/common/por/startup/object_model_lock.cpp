// The object model's process-wide lock, made at start-up and destroyed at
// exit. A StaticMutex works in zeroed storage before its constructor runs,
// so it may live at namespace scope. Nothing takes it yet.
#include "core/common/static_mutex.h"

namespace {
Common::StaticMutex g_object_model_lock;
}  // namespace
