#include "text_format/number_text.h"
#include "text_format/value_formatters.h"

namespace TextFormat {

namespace {

// Hours as they come; minutes and seconds in two digits and milliseconds
// in three, so that 1:02:03.004 cannot be read as another span.
class TimeSpanFormatImpl final : public TimeSpanFormat {
 public:
  U16String Format(uint64_t milliseconds, bool with_milliseconds) override {
    U16String text = UInt64ToText(milliseconds / 3600000);
    text.push_back(u':');
    Append(text, milliseconds % 3600000 / 60000, 2);
    text.push_back(u':');
    Append(text, milliseconds % 60000 / 1000, 2);
    if (with_milliseconds) {
      text.push_back(u'.');
      Append(text, milliseconds % 1000, 3);
    }
    return text;
  }

 private:
  static void Append(U16String& text, uint64_t value, size_t digits) {
    const U16String number = UInt64ToText(value);
    if (number.size() < digits) text.append(digits - number.size(), u'0');
    text.append(number);
  }
};

}  // namespace

TimeSpanFormat::~TimeSpanFormat() = default;

std::unique_ptr<TimeSpanFormat> CreateTimeSpanFormat() { return std::make_unique<TimeSpanFormatImpl>(); }

}  // namespace TextFormat
