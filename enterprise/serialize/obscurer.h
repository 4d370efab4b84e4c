// Obscuring of texts kept in serialised configuration (the fields that
// carry the "Obscured" trait): a reversible, printable scrambled form.
//
// This is not encryption. The key, the initialisation vector and the prefix
// below ship inside the program, so anyone who has the program can read
// every obscured value. What protects a secret stored in this form is the
// file that holds it: such files belong to root and are readable by root
// alone (mode 0600). The key and the vector are not a setting: every
// program that shares obscured data must use the same pair, and they are
// defined here once.
//
// Obscure(t) is the Base64 text (RFC 4648, "=" padding) of Blowfish in
// 64-bit CFB mode over the prefix followed by t, as UTF-16 units in memory
// order; every call starts from the same vector, so equal texts give equal
// results.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Serialization {

// The 16 characters and their terminating NUL are the 17 key bytes.
inline constexpr char kObscurerKey[] = "2713D5E0A17B3fce";
inline constexpr size_t kObscurerKeyLength = sizeof kObscurerKey;
// The first 8 characters are the initialisation vector.
inline constexpr char kObscurerIv[] = "5B02E7A9";
// Put in front of every text before it is scrambled; dropped unchecked
// when a text is read back.
inline constexpr char16_t kObscurerPrefix[] = u"Q4Z7K2W9M5T";
inline constexpr size_t kObscurerPrefixUnits = 11;

class Obscurer {
 public:
  virtual ~Obscurer() = default;
  // Never empty.
  virtual std::u16string Obscure(const std::u16string& text) const = 0;
  // The text that was obscured; empty for anything that is not an obscured
  // value (not Base64, padding missing, an odd number of bytes, no more
  // than the prefix).
  virtual std::u16string Unobscure(const std::u16string& text) const = 0;
  // The cipher alone, no prefix and no Base64; same length, empty for empty.
  virtual std::vector<uint8_t> ObscureBytes(const std::vector<uint8_t>& data) const = 0;
  virtual std::vector<uint8_t> UnobscureBytes(const std::vector<uint8_t>& data) const = 0;
};

// A new obscurer with the key and vector above; the caller owns it.
void CreateBlowfishObscurer(std::unique_ptr<Obscurer>& out);

// The cipher step: a fresh key schedule from `key_length` key bytes, the
// vector copied, position 0, then 64-bit CFB over `data` (`encrypt` false
// decrypts). Empty data gives an empty result.
std::vector<uint8_t> BlowfishCfb64(const uint8_t* key, size_t key_length, const uint8_t (&iv)[8],
                                   const std::vector<uint8_t>& data, bool encrypt);

// The process-wide instance that start-up creates; null in a program that
// does not link the start-up objects.
const Obscurer* GetProcessObscurer();
void SetProcessObscurer(const Obscurer* obscurer);

}  // namespace Serialization
