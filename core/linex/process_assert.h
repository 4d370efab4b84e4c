// Safe assertions of the process helpers: the check is reported with its
// expression, module and line, and the caller carries on with its fallback.
#pragma once

#include <cstdio>

namespace LinuxEx {

// TODO(assert): forward to SafeAssertFailed once the assertion facility is in.
inline void ReportProcessAssertion(const char* expression, const char* module, int line) {
  std::fprintf(stderr, "Assertion failed: %s, file %s, line %d\n", expression, module, line);
}

}  // namespace LinuxEx

#define LINEX_ASSERT(module, condition)                                       \
  do {                                                                        \
    if (!(condition)) ::LinuxEx::ReportProcessAssertion(#condition, module, __LINE__); \
  } while (0)
