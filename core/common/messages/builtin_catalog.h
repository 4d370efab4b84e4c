// The built-in English catalogue image, generated at build time from the
// message table (messages.tsv) by msgcat.py.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Common::BuiltInCatalog {

// The whole image: size word, check word, entry table, texts.
extern const unsigned char kImage[];
extern const size_t kImageSize;

// Numbers of the entries that hold 8-bit texts in every catalogue, ascending.
extern const uint16_t kAnsiMessages[];
extern const size_t kAnsiMessageCount;

}  // namespace Common::BuiltInCatalog
