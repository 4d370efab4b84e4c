// Blowfish of libcrypto through its own block interface: no EVP and no
// provider, so the legacy provider need not be loaded. The interface is
// deprecated in OpenSSL 3 but still exported.
#define OPENSSL_API_COMPAT 0x10100000L

#include <openssl/blowfish.h>

#include <cstring>

#include "core/common/safe_assert.h"
#include "enterprise/common/strings/base64.h"
#include "enterprise/serialize/obscurer.h"

namespace Serialization {
namespace {

// The byte methods are the bare cipher; the text methods wrap them with the prefix and Base64. Key
// and vector do not change after construction, and each call works on its own copy of the vector,
// so calls do not affect one another.
class BlowfishObscurer final : public Obscurer {
 public:
  BlowfishObscurer(const uint8_t* key, size_t key_length, const uint8_t (&iv)[8]) : key_(key, key + key_length) {
    std::memcpy(iv_, iv, sizeof iv_);
  }

  std::u16string Obscure(const std::u16string& text) const override {
    const std::u16string plain = std::u16string(kObscurerPrefix, kObscurerPrefixUnits) + text;
    // The cipher sees the units as raw memory. For "ab" that is 11 + 2 = 13 units or 26 bytes,
    // which stay 26 after the cipher and become 4 * ((26 + 2) / 3) = 36 Base64 characters.
    std::vector<uint8_t> bytes(plain.size() * sizeof(char16_t));
    std::memcpy(bytes.data(), plain.data(), bytes.size());
    const std::vector<uint8_t> encrypted = ObscureBytes(bytes);
    if (encrypted.empty()) {
      Common::SafeAssertFailed("!encryptedData.empty()", __FILE__, __LINE__);
      return std::u16string();
    }
    std::u16string out(4 * ((encrypted.size() + 2) / 3), u'\0');
    char16_t* end = Common::Base64EncodeWide(encrypted.data(), encrypted.data() + encrypted.size(),
                                             Common::kBase64Alphabet, true, out.data());
    out.resize(static_cast<size_t>(end - out.data()));
    return out;
  }

  std::u16string Unobscure(const std::u16string& text) const override {
    if (text.empty()) return std::u16string();
    // Each unit counts by its low byte; a byte with the top bit set is not
    // Base64 and fails the decode.
    std::u16string narrowed(text.size(), u'\0');
    for (size_t i = 0; i < text.size(); ++i) narrowed[i] = static_cast<char16_t>(text[i] & 0xFF);
    // An upper bound, cut to the real length after decoding: 36 characters reserve (108 + 6) / 4 =
    // 28 bytes, of which 26 are used in the example of "ab".
    std::vector<uint8_t> decoded((3 * text.size() + 6) / 4);
    const uint8_t* end = Common::Base64DecodeWide(narrowed.data(), narrowed.data() + narrowed.size(),
                                                  Common::kBase64DecodeTable, true, decoded.data());
    if (end == nullptr || end == decoded.data()) return std::u16string();
    decoded.resize(static_cast<size_t>(end - decoded.data()));
    const std::vector<uint8_t> plain = UnobscureBytes(decoded);
    if (plain.empty() || plain.size() % 2 != 0) return std::u16string();
    const size_t units = plain.size() / 2;
    // A value holding just the prefix is an obscured empty text and also gives an empty result.
    // The test also keeps the subtraction below from wrapping around.
    if (units <= kObscurerPrefixUnits) return std::u16string();
    std::u16string out(units - kObscurerPrefixUnits, u'\0');
    std::memcpy(out.data(), plain.data() + kObscurerPrefixUnits * sizeof(char16_t), out.size() * sizeof(char16_t));
    return out;
  }

  std::vector<uint8_t> ObscureBytes(const std::vector<uint8_t>& data) const override {
    return BlowfishCfb64(key_.data(), key_.size(), iv_, data, true);
  }

  std::vector<uint8_t> UnobscureBytes(const std::vector<uint8_t>& data) const override {
    return BlowfishCfb64(key_.data(), key_.size(), iv_, data, false);
  }

 private:
  std::vector<uint8_t> key_;
  uint8_t iv_[8];
};

// Not owned: whoever sets it must set it back to null before deleting the object. Its constant
// initialiser takes effect before any constructor of a static object runs, so such a constructor
// can set it whatever the link order.
const Obscurer* g_process_obscurer = nullptr;

}  // namespace

std::vector<uint8_t> BlowfishCfb64(const uint8_t* key, size_t key_length, const uint8_t (&iv)[8],
                                   const std::vector<uint8_t>& data, bool encrypt) {
  if (data.empty()) return {};
  BF_KEY schedule;
  BF_set_key(&schedule, static_cast<int>(key_length), key);
  std::vector<uint8_t> out(data.size(), 0);
  // BF_cfb64_encrypt updates the vector and the position in place, so it gets a copy. Starting
  // again from the same vector at position 0 is what lets a separate call decrypt the result.
  unsigned char vector[8];
  std::memcpy(vector, iv, sizeof vector);
  int position = 0;
  BF_cfb64_encrypt(data.data(), out.data(), static_cast<long>(data.size()), &schedule, vector, &position,
                   encrypt ? BF_ENCRYPT : BF_DECRYPT);
  return out;
}

void CreateBlowfishObscurer(std::unique_ptr<Obscurer>& out) {
  uint8_t iv[8];
  std::memcpy(iv, kObscurerIv, sizeof iv);
  // The length counts the terminating NUL as a key byte; leaving it out would make a different
  // key, and values stored earlier could no longer be read.
  out = std::make_unique<BlowfishObscurer>(reinterpret_cast<const uint8_t*>(kObscurerKey), kObscurerKeyLength, iv);
}

const Obscurer* GetProcessObscurer() { return g_process_obscurer; }
void SetProcessObscurer(const Obscurer* obscurer) { g_process_obscurer = obscurer; }

}  // namespace Serialization
