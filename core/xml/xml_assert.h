// Safe assertions of the XML readers and writers: the broken invariant is
// reported with its expression, module and line, and the caller carries on.
#pragma once

#include <cstdio>

// TODO(assert): forward to SafeAssertFailed once the assertion facility is in.
inline void ReportXmlAssertion(const char* expression, const char* module, int line) {
  std::fprintf(stderr, "Assertion failed: %s, file %s, line %d\n", expression, module, line);
}
