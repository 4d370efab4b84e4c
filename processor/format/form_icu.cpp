// Numbers through ICU's number formats of the default locale or a pattern.
#include <unicode/decimfmt.h>
#include <unicode/fmtable.h>
#include <unicode/numfmt.h>

#include <algorithm>
#include <cstring>

#include "core/common/safe_assert.h"
#include "processor/format/number_format.h"

namespace Processor {

namespace {

// Room for a sign and 32 digits, which also caps the zero padding of negative values.
constexpr int32_t kPlainCapacity = 33;

// Values of these two types bypass ICU: they get plain digits without grouping, and the buffer
// form below treats them differently as well.
bool IsPlainInteger(int32_t tag) { return tag == Variant::TLong64 || tag == Variant::TULong64; }

}  // namespace

// The full length is returned even when the text is cut, so a caller can detect the cut by
// comparing it with the capacity: "12345" with capacity 3 copies "123" and answers 5. A null
// buffer or a capacity of 0 merely asks for the length. The terminator is written when there is
// room left for it, so an exact fit has none.
int32_t CopyToBuffer(const icu::UnicodeString& text, char16_t* buffer, int32_t capacity, bool terminate) {
  const int32_t length = text.length();
  if (capacity <= 0 || buffer == nullptr) return length;
  const int32_t copied = std::min(length, capacity);
  if (copied > 0) std::memcpy(buffer, text.getBuffer(), sizeof(char16_t) * static_cast<size_t>(copied));
  if (terminate && copied < capacity) buffer[copied] = 0;
  return length;
}

int32_t FormatPlainInteger(String& destination, const Variant& value, int32_t min_digits) {
  static const NumberFormatHEX kDecimal(10);
  if (value.GetType() == Variant::TLong64 && value.GetLong64() < 0) {
    // The plain format writes magnitudes; a signed value keeps its sign.
    char16_t buffer[kPlainCapacity];
    buffer[0] = u'-';
    // Negating as unsigned is defined for the smallest value as well, giving 9223372036854775808,
    // where signed negation would overflow.
    const uint64_t magnitude = 0 - static_cast<uint64_t>(value.GetLong64());
    // The padding counts digits without the sign: -5 with min_digits 3 becomes "-005", and 4 is
    // returned.
    const int32_t digits = kDecimal.FormatUnsigned(buffer + 1, kPlainCapacity - 1, magnitude, min_digits);
    destination.setTo(buffer, digits + 1);
    return digits + 1;
  }
  return kDecimal.Format(destination, value, min_digits);
}

NumberFormatICU::NumberFormatICU() {
  UErrorCode status = U_ZERO_ERROR;
  format_.reset(icu::NumberFormat::createInstance(status));
  // A null format_ is the failed state: Parse and the ICU route of Format then answer 0, while
  // 64-bit integers still format because they do not need it.
  if (U_FAILURE(status)) format_.reset();
}

NumberFormatICU::NumberFormatICU(const icu::UnicodeString& pattern) {
  UErrorCode status = U_ZERO_ERROR;
  // The pattern fixes the layout, while the separators and digits still come from the default
  // locale.
  auto format = std::make_unique<icu::DecimalFormat>(pattern, status);
  if (U_SUCCESS(status)) format_ = std::move(format);
}

NumberFormatICU::~NumberFormatICU() = default;

// Replaces the destination. `min_digits` takes effect for 64-bit integers alone; on the ICU route
// the format decides the digits.
int32_t NumberFormatICU::Format(String& destination, const Variant& value, int32_t min_digits) const {
  destination.remove();
  const int32_t tag = value.GetType();
  if (IsPlainInteger(tag)) return FormatPlainInteger(destination, value, min_digits);
  icu::Formattable number;
  switch (tag) {
    case Variant::TDate:
      number = icu::Formattable(value.GetDate(), icu::Formattable::kIsDate);
      break;
    case Variant::TDouble:
      number = icu::Formattable(value.GetDouble());
      break;
    case Variant::TLong:
      number = icu::Formattable(value.GetLong());
      break;
    case Variant::TULong:
      // Formattable has no unsigned constructor, so the value is widened; 4000000000 stays
      // positive in 64 bits.
      number = icu::Formattable(static_cast<int64_t>(value.GetULong()));
      break;
    case Variant::TString:
      number = icu::Formattable(value.GetString());
      break;
    default:
      (void)Common::SafeAssertFailed("false", "processor/format/variant_icu", 46);
      return 0;
  }
  if (format_ == nullptr) return 0;
  UErrorCode status = U_ZERO_ERROR;
  icu::FieldPosition position;
  // ICU appends to its target, so the result is a replacement only because the destination was
  // emptied at the top.
  format_->format(number, destination, position, status);
  // Dates and texts are not numbers: ICU refuses them and nothing stays.
  if (U_FAILURE(status)) destination.remove();
  return destination.length();
}

int32_t NumberFormatICU::Format(char16_t* buffer, int32_t capacity, const Variant& value,
                                int32_t min_digits) const {
  String text;
  const int32_t length = Format(text, value, min_digits);
  if (!IsPlainInteger(value.GetType())) return CopyToBuffer(text, buffer, capacity, true);
  // Plain digits behave as the radix-10 buffer form: the last digits that
  // fit, no terminator, and the count written.
  if (capacity <= 0) return 0;
  // With 12345 and capacity 3 the buffer receives "345" and 3 is returned, whereas CopyToBuffer
  // would keep the first units and answer the full length.
  const int32_t kept = std::min(length, capacity);
  text.extract(length - kept, kept, buffer);
  return kept;
}

double NumberFormatICU::Parse(const icu::UnicodeString& source, int32_t* consumed) const {
  // Set first so that the early returns below report that nothing was read.
  if (consumed != nullptr) *consumed = 0;
  if (format_ == nullptr) return 0;
  icu::Formattable result;
  icu::ParsePosition position(0);
  // Parsing stops at the first unit that does not belong to the number, and text after it is no
  // error. SizeFormatImpl::Parse relies on this to find the unit that follows.
  format_->parse(source, result, position);
  if (position.getIndex() == 0) return 0;
  if (consumed != nullptr) *consumed = position.getIndex();
  // ICU picks the result type by the value, so all three numeric types must be handled; 64-bit
  // results beyond 2^53 are rounded.
  switch (result.getType()) {
    case icu::Formattable::kDouble:
      return result.getDouble();
    case icu::Formattable::kLong:
      return result.getLong();
    case icu::Formattable::kInt64:
      return static_cast<double>(result.getInt64());
    default:
      (void)Common::SafeAssertFailed("false", "processor/format/form_icu", 86);
      return 0;
  }
}

// Changes the format in place, unlike the const methods, so call it before the object is shared,
// as the SizeFormatImpl constructor does.
void NumberFormatICU::SetMaxFractionDigits(int32_t count) {
  if (format_ != nullptr) format_->setMaximumFractionDigits(count);
}

}  // namespace Processor
