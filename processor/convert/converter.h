// Processor::Converter: turns bytes of one encoding into UTF-16 text and
// back. ConverterFactory makes one of four kinds by a type number; the caller
// owns the result. Converters carry no lock: each user serialises its own use.
#pragma once

#include <cstddef>
#include <memory>

#include "processor/string.h"

namespace Processor {

class Converter {
 public:
  virtual ~Converter() = default;

  // The largest number of bytes that `count` UTF-16 units, or the text, can
  // need.
  virtual size_t MaxBytes(size_t count) const = 0;
  virtual size_t MaxBytes(const String& text) const = 0;
  // Decodes `count` bytes into at most `capacity` units; the units written.
  virtual size_t ToUnicode(char16_t* out, size_t capacity, const char* bytes, size_t count) = 0;
  // Decodes `count` bytes into `out`; what the result counts depends on the
  // kind (see each implementation).
  virtual size_t ToUnicode(String& out, const char* bytes, size_t count) = 0;
  // Encodes `count` units into at most `capacity` bytes; the bytes written.
  virtual size_t FromUnicode(char* out, size_t capacity, const char16_t* units, size_t count) = 0;
  virtual size_t FromUnicode(char* out, size_t capacity, const String& text) = 0;
  // What an unmappable character becomes: 0 a substitute, 1 nothing, 2 the
  // end of the conversion. False when the kind has no such choice or the
  // mode is unknown; nothing changes then.
  virtual bool SetSubstitution(int mode) = 0;
};

inline constexpr int kConverterDefault = 0;   // the locale's code page
inline constexpr int kConverterUtf8 = 1;
inline constexpr int kConverterCodePage = 2;  // the shared code-page converter
inline constexpr int kConverterShared = 3;    // the shared default converter
inline constexpr int kConverterEncode = 4;    // the text scrambler

inline constexpr int kSubstituteCharacter = 0;
inline constexpr int kSubstituteSkip = 1;
inline constexpr int kSubstituteStop = 2;

// A new converter of `type`, or null for a type outside 0 to 4.
std::unique_ptr<Converter> ConverterFactory(int type);

}  // namespace Processor
