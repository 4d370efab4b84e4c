// The snapshot module in the running kernel: whether it is loaded, taking
// an old one out (ending the processes that hold its control device), and
// whether modprobe can find the installed one.
//
// The list of loaded modules is read from the file given, /proc/modules
// unless a caller (a test) names another in the same format:
//
//   voltrap26 45056 1 - Live 0xffffffffc0a1d000
#pragma once

#include <string>

inline constexpr char kLoadedModulesFile[] = "/proc/modules";

// Whether a module named exactly `name` is listed; its use count goes to
// `use_count` when it is. A file that cannot be read lists nothing; lines
// without a name, a size and a count are skipped.
bool IsModuleLoaded(const std::string& name, unsigned* use_count = nullptr,
                    const std::string& modules_file = kLoadedModulesFile);

// Takes the module out of the kernel, in up to five passes: a module that
// is not (or no longer) loaded is done (true); one still in use has the
// first process that holds /dev/voltctl (as lsof reports it) sent `signal`,
// and the result is false; otherwise /sbin/rmmod runs, and true when it
// exits with 0. False after the fifth failed rmmod, or when lsof is not
// there or does not start.
bool UnloadVolTrapModule(const std::string& name, int signal,
                         const std::string& modules_file = kLoadedModulesFile);

// Takes out whichever of "voltrap" and "voltrap26" is loaded: first
// asking its holders to end (SIGTERM), then forcing them (SIGKILL). Logs
// an error line when one stays loaded, and is false then.
bool UnloadOldVolTrapModules(const std::string& modules_file = kLoadedModulesFile);

// "depmod -a", then "modprobe -n" with "voltrap26" when `name` is exactly
// that and "voltrap" otherwise. True only when modprobe exits with 0; one
// that is missing, cannot start or is killed finds nothing, and is logged.
bool ProbeVolTrapModule(const std::string& name);
