// TextFormat::Argument: one argument of a TextFormat message, exactly one of
// a double, a signed or unsigned 64-bit integer, a UTF-16 string, a
// broken-down date and time, or an error chain. Reading the wrong
// alternative with Get throws boost::bad_get.
#pragma once

#include <boost/variant.hpp>

#include <cstdint>
#include <string>

#include "core/common/error.h"
#include "core/common/time/datetime_lx.h"

namespace TextFormat {

using U16String = std::u16string;

using ArgumentBase = boost::variant<double, int64_t, uint64_t, U16String, DatetimeLx, Common::Error>;

class Argument : public ArgumentBase {
 public:
  // The alternatives' indexes.
  static constexpr int kDouble = 0;
  static constexpr int kInt64 = 1;
  static constexpr int kUInt64 = 2;
  static constexpr int kString = 3;
  static constexpr int kDatetime = 4;
  static constexpr int kError = 5;

  using ArgumentBase::ArgumentBase;
  Argument() = default;

  bool IsNumber() const { return which() <= kUInt64; }
  bool IsString() const { return which() == kString; }
  template <class T>
  const T& Get() const {
    return boost::get<T>(*this);
  }
};

}  // namespace TextFormat
