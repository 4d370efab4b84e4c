// Seams of the passwd cache for tests: the clock and the system look-up.
#pragma once

#include <ctime>
#include <cstdint>

#include "core/linex/linux_misc.h"

namespace LinuxEx::Internal {

using PasswdClock = time_t (*)();
using PasswdLookup = bool (*)(uint32_t user_id, PasswdEntry& entry);

// Null restores the real clock or look-up.
void SetPasswdCacheHooks(PasswdClock clock, PasswdLookup lookup);
// Forgets every cached passwd entry.
void ClearPasswdCache();
// The look-up the cache uses when no hook is set (getpwuid_r).
bool LookUpPasswdEntry(uint32_t user_id, PasswdEntry& entry);

}  // namespace LinuxEx::Internal
