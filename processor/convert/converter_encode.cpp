/*
 * Encoding and decoding run in step: both spend keystream position 0 on the check value, start the
 * text at position 1 and wrap at the end of the table. Encoding writes straight into the caller's
 * buffer, while the two decoding forms share one walker that must accept the first triple before
 * it hands out text. The position lives only within a call, so a scrambled text has to be decoded
 * from its beginning.
 */
#include "processor/convert/converter_encode.h"

#include "processor/convert/converter_encode_table.h"

namespace Processor {

namespace {

using EncodeTable::kAlphabet;
using EncodeTable::kKeystream;
using EncodeTable::kKeystreamLength;

// Splits the 16 scrambled bits into 4, 6 and 6, high bits first: 0x1234 after the XOR gives the
// symbol indexes 1, 8 and 52.
void EncodeValue(uint16_t value, int position, char* out) {
  const uint16_t w = value ^ kKeystream[position];
  out[0] = kAlphabet[w >> 12];
  out[1] = kAlphabet[(w >> 6) & 63];
  out[2] = kAlphabet[w & 63];
}

int Advance(int position) { return position + 1 == kKeystreamLength ? 0 : position + 1; }

}  // namespace

uint16_t DefaultEncodeCheckValue() { return EncodeTable::kCheckValue; }

ConverterEncode::ConverterEncode(uint16_t check_value) : check_value_(check_value) {
  for (int k = 0; k < 64; ++k) reverse_[static_cast<unsigned char>(kAlphabet[k])] = static_cast<uint8_t>(k);
}

size_t ConverterEncode::MaxBytes(size_t count) const { return 3 * count + 3; }

size_t ConverterEncode::MaxBytes(const String& text) const {
  return MaxBytes(text.isBogus() ? 0 : static_cast<size_t>(text.length()));
}

size_t ConverterEncode::FromUnicode(char* out, size_t capacity, const char16_t* units, size_t count) {
  if (out == nullptr || capacity < 3) return 0;
  EncodeValue(check_value_, 0, out);
  size_t written = 3;
  int position = 1;
  // `written` never exceeds `capacity`, so the unsigned subtraction cannot wrap. With a capacity
  // of 10, the check triple and two units take 9 bytes and the last one stays unused.
  for (size_t i = 0; units != nullptr && i < count && capacity - written >= 3; ++i) {
    EncodeValue(units[i], position, out + written);
    written += 3;
    position = Advance(position);
  }
  return written;
}

size_t ConverterEncode::FromUnicode(char* out, size_t capacity, const String& text) {
  const char16_t* units = text.isBogus() ? nullptr : reinterpret_cast<const char16_t*>(text.getBuffer());
  return FromUnicode(out, capacity, units, units != nullptr ? static_cast<size_t>(text.length()) : 0);
}

namespace {

// Walks the triples of a scrambled text after checking its first one.
class Decoder {
 public:
  Decoder(const std::array<uint8_t, 256>& reverse, const char* bytes, size_t count)
      : reverse_(reverse), bytes_(reinterpret_cast<const unsigned char*>(bytes)), count_(bytes ? count : 0) {}

  // Has to come first: it takes the walk past the check triple to position 1, where the encoder
  // put the first unit.
  bool Open(uint16_t check_value) { return count_ >= 3 && Next() == check_value; }
  bool More() const { return count_ - offset_ >= 3; }
  // Reads three bytes without a bounds check, so More must hold before each call that follows
  // Open.
  uint16_t Next() {
    const unsigned char* b = bytes_ + offset_;
    const unsigned w = (unsigned{reverse_[b[0]]} << 12) | (unsigned{reverse_[b[1]]} << 6) | reverse_[b[2]];
    const uint16_t value = static_cast<uint16_t>(w ^ kKeystream[position_]);
    offset_ += 3;
    position_ = Advance(position_);
    return value;
  }

 private:
  const std::array<uint8_t, 256>& reverse_;
  const unsigned char* bytes_;
  size_t count_;
  size_t offset_ = 0;
  int position_ = 0;
};

}  // namespace

size_t ConverterEncode::ToUnicode(char16_t* out, size_t capacity, const char* bytes, size_t count) {
  Decoder decoder(reverse_, bytes, count);
  if (!decoder.Open(check_value_) || out == nullptr || capacity == 0) return 0;
  size_t written = 0;
  while (written < capacity && decoder.More()) out[written++] = decoder.Next();
  return written;
}

size_t ConverterEncode::ToUnicode(String& out, const char* bytes, size_t count) {
  Decoder decoder(reverse_, bytes, count);
  // A failed check leaves `out` as it was.
  if (!decoder.Open(check_value_)) return 0;
  size_t decoded = 0;
  while (decoder.More()) {
    out.append(static_cast<UChar>(decoder.Next()));
    ++decoded;
  }
  return decoded;
}

}  // namespace Processor
