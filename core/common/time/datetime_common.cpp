// The operations of DatetimeLx that are built on its field access and
// conversions alone.
#include "core/common/safe_assert.h"
#include "core/common/time/datetime_lx.h"
#include "core/common/time/time_checks.h"

namespace TimeChecks {

void Failed(const char* expression, const char* file, int line) {
  (void)Common::SafeAssertFailed(expression, file, line);
}

}  // namespace TimeChecks

// Converts to local time first, so a UTC point late in the evening can yield the next local day;
// Set then normalises the midnight fields.
DatetimeLx DatetimeLx::GetDate() const {
  TimeChecks::Check(IsValid(), "IsValid()", "core/common/time/datetime_common", 69);
  DatetimeLx local = ToLocal();
  DatetimeLx result(kLocal);
  result.Set(kLocal, local.GetYear(), local.GetMonth(), local.GetDay(), 0, 0, 0, 0);
  return result;
}

int DatetimeLx::Compare(const DatetimeLx& other) const {
  if (!IsValid() || !other.IsValid()) return 1;
  // The other side takes this side's kind, so the recursion goes one level deep; a failed
  // conversion returns an invalid point and ends in 1.
  if (IsUtc() != other.IsUtc()) return Compare(IsUtc() ? other.ToUtc() : other.ToLocal());
  // Differences are weighed in milliseconds: 10 s 900 ms against 11 s 100 ms gives -1000 + 800 =
  // -200, so -1.
  int64_t d = (static_cast<int64_t>(time_) - static_cast<int64_t>(other.time_)) * 1000 +
              (milliseconds_ - other.milliseconds_);
  return d > 0 ? 1 : (d < 0 ? -1 : 0);
}
