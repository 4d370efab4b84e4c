// The formatters behind the TextFormat subformats: numbers through ICU,
// byte sizes, durations and error chains. Each is made by its factory and
// owned by whoever made it; none is guarded, so one thread uses each.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <unicode/utypes.h>

#include "core/common/error.h"

U_NAMESPACE_BEGIN
class NumberFormat;
U_NAMESPACE_END

namespace TextFormat {

using U16String = std::u16string;

class NumberFormat {
 public:
  virtual ~NumberFormat();
  virtual U16String Format(double value) = 0;
  virtual U16String Format(int64_t value) = 0;
  // Values of 2^63 and more are plain decimal digits, after an assertion.
  virtual U16String Format(uint64_t value) = 0;
  // The position where reading stopped (0: nothing read); `value` gets the
  // number when something was read.
  virtual int Parse(const U16String& text, double& value) = 0;
  virtual void SetMaxFractionDigits(int count) = 0;
};

// The default locale's ICU number format.
class NumberFormatIcu final : public NumberFormat {
 public:
  NumberFormatIcu();
  ~NumberFormatIcu() override;
  U16String Format(double value) override;
  U16String Format(int64_t value) override;
  U16String Format(uint64_t value) override;
  int Parse(const U16String& text, double& value) override;
  void SetMaxFractionDigits(int count) override;

 private:
  std::unique_ptr<icu::NumberFormat> IcuNumberFormat;
};

// Units 0 bytes, 1 KB, 2 MB, 3 GB, 4 TB.
inline constexpr int SU_SIZE = 5;

class SizeFormat {
 public:
  virtual ~SizeFormat();
  virtual double GetUnitSize(int unit) = 0;
  // The catalogue's name, with its leading space.
  virtual const char16_t* GetUnitName(int unit) = 0;
  virtual int GetAutoUnit(double value) = 0;
  virtual int GetMaxDecimals(double value) = 0;
  virtual U16String Format(double value) = 0;
  virtual U16String FormatInUnit(double value, int unit) = 0;
  virtual U16String FormatWithDecimals(double value, int decimals) = 0;
  virtual U16String Format(double value, int unit, int decimals) = 0;
  // Reads a number and an optional unit name; answers the position after
  // what was read, 0 when no number was read.
  virtual int Parse(const U16String& text, double& value) = 0;
  // Reads a number counted in `unit`; answers the position after it.
  virtual int Parse(const U16String& text, double& value, int unit) = 0;
};

class TimeSpanFormat {
 public:
  virtual ~TimeSpanFormat();
  // "1:02:03", or "1:02:03.004" with milliseconds.
  virtual U16String Format(uint64_t milliseconds, bool with_milliseconds) = 0;
};

class ErrorFormat {
 public:
  virtual ~ErrorFormat();
  virtual U16String Format(const Common::Error& error) = 0;
};

std::unique_ptr<NumberFormat> CreateNumberFormat();
std::unique_ptr<SizeFormat> CreateSizeFormat();
std::unique_ptr<TimeSpanFormat> CreateTimeSpanFormat();
std::unique_ptr<ErrorFormat> CreateErrorFormat();

}  // namespace TextFormat
