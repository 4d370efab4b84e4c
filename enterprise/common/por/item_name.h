// The name of a property or trait. A name either refers to outside text
// that outlives it (a literal) or keeps its own copy; in both cases `name`
// points at the characters. Names compare by their text, byte by byte as
// unsigned values (the strcmp order); the hash is carried for the benefit
// of view implementations and takes no part in any comparison here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Por {

// h = h ^ ((h << 6) + (h >> 2) + 0x9E3779B9 + b) over the bytes, from 0.
// Names hash their text with its terminating NUL.
uint32_t NameHash(const void* bytes, size_t count);

struct ItemName {
  // No name: null text, hash 0.
  ItemName() = default;
  // Refers to `literal`, which must outlive every copy.
  ItemName(const char* literal);  // NOLINT(google-explicit-constructor): names are written as literals
  // Keeps its own copy of `owned`.
  explicit ItemName(std::string owned);
  // A copy of a name that owns its text owns a copy of it; a copy of a
  // name that refers to outside text refers to the same text.
  ItemName(const ItemName& other);
  ItemName& operator=(const ItemName& other);
  ~ItemName() = default;

  // The text, "" for no name.
  const char* Text() const { return name != nullptr ? name : ""; }
  bool Empty() const { return name == nullptr || *name == 0; }
  bool OwnsText() const { return name != nullptr && name == text.c_str(); }

  std::string text;            // storage of a name built at run time
  const char* name = nullptr;  // the name itself
  uint32_t hash = 0;
};

// strcmp of the two texts, a missing name counting as "".
int CompareNames(const ItemName& a, const ItemName& b);
inline bool operator==(const ItemName& a, const ItemName& b) { return CompareNames(a, b) == 0; }

}  // namespace Por
