// Converters over an ICU converter handle: ConverterICU owns one for a named
// code page (or the locale's), ConverterStd borrows one of the two shared
// handles of the formatting context.
#pragma once

#include <unicode/ucnv.h>

#include "processor/convert/converter.h"

namespace Processor {

class ConverterICU : public Converter {
 public:
  // Opens `code_page`, or the locale's code page for null. When ICU cannot
  // open it the handle stays empty: the buffer conversions then give 0 and
  // the string conversions use ICU's default converter.
  explicit ConverterICU(const char* code_page = nullptr);
  ~ConverterICU() override;
  ConverterICU(const ConverterICU&) = delete;
  ConverterICU& operator=(const ConverterICU&) = delete;

  size_t MaxBytes(size_t count) const override;
  size_t MaxBytes(const String& text) const override;
  size_t ToUnicode(char16_t* out, size_t capacity, const char* bytes, size_t count) override;
  // Replaces `out` with the decoded text; its new length, 0 when decoding
  // failed.
  size_t ToUnicode(String& out, const char* bytes, size_t count) override;
  size_t FromUnicode(char* out, size_t capacity, const char16_t* units, size_t count) override;
  // The byte length of the whole conversion, which can exceed `capacity`
  // (only what fits is written), or under mode 2 the bytes before the first
  // unmappable character; a NUL follows when there is room.
  size_t FromUnicode(char* out, size_t capacity, const String& text) override;
  bool SetSubstitution(int mode) override;

  // The bytes that mode 0 writes for an unmappable character (ICU's own
  // substitutes are control bytes in many code pages); false without a
  // handle or when the code page refuses them.
  bool SetSubstituteBytes(const char* bytes, int length);

  UConverter* Handle() const { return handle_; }

 protected:
  struct Borrowed {};
  ConverterICU(Borrowed, UConverter* handle) : handle_(handle) {}

  UConverter* handle_ = nullptr;
};

// Borrows the formatting context's code-page converter (type 2) or default
// converter (type 3). A substitution mode set through it changes the shared
// handle for every user. It must not be used once the context is released.
class ConverterStd : public ConverterICU {
 public:
  explicit ConverterStd(int type);
  // Gives the handle back untouched: the context keeps it open.
  ~ConverterStd() override;
};

}  // namespace Processor
