// ConverterEncode: a reversible scrambling of UTF-16 text into printable
// ASCII, for texts that should not be readable at a glance in a file. It is
// NOT encryption: the keystream is a constant of this program, so it must
// never protect a secret.
//
// Each 16-bit value is XORed with the keystream value of its position and
// written as three symbols of a 64-character alphabet; the text is preceded
// by the check value, which decoding verifies.
#pragma once

#include <array>
#include <cstdint>

#include "processor/convert/converter.h"

namespace Processor {

// The check value of the library's own scrambled texts (type 4).
uint16_t DefaultEncodeCheckValue();

class ConverterEncode : public Converter {
 public:
  explicit ConverterEncode(uint16_t check_value);

  // Three bytes a unit and three for the check value.
  size_t MaxBytes(size_t count) const override;
  size_t MaxBytes(const String& text) const override;
  // 0 when the first three bytes do not carry the check value, or nothing
  // follows them; else the units decoded into the buffer.
  size_t ToUnicode(char16_t* out, size_t capacity, const char* bytes, size_t count) override;
  // Checks the same way and appends to `out`; the units decoded.
  size_t ToUnicode(String& out, const char* bytes, size_t count) override;
  // The check triple, then a triple per unit while three bytes of room
  // remain; 0 when not even the check triple fits.
  size_t FromUnicode(char* out, size_t capacity, const char16_t* units, size_t count) override;
  size_t FromUnicode(char* out, size_t capacity, const String& text) override;
  bool SetSubstitution(int) override { return false; }

 private:
  // Symbol index of every byte; a byte outside the alphabet reads as 0.
  std::array<uint8_t, 256> reverse_{};
  uint16_t check_value_;
};

}  // namespace Processor
