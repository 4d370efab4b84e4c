// Number formats: a numeric variant to UTF-16 digits and back.
// NumberFormatHEX writes unsigned integers in radix 16 or 10 (upper-case
// digits, no grouping, no sign); NumberFormatICU hands the value to an ICU
// number format of the default locale or of a pattern.
#pragma once

#include <cstdint>
#include <memory>

#include "processor/string.h"
#include "processor/utils/variant.h"

U_NAMESPACE_BEGIN
class NumberFormat;
U_NAMESPACE_END

namespace Processor {

class NumberFormat {
 public:
  virtual ~NumberFormat();
  // Replaces `destination` with the text of `value`; answers its length.
  virtual int32_t Format(String& destination, const Variant& value, int32_t min_digits) const = 0;
  // Copies at most `capacity` units (a 0 unit follows when there is room)
  // and answers the length of the whole text.
  virtual int32_t Format(char16_t* buffer, int32_t capacity, const Variant& value,
                         int32_t min_digits) const = 0;
  // Reads a number from the start of `source`; `consumed` (when given)
  // receives the units read.
  virtual double Parse(const icu::UnicodeString& source, int32_t* consumed) const = 0;
  virtual void SetMaxFractionDigits(int32_t count) = 0;
};

class NumberFormatHEX final : public NumberFormat {
 public:
  explicit NumberFormatHEX(int radix) : radix_(radix) {}
  // Digits only: the buffer gets no terminator, and a capacity too small
  // keeps the last digits. Answers the digit count.
  int32_t Format(char16_t* buffer, int32_t capacity, const Variant& value,
                 int32_t min_digits) const override;
  int32_t Format(String& destination, const Variant& value, int32_t min_digits) const override;
  double Parse(const icu::UnicodeString& source, int32_t* consumed) const override;
  void SetMaxFractionDigits(int32_t) override {}

  // The digits of an unsigned value into `buffer` (no terminator).
  int32_t FormatUnsigned(char16_t* buffer, int32_t capacity, uint64_t value, int32_t min_digits) const;

 private:
  int radix_;
};

class NumberFormatICU final : public NumberFormat {
 public:
  // The default number format of ICU's default locale.
  NumberFormatICU();
  // A decimal format of `pattern`; a pattern ICU refuses leaves the object
  // without a format (it formats nothing and parses 0).
  explicit NumberFormatICU(const icu::UnicodeString& pattern);
  ~NumberFormatICU() override;

  int32_t Format(String& destination, const Variant& value, int32_t min_digits) const override;
  int32_t Format(char16_t* buffer, int32_t capacity, const Variant& value,
                 int32_t min_digits) const override;
  double Parse(const icu::UnicodeString& source, int32_t* consumed) const override;
  void SetMaxFractionDigits(int32_t count) override;

 private:
  std::unique_ptr<icu::NumberFormat> format_;
};

// Signed 64-bit values as plain decimal text with a minus sign where
// needed; unsigned ones as their digits.
int32_t FormatPlainInteger(String& destination, const Variant& value, int32_t min_digits);

// Copies at most `capacity` units of `text` into `buffer`, then a 0 unit
// when `terminate` is set and there is room; answers the whole length.
int32_t CopyToBuffer(const icu::UnicodeString& text, char16_t* buffer, int32_t capacity, bool terminate);

}  // namespace Processor
