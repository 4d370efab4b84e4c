/*
 * Turns numbers, times and UTF-16 text into narrow strings and builds log file names with a new
 * GUID in each. MakeLogFileName takes the time from CurrentClock, so a clock installed for testing
 * shows up in the name, and leaves the rest to MakeLogFileNameAt.
 */
#include "schedule/linux/lib/sched_text.h"

#include <time.h>

#include <cstdio>

#include "core/common/guid.h"

namespace Scheduler {

std::string UnsignedToString(uint32_t value) { return std::to_string(value); }

std::string IntToString(int32_t value) { return std::to_string(value); }

// tm_mon counts from 0, hence the added 1; tm_wday is 0 on Sunday. Numbers are not padded, so five
// past nine reads 9:5.
std::string TimeToLogString(const SchedulerTime& time) {
  const struct tm& f = time.Fields();
  char text[64];
  std::snprintf(text, sizeof text, "%u:%u %u:%u Wday=%u", static_cast<unsigned>(f.tm_mon + 1),
                static_cast<unsigned>(f.tm_mday), static_cast<unsigned>(f.tm_hour),
                static_cast<unsigned>(f.tm_min), static_cast<unsigned>(f.tm_wday));
  return text;
}

std::string NarrowCopy(const char16_t* units, size_t count) {
  std::string out;
  out.reserve(count);
  for (size_t i = 0; i < count; ++i) out.push_back(static_cast<char>(units[i] & 0xFF));
  return out;
}

std::optional<std::string> MakeLogFileNameAt(std::chrono::system_clock::time_point when, const std::string& prefix,
                                             const char* name) {
  // The GUID is what keeps two processes apart within one millisecond:
  // without one there is no name.
  Common::Guid guid{};
  if (!Common::GenerateGuid(&guid)) return std::nullopt;
  using namespace std::chrono;
  auto since = when.time_since_epoch();
  // Seconds round down so that times before 1970 match the corrected milliseconds: -1500 ms gives
  // second -2 and -500 + 1000 = 500 ms.
  time_t seconds = static_cast<time_t>(floor<std::chrono::seconds>(since).count());
  int millis = static_cast<int>(duration_cast<milliseconds>(since).count() % 1000);
  if (millis < 0) millis += 1000;
  struct tm utc {};
  ::gmtime_r(&seconds, &utc);
  char stamp[64];
  // Padded fields, largest first, make the names sort by time.
  std::snprintf(stamp, sizeof stamp, "%04d.%02d.%02d-%02d.%02d.%02d.%03d-", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, millis);
  std::string out = stamp;
  if (!prefix.empty()) out += prefix + "-";
  out += Common::GuidToString(guid);
  if (name) out += name;
  out += ".log";
  return out;
}

std::optional<std::string> MakeLogFileName(const std::string& prefix, const char* name) {
  return MakeLogFileNameAt(CurrentClock(), prefix, name);
}

}  // namespace Scheduler
