// Byte counts in the best-fitting unit (bytes, KB, MB, GB, TB, each a power
// of 1024) with about four significant digits, and back. The unit names are
// catalogue texts of the interface language, read once per process at the
// first formatting or parsing of a size.
#pragma once

#include <cstdint>
#include <memory>

#include "processor/format/number_format.h"
#include "processor/format/subformat.h"
#include "processor/string.h"

namespace Processor {

// Units: 0 bytes, 1 KB, 2 MB, 3 GB, 4 TB; kSizeUnitAuto lets the format choose.
inline constexpr int32_t DSU__SIZE = 5;
inline constexpr int32_t kSizeUnitAuto = 5;
// Decimals 0 to 3; kSizeDecimalsAuto lets the format choose.
inline constexpr int32_t DISK_SIZE_FORMAT_COUNT = 4;
inline constexpr int32_t kSizeDecimalsAuto = -1;

class SizeFormat {
 public:
  virtual ~SizeFormat();
  // Replaces `destination` with the text; answers its length.
  virtual int32_t Format(String& destination, double size, int32_t unit, int32_t decimals) const = 0;
  // The size in bytes read from `source`; `consumed` (when given) gets the
  // units read. Without a unit in the text `default_unit` applies, and with
  // kSizeUnitAuto as the default such a text gives 0 with 0 consumed.
  virtual double Parse(const icu::UnicodeString& source, int32_t* consumed, int32_t default_unit) const = 0;
  virtual int32_t ChooseUnit(double size, int32_t smallest_unit) const = 0;
  virtual int32_t ChooseDecimals(double size, int32_t unit, int32_t largest) const = 0;
  // Copies at most `capacity` units (0 unit when there is room); answers the
  // length of the whole text.
  virtual int32_t Format(char16_t* buffer, int32_t capacity, double size, int32_t unit,
                         int32_t decimals) const = 0;
};

class SizeFormatImpl final : public SizeFormat {
 public:
  SizeFormatImpl();
  ~SizeFormatImpl() override;

  int32_t Format(String& destination, double size, int32_t unit, int32_t decimals) const override;
  double Parse(const icu::UnicodeString& source, int32_t* consumed, int32_t default_unit) const override;
  int32_t ChooseUnit(double size, int32_t smallest_unit) const override;
  int32_t ChooseDecimals(double size, int32_t unit, int32_t largest) const override;
  int32_t Format(char16_t* buffer, int32_t capacity, double size, int32_t unit,
                 int32_t decimals) const override;

 private:
  std::unique_ptr<NumberFormatICU> parser_;
  std::unique_ptr<NumberFormatICU> formats_[DISK_SIZE_FORMAT_COUNT];
  double multipliers_[DSU__SIZE];
  double thresholds_[DSU__SIZE];
};

// The unit texts as the catalogue gives them (one leading space each),
// fixed at the first use of any size format; SizeUnitName is the same text
// as the catalogue holds it, SizeUnitUpper trimmed and upper-cased.
const String& SizeUnitText(int32_t unit);
const char16_t* SizeUnitName(int32_t unit);
const String& SizeUnitUpper(int32_t unit);

// The "size" placeholder: the argument as a double; the style "bytes",
// "KB", "MB", "GB" or "TB" (exact) forces that unit, anything else lets the
// format choose.
class SubformatSize final : public SubformatBase {
 public:
  SubformatSize();
  ~SubformatSize() override;
  int32_t Format(const Variant& argument, String& output, const Segments& segments) override;

 private:
  std::unique_ptr<SizeFormat> format_;
};

}  // namespace Processor
