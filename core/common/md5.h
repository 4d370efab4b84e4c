// MD5 message digest (RFC 1321); the installer checks package bundles with it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Common {

struct MD5Context {
  uint32_t a, b, c, d;
  uint64_t count;  // bytes hashed so far
  uint8_t block[64];
};

void MD5Init(MD5Context* context);
void MD5Update(MD5Context* context, const void* data, size_t length);
// Writes the 16-byte digest and clears the whole context.
void MD5Final(MD5Context* context, uint8_t digest[16]);

}  // namespace Common
