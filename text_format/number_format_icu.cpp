/*
 * Formats and parses numbers by the rules of ICU's default locale, through one formatter made in
 * the constructor. If that creation fails, the pointer stays null and the methods answer with
 * empty text or 0. The fraction limit is state of the shared formatter and stays in force for
 * later calls.
 */
#include <unicode/fmtable.h>
#include <unicode/numfmt.h>

#include "core/common/safe_assert.h"
#include "text_format/number_text.h"
#include "text_format/value_formatters.h"

namespace TextFormat {

namespace {

constexpr const char* kModule = "text_format/number_format_icu";

// The length is passed along because getBuffer does not promise a terminator.
U16String ToU16(const icu::UnicodeString& text) {
  return U16String(text.getBuffer(), static_cast<size_t>(text.length()));
}

}  // namespace

NumberFormat::~NumberFormat() = default;

NumberFormatIcu::NumberFormatIcu() {
  UErrorCode status = U_ZERO_ERROR;
  IcuNumberFormat.reset(icu::NumberFormat::createInstance(status));
  if (U_FAILURE(status)) (void)Common::SafeAssertFailed("U_SUCCESS(status)", kModule, 31);
  if (IcuNumberFormat == nullptr) (void)Common::SafeAssertFailed("IcuNumberFormat.get()", kModule, 32);
}

NumberFormatIcu::~NumberFormatIcu() = default;

U16String NumberFormatIcu::Format(double value) {
  if (IcuNumberFormat == nullptr) return U16String();
  icu::UnicodeString text;
  IcuNumberFormat->format(value, text);
  return ToU16(text);
}

U16String NumberFormatIcu::Format(int64_t value) {
  if (IcuNumberFormat == nullptr) return U16String();
  icu::UnicodeString text;
  IcuNumberFormat->format(value, text);
  return ToU16(text);
}

U16String NumberFormatIcu::Format(uint64_t value) {
  // ICU's integer overload is signed. Values from 2^63 up are written as plain digits instead,
  // without the locale's grouping.
  if (value < (uint64_t{1} << 63)) return Format(static_cast<int64_t>(value));
  (void)Common::SafeAssertFailed("false", kModule, 58);
  return UInt64ToText(value);
}

int NumberFormatIcu::Parse(const U16String& text, double& value) {
  if (IcuNumberFormat == nullptr) return 0;
  // This constructor makes a read-only alias of the caller's text without copying it; false says
  // that no terminator is promised.
  const icu::UnicodeString source(false, text.data(), static_cast<int32_t>(text.size()));
  icu::Formattable result;
  icu::ParsePosition position(0);
  IcuNumberFormat->parse(source, result, position);
  // An unmoved position means that no number was found, and `value` keeps what it held.
  if (position.getIndex() == 0) return 0;
  switch (result.getType()) {
    case icu::Formattable::kDouble:
      value = result.getDouble();
      break;
    case icu::Formattable::kLong:
      value = result.getLong();
      break;
    case icu::Formattable::kInt64:
      value = static_cast<double>(result.getInt64());
      break;
    default:
      (void)Common::SafeAssertFailed("false", kModule, 83);
      break;
  }
  // The answer is the number of units read, so a caller can go on with what follows: "12 KB" gives
  // 2.
  return position.getIndex();
}

void NumberFormatIcu::SetMaxFractionDigits(int count) {
  if (IcuNumberFormat != nullptr) IcuNumberFormat->setMaximumFractionDigits(count);
}

std::unique_ptr<NumberFormat> CreateNumberFormat() { return std::make_unique<NumberFormatIcu>(); }

}  // namespace TextFormat
