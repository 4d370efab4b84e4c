/*
 * Hashes names and keeps each name's pointer valid when it is copied, whether the text is its own
 * or outside text.
 */
#include "enterprise/common/por/item_name.h"

#include <cstring>
#include <utility>

namespace Por {

uint32_t NameHash(const void* bytes, size_t count) {
  const auto* p = static_cast<const unsigned char*>(bytes);
  uint32_t h = 0;
  // For the text "" the single NUL byte is hashed, giving 0x9E3779B9, which differs from the 0 of
  // a null name.
  for (size_t i = 0; i < count; ++i) h ^= (h << 6) + (h >> 2) + 0x9E3779B9u + p[i];
  return h;
}

ItemName::ItemName(const char* literal)
    : name(literal), hash(literal != nullptr ? NameHash(literal, std::strlen(literal) + 1) : 0) {}

ItemName::ItemName(std::string owned) : text(std::move(owned)) {
  name = text.c_str();
  hash = NameHash(name, text.size() + 1);
}

ItemName::ItemName(const ItemName& other) : text(other.text), hash(other.hash) {
  name = other.OwnsText() ? text.c_str() : other.name;
}

ItemName& ItemName::operator=(const ItemName& other) {
  if (this == &other) return *this;
  const bool owns = other.OwnsText();
  text = other.text;
  // Owned text needs the pointer set anew into this object's string; the other's pointer would
  // dangle once that object is gone.
  name = owns ? text.c_str() : other.name;
  hash = other.hash;
  return *this;
}

int CompareNames(const ItemName& a, const ItemName& b) { return std::strcmp(a.Text(), b.Text()); }

}  // namespace Por
