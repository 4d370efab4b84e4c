// Byte sizes for the TextFormat engine. The unit names are the catalogue's,
// shared with the Processor size format: read at the first use of either.
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "core/common/safe_assert.h"
#include "processor/format/size_format.h"
#include "text_format/value_formatters.h"

namespace TextFormat {

namespace {

constexpr const char* kModule = "text_format/size_format";

// A bad unit is reported and the callers fall back to a size of 1 and an empty name.
bool ValidUnit(int unit) {
  if (unit >= 0 && unit < SU_SIZE) return true;
  (void)Common::SafeAssertFailed("unit < SU_SIZE", kModule, 47);
  return false;
}

class SizeFormatImpl final : public SizeFormat {
 public:
  SizeFormatImpl() : number_(CreateNumberFormat()) {
    double size = 1;
    // Unit u is 1024 to the power u, but the step to the next unit comes above 999, which keeps
    // four-digit counts out until the last unit. 1000 bytes therefore show as 0.977 of unit 1.
    for (int u = 0; u < SU_SIZE; ++u) {
      sizes_[u] = size;
      thresholds_[u] = 999 * size;
      size *= 1024;
    }
  }

  double GetUnitSize(int unit) override { return ValidUnit(unit) ? sizes_[unit] : 1; }

  const char16_t* GetUnitName(int unit) override {
    if (!ValidUnit(unit)) return u"";
    return Processor::SizeUnitName(unit);
  }

  int GetAutoUnit(double value) override {
    int unit = 0;
    while (unit < SU_SIZE - 1 && value > thresholds_[unit]) ++unit;
    return unit;
  }

  // The decimals shrink as the integer part grows, for about four significant digits.
  int GetMaxDecimals(double value) override { return value >= 1000 ? 0 : value >= 100 ? 1 : value >= 10 ? 2 : 3; }

  U16String Format(double value) override { return FormatInUnit(value, GetAutoUnit(value)); }

  U16String FormatInUnit(double value, int unit) override {
    // The decimals follow from the value as counted in the unit, not from the byte count.
    return Format(value, unit, GetMaxDecimals(value / GetUnitSize(unit)));
  }

  U16String FormatWithDecimals(double value, int decimals) override {
    return Format(value, GetAutoUnit(value), decimals);
  }

  U16String Format(double value, int unit, int decimals) override {
    const double size = GetUnitSize(unit);
    // The limit is set before each format because number_ still holds the one from the previous
    // call.
    number_->SetMaxFractionDigits(decimals);
    return number_->Format(value / size) + GetUnitName(unit);
  }

  int Parse(const U16String& text, double& value) override {
    double number = 0;
    const int end = number_->Parse(text, number);
    if (end == 0) {
      value = 0;
      return 0;
    }
    icu::UnicodeString upper(text.data(), static_cast<int32_t>(text.size()));
    // The root locale keeps the upper-case mapping independent of the user's language, such as
    // Turkish with its dotted I.
    upper.toUpper(icu::Locale::getRoot());
    int32_t position = end;
    while (position < upper.length() && upper.charAt(position) == u' ') ++position;
    for (int u = 0; u < SU_SIZE; ++u) {
      const icu::UnicodeString& name = Processor::SizeUnitUpper(u);
      // An empty name would match anywhere, so it is skipped. If unit 1 is named "KB", "5 kb"
      // gives 5120 and the answer 4.
      if (!name.isEmpty() && upper.compare(position, name.length(), name) == 0) {
        value = number * sizes_[u];
        return position + name.length();
      }
    }
    // With no known unit the number stands as bytes, and the spaces after it do not count as read.
    value = number;
    return end;
  }

  int Parse(const U16String& text, double& value, int unit) override {
    double number = 0;
    const int end = number_->Parse(text, number);
    value = end == 0 ? 0 : number * GetUnitSize(unit);
    return end;
  }

 private:
  std::unique_ptr<NumberFormat> number_;
  double sizes_[SU_SIZE];
  double thresholds_[SU_SIZE];
};

}  // namespace

SizeFormat::~SizeFormat() = default;

std::unique_ptr<SizeFormat> CreateSizeFormat() { return std::make_unique<SizeFormatImpl>(); }

}  // namespace TextFormat
