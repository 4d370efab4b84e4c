// The factories through which the library's parts make their formatters.
// The caller owns what they make.
#pragma once

#include <cstdint>
#include <memory>

#include "processor/format/number_format.h"
#include "processor/format/size_format.h"
#include "processor/ref/ref.h"

namespace Processor {

inline constexpr int32_t kNumberFormatLocale = 0;
inline constexpr int32_t kNumberFormatHex = 1;
inline constexpr int32_t kNumberFormatDecimal = 2;

// Kind 0: the default locale's ICU format; 1: plain radix 16; any other:
// plain radix 10.
std::unique_ptr<NumberFormat> CreateNumberFormat(int32_t kind);
std::unique_ptr<NumberFormat> CreateNumberFormatIcu(const icu::UnicodeString& pattern);
std::unique_ptr<SizeFormat> CreateSizeFormat();

// The formatters shared by the whole process (a singleton, see
// singleton.h); their operations do not change them, so threads share them.
class FormatersHolder : public RefObject {
 public:
  FormatersHolder();
  ~FormatersHolder() override;

  const NumberFormat& Hex() const { return *hex_; }
  const NumberFormat& Decimal() const { return *decimal_; }
  const NumberFormat& Locale() const { return *locale_; }
  const SizeFormat& Size() const { return *size_; }

 private:
  // Destroyed in reverse order: the size format first.
  std::unique_ptr<NumberFormat> hex_;
  std::unique_ptr<NumberFormat> decimal_;
  std::unique_ptr<NumberFormat> locale_;
  std::unique_ptr<SizeFormat> size_;
};

}  // namespace Processor
