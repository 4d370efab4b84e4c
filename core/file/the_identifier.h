// The identifier of an entry of a POSIX directory: the entry's UTF-16 name
// and its exact on-disk bytes, so that a name which does not survive the
// conversion to UTF-16 can still be reopened. Copies share one immutable,
// reference-counted name block.
#pragma once

#include <cstddef>

#include "core/include/file/dir.h"

class the_identifier final : public file_identifier {
 public:
  // `name` may be null (empty); `raw` holds `raw_length` bytes, for the
  // POSIX directory the on-disk name with its terminating NUL.
  the_identifier(const char16_t* name, const void* raw, size_t raw_length);
  ~the_identifier() override;
  the_identifier(const the_identifier&) = delete;
  the_identifier& operator=(const the_identifier&) = delete;

  file_identifier* Clone() const override;

  const char16_t* Name() const;
  // The on-disk bytes, or null when the identifier has none.
  const char* RawName() const;
  size_t RawLength() const;

 private:
  struct NameBlock;
  static NameBlock* EmptyBlock();
  explicit the_identifier(NameBlock* block) : block_(block) {}
  NameBlock* block_;
};
