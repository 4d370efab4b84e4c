/*
 * Turns a millisecond count into zero-padded clock text, splitting it by division and remainder
 * and printing each part in base ten through one shared helper.
 */
#include "processor/format/time_span_format.h"

#include "processor/format/number_format.h"

namespace Processor {

namespace {

class TimeSpanFormatImpl final : public TimeSpanFormat {
 public:
  int32_t Format(String& destination, uint64_t milliseconds, bool with_milliseconds) const override {
    destination.remove();
    // 3725004 gives 1 hour, 125004 / 60000 = 2 minutes, 5004 / 1000 = 5 seconds and 4 left over.
    // Hours are not reduced to days, so 360000000 gives 100.
    const uint64_t hours = milliseconds / 3600000;
    const uint64_t minutes = milliseconds % 3600000 / 60000;
    const uint64_t seconds = milliseconds % 60000 / 1000;
    const uint64_t fraction = milliseconds % 1000;
    Append(destination, hours, 2);
    destination.append(u':');
    Append(destination, minutes, 2);
    destination.append(u':');
    Append(destination, seconds, 2);
    if (with_milliseconds) {
      destination.append(u'.');
      Append(destination, fraction, 3);
    }
    return destination.length();
  }

 private:
  static void Append(String& destination, uint64_t value, int32_t digits) {
    static const NumberFormatHEX kDecimal(10);
    // The largest uint64_t comes to 5124095576030 hours, 13 digits, so 24 units are enough.
    char16_t buffer[24];
    const int32_t count = kDecimal.FormatUnsigned(buffer, 24, value, digits);
    destination.append(buffer, 0, count);
  }
};

}  // namespace

TimeSpanFormat::~TimeSpanFormat() = default;

std::unique_ptr<TimeSpanFormat> CreateTimeSpanFormat() { return std::make_unique<TimeSpanFormatImpl>(); }

}  // namespace Processor
