// ConverterUTF8: UTF-8 through the tree's one codec. Surrogate pairs become
// four-byte sequences and back; bytes that are not valid shortest-form UTF-8
// decode as U+FFFD, so an overlong "/" or a stray byte never turns into a
// character of its own.
#pragma once

#include "processor/convert/converter.h"

namespace Processor {

class ConverterUTF8 : public Converter {
 public:
  // Four bytes per unit.
  size_t MaxBytes(size_t count) const override;
  size_t MaxBytes(const String& text) const override;
  // Decodes the whole input and writes what fits, never half a pair.
  size_t ToUnicode(char16_t* out, size_t capacity, const char* bytes, size_t count) override;
  // Appends the decoded text to `out`; its new length.
  size_t ToUnicode(String& out, const char* bytes, size_t count) override;
  // `capacity` must allow four bytes a unit; a smaller one is an internal
  // error, after which only the units that fit whole are written. No NUL.
  size_t FromUnicode(char* out, size_t capacity, const char16_t* units, size_t count) override;
  size_t FromUnicode(char* out, size_t capacity, const String& text) override;
  bool SetSubstitution(int) override { return false; }
};

}  // namespace Processor
