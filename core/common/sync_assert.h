// Reports a broken invariant of the synchronisation primitives through the
// safe-assertion facility; the caller carries on afterwards.
#pragma once

namespace Common {

// TODO(assert): forward to SafeAssertFailed once the assertion facility is in.
inline void ReportSyncAssertion(const char* expression, const char* file, int line) {
  (void)expression;
  (void)file;
  (void)line;
}

}  // namespace Common
