#include "core/common/md5.h"

#include <bit>
#include <cstring>
#include <utility>

namespace Common {

namespace {

// Per-step left rotations, four per round.
constexpr int kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// floor(abs(sin(i + 1)) * 2^32).
constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

constexpr uint32_t Rotate(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Step `i` of the 64: the round's function of b, c and d, the message word
// it takes, and the rotation. Written out step by step at compile time, so
// that the four state words stay in registers: bundles of hundreds of
// megabytes are hashed with it.
template <int i>
inline void Step(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, const uint32_t* m) {
  constexpr int round = i / 16;
  constexpr int g = round == 0 ? i : round == 1 ? (5 * i + 1) % 16 : round == 2 ? (3 * i + 5) % 16 : (7 * i) % 16;
  uint32_t f;
  if constexpr (round == 0) {
    f = d ^ (b & (c ^ d));  // (b & c) | (~b & d)
  } else if constexpr (round == 1) {
    f = c ^ (d & (b ^ c));  // (d & b) | (~d & c)
  } else if constexpr (round == 2) {
    f = b ^ c ^ d;
  } else {
    f = c ^ (b | ~d);
  }
  a = b + Rotate(a + f + kSine[i] + m[g], kShift[round][i % 4]);
}

// Each step writes the word the previous one read as d: the roles turn by
// one position per step.
template <size_t... I>
inline void Steps(uint32_t (&s)[4], const uint32_t* m, std::index_sequence<I...>) {
  (Step<static_cast<int>(I)>(s[(64 - I) % 4], s[(65 - I) % 4], s[(66 - I) % 4], s[(67 - I) % 4], m), ...);
}

void Transform(MD5Context* ctx, const uint8_t* block) {
  uint32_t m[16];
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(m, block, sizeof m);  // the words are little-endian already
  } else {
    for (int i = 0; i < 16; ++i) {
      m[i] = uint32_t{block[4 * i]} | (uint32_t{block[4 * i + 1]} << 8) |
             (uint32_t{block[4 * i + 2]} << 16) | (uint32_t{block[4 * i + 3]} << 24);
    }
  }
  uint32_t s[4] = {ctx->a, ctx->b, ctx->c, ctx->d};
  Steps(s, m, std::make_index_sequence<64>());
  ctx->a += s[0];
  ctx->b += s[1];
  ctx->c += s[2];
  ctx->d += s[3];
}

}  // namespace

void MD5Init(MD5Context* ctx) {
  ctx->a = 0x67452301;
  ctx->b = 0xefcdab89;
  ctx->c = 0x98badcfe;
  ctx->d = 0x10325476;
  ctx->count = 0;
  std::memset(ctx->block, 0, sizeof ctx->block);
}

void MD5Update(MD5Context* ctx, const void* data, size_t length) {
  if (length == 0) return;  // `data` may then be null
  const auto* in = static_cast<const uint8_t*>(data);
  size_t used = static_cast<size_t>(ctx->count % 64);
  ctx->count += length;
  if (used) {
    const size_t take = length < 64 - used ? length : 64 - used;
    std::memcpy(ctx->block + used, in, take);
    used += take;
    in += take;
    length -= take;
    if (used < 64) return;
    Transform(ctx, ctx->block);
  }
  while (length >= 64) {
    Transform(ctx, in);
    in += 64;
    length -= 64;
  }
  if (length) std::memcpy(ctx->block, in, length);
}

void MD5Final(MD5Context* ctx, uint8_t digest[16]) {
  const uint64_t bits = ctx->count * 8;
  static const uint8_t kPadding[64] = {0x80};
  const size_t used = static_cast<size_t>(ctx->count % 64);
  MD5Update(ctx, kPadding, used < 56 ? 56 - used : 120 - used);
  uint8_t length[8];
  for (int i = 0; i < 8; ++i) length[i] = static_cast<uint8_t>(bits >> (8 * i));
  MD5Update(ctx, length, 8);
  const uint32_t words[4] = {ctx->a, ctx->b, ctx->c, ctx->d};
  for (int w = 0; w < 4; ++w) {
    for (int i = 0; i < 4; ++i) digest[4 * w + i] = static_cast<uint8_t>(words[w] >> (8 * i));
  }
  std::memset(ctx, 0, sizeof *ctx);
}

}  // namespace Common
