// Safe assertions of the XML readers and writers: the broken invariant is
// reported with its expression, module and line, and the caller carries on.
#pragma once

#include "core/common/safe_assert.h"

inline void ReportXmlAssertion(const char* expression, const char* module, int line) {
  (void)Common::SafeAssertFailed(expression, module, line);
}
