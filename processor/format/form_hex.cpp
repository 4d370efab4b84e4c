// Plain positional digits in radix 16 or 10.
#include <cstring>

#include "core/common/safe_assert.h"
#include "processor/format/number_format.h"

namespace Processor {

namespace {

// A digit's value is its index, so radix 10 uses the first ten entries and radix 16 writes capital
// letters.
constexpr char16_t kDigits[] = u"0123456789ABCDEF";
// A 64-bit value needs at most 20 digits in these radixes; the rest is room for zero padding,
// which stops at 33 units.
constexpr int32_t kStringFormCapacity = 33;

// Digit value of a unit: 0-9, then letters of either case 10-35; -1 else.
int DigitValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'z') return c - u'a' + 10;
  if (c >= u'A' && c <= u'Z') return c - u'A' + 10;
  return -1;
}

}  // namespace

NumberFormat::~NumberFormat() = default;

// Digits come out lowest first, so they fill the buffer from its end and are then moved to the
// front. With radix 16, capacity 8 and min_digits 4, 255 is written as FF in the last two units,
// padded to 00FF and moved, and 4 is returned. A buffer that is too small keeps the lowest digits:
// 1234 in radix 10 with capacity 2 gives "34". No terminator is written.
int32_t NumberFormatHEX::FormatUnsigned(char16_t* buffer, int32_t capacity, uint64_t value,
                                        int32_t min_digits) const {
  if (capacity <= 0) return 0;
  const auto radix = static_cast<uint64_t>(radix_);
  int32_t position = capacity;
  // The body runs before the test so that 0 still yields one digit.
  do {
    buffer[--position] = kDigits[value % radix];
    value /= radix;
  } while (value != 0 && position > 0);
  while (capacity - position < min_digits && position > 0) buffer[--position] = u'0';
  const int32_t count = capacity - position;
  // Source and target overlap when the digits fill more than half the buffer, hence memmove and
  // not memcpy.
  if (position > 0) std::memmove(buffer, buffer + position, sizeof(char16_t) * static_cast<size_t>(count));
  return count;
}

int32_t NumberFormatHEX::Format(char16_t* buffer, int32_t capacity, const Variant& value,
                                int32_t min_digits) const {
  uint64_t number = 0;
  switch (value.GetType()) {
    case Variant::TLong:
      // Going through 32 bits first stops sign extension: -1 is written as FFFFFFFF, not as
      // sixteen Fs.
      number = static_cast<uint32_t>(value.GetLong());
      break;
    case Variant::TULong:
      number = value.GetULong();
      break;
    case Variant::TLong64:
      number = static_cast<uint64_t>(value.GetLong64());
      break;
    case Variant::TULong64:
      number = value.GetULong64();
      break;
    default:
      (void)Common::SafeAssertFailed("false", "processor/format/form_hex", 41);
      return 0;
  }
  return FormatUnsigned(buffer, capacity, number, min_digits);
}

// Replaces the destination; a refused type gives count 0 and so leaves it empty.
int32_t NumberFormatHEX::Format(String& destination, const Variant& value, int32_t min_digits) const {
  char16_t buffer[kStringFormCapacity];
  const int32_t count = Format(buffer, kStringFormCapacity, value, min_digits);
  destination.setTo(buffer, count);
  return count;
}

double NumberFormatHEX::Parse(const icu::UnicodeString& source, int32_t* consumed) const {
  const int32_t length = source.length();
  int32_t position = 0;
  // `position` is captured by reference, so `consumed` receives its value at the moment of return.
  auto done = [&](double result) {
    if (consumed != nullptr) *consumed = position;
    return result;
  };
  if (length == 0) return done(0);
  const char16_t first = source.charAt(0);
  // Text that cannot begin a number is turned away with nothing consumed; a leading space falls
  // below '+' and is refused too.
  if (first < u'+' || first > u'z' || first == u'.' || first == u'/' || first == u',') return done(0);

  bool negative = false;
  bool switched = false;
  int first_digit = -1;
  uint64_t radix = static_cast<uint64_t>(radix_);
  uint64_t number = 0;
  for (; position < length; ++position) {
    const char16_t c = source.charAt(position);
    if (position == 0 && (c == u'+' || c == u'-')) {
      negative = c == u'-';
      continue;
    }
    // The prefix also works in a radix-10 format: "-0x1F" reads sign, 0, x, 1 and F, giving -31
    // with 5 units consumed.
    if ((c == u'x' || c == u'X') && !switched && first_digit == 0) {
      switched = true;
      radix = 16;
      continue;
    }
    const int digit = DigitValue(c);
    // The first unit that is no digit of the radix ends the number without an error: "12AB" in
    // radix 10 gives 12 with 2 units consumed.
    if (digit < 0 || static_cast<uint64_t>(digit) >= radix) break;
    // A digit that would carry the value past 64 bits ends the number.
    if (number > (UINT64_MAX - static_cast<uint64_t>(digit)) / radix) break;
    number = number * radix + static_cast<uint64_t>(digit);
    if (first_digit < 0) first_digit = digit;
  }
  // A double holds whole numbers exactly up to 2^53; larger ones are rounded here.
  const double magnitude = static_cast<double>(number);
  return done(negative ? -magnitude : magnitude);
}

}  // namespace Processor
