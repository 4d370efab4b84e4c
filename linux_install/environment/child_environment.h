// What the installer hands down to every program it runs as root. The
// caller's environment is outside input: a PATH entry that another user can
// write (or an empty or relative one, which means the current directory)
// would let that user choose what root runs, and the loader variables would
// load that user's code into each child. Both are settled once, at start,
// for the whole process, so that every way of starting a child inherits the
// result.
#pragma once

#include <string>

// The directories of `path` (a PATH value; null when unset) that only root
// can change: absolute, existing directories owned by root and not writable
// by group or others, in their order; then /usr/sbin, /usr/bin, /sbin and
// /bin, each unless it is there already.
std::string TrustedSearchPath(const char* path);

// Sets PATH to TrustedSearchPath of the current one and removes
// LD_PRELOAD, LD_LIBRARY_PATH and LD_AUDIT from the environment: the
// process itself is already loaded (its private libraries are opened by
// absolute path), so only its children would see them.
void SettleChildEnvironment();
