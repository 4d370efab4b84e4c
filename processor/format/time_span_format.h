// Durations in milliseconds as hours, minutes, seconds and, on request,
// milliseconds: "01:02:05", "01:02:05.004", "100:00:00".
#pragma once

#include <cstdint>
#include <memory>

#include "processor/string.h"

namespace Processor {

class TimeSpanFormat {
 public:
  virtual ~TimeSpanFormat();
  // Replaces `destination` with the text; answers its length. Hours take
  // at least two digits and as many more as they need.
  virtual int32_t Format(String& destination, uint64_t milliseconds, bool with_milliseconds) const = 0;
};

std::unique_ptr<TimeSpanFormat> CreateTimeSpanFormat();

}  // namespace Processor
