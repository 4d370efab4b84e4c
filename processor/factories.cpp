/*
 * Maps a formatter kind to the class that implements it, so callers hold abstract types and own
 * them through the returned pointer. FormatersHolder builds its four formatters through the same
 * functions, and the references it hands out last only as long as the holder.
 */
#include "processor/factories.h"

namespace Processor {

std::unique_ptr<NumberFormat> CreateNumberFormat(int32_t kind) {
  switch (kind) {
    case kNumberFormatLocale:
      return std::make_unique<NumberFormatICU>();
    case kNumberFormatHex:
      return std::make_unique<NumberFormatHEX>(16);
    default:
      return std::make_unique<NumberFormatHEX>(10);
  }
}

std::unique_ptr<NumberFormat> CreateNumberFormatIcu(const icu::UnicodeString& pattern) {
  return std::make_unique<NumberFormatICU>(pattern);
}

std::unique_ptr<SizeFormat> CreateSizeFormat() { return std::make_unique<SizeFormatImpl>(); }

FormatersHolder::FormatersHolder()
    : hex_(CreateNumberFormat(kNumberFormatHex)),
      decimal_(CreateNumberFormat(kNumberFormatDecimal)),
      locale_(CreateNumberFormat(kNumberFormatLocale)),
      size_(CreateSizeFormat()) {}

FormatersHolder::~FormatersHolder() = default;

}  // namespace Processor
