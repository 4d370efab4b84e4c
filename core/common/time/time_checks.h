// The consistency checks of the time module: a failed check is reported
// and the caller goes on with the stored value.
#pragma once

namespace TimeChecks {

void Failed(const char* expression, const char* file, int line);

inline void Check(bool ok, const char* expression, const char* file, int line) {
  if (!ok) Failed(expression, file, line);
}

}  // namespace TimeChecks
