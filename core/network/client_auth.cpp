/*
 * Packs a user name and a password into one heap block as two zero-terminated UTF-16 texts and
 * hands that block out a single time. The provider creates a handler, whose constructor fills the
 * block; GetCredentials copies it to the caller and wipes it, and the destructor wipes a block
 * that was not collected. Buffer and size change together, so a size of 0 means that nothing is
 * held.
 */
#include "core/network/client_auth.h"

#include <cstring>
#include <new>

namespace Network {

namespace {

size_t UnitsWithTerminator(const char16_t* text) {
  size_t n = 0;
  if (text)
    while (text[n]) ++n;
  return n + 1;
}

// A wipe the compiler may not drop as a dead store.
void SecureZero(void* data, size_t size) {
  volatile unsigned char* bytes = static_cast<volatile unsigned char*>(data);
  while (size--) *bytes++ = 0;
}

DefClientAuthProvider g_default_provider;

}  // namespace

DefClientAuthHandler::DefClientAuthHandler(uint32_t kind, const char16_t* user,
                                           const char16_t* password)
    : kind_(kind) {
  if (kind != kAuthKindPassword) return;
  const size_t user_units = UnitsWithTerminator(user);
  const size_t password_units = UnitsWithTerminator(password);
  const size_t bytes = (user_units + password_units) * sizeof(char16_t);
  buffer_ = new (std::nothrow) unsigned char[bytes];
  // After a failed allocation the handler still exists with size 0, and GetCredentials answers
  // kAuthUnavailable.
  if (!buffer_) return;
  // The zero fill supplies both terminators, which the copies below leave out. For "u" and "p" the
  // block is (2 + 2) * 2 = 8 bytes, with the password at offset 4.
  std::memset(buffer_, 0, bytes);
  if (user) std::memcpy(buffer_, user, (user_units - 1) * sizeof(char16_t));
  if (password)
    std::memcpy(buffer_ + user_units * sizeof(char16_t), password,
                (password_units - 1) * sizeof(char16_t));
  size_ = static_cast<uint32_t>(bytes);
}

DefClientAuthHandler::~DefClientAuthHandler() { Wipe(); }

void DefClientAuthHandler::Wipe() {
  if (!buffer_) return;
  SecureZero(buffer_, size_);
  delete[] buffer_;
  buffer_ = nullptr;
  size_ = 0;
}

uint32_t DefClientAuthHandler::GetCredentials(const void*, const void*, void* destination,
                                              uint32_t& size) {
  if (kind_ == kAuthKind32 || kind_ == kAuthKind64) return kAuthOk;
  // A destination that is too small leaves the block in place, so the caller can try again with
  // GetSize() bytes.
  if (!buffer_ || !destination || size < size_) return kAuthUnavailable;
  std::memcpy(destination, buffer_, size_);
  size = size_;
  Wipe();
  return kAuthOk;
}

ClientAuthHandler* DefClientAuthProvider::CreateHandler(uint32_t kind, const void*,
                                                        const char16_t* user,
                                                        const char16_t* password) {
  return new (std::nothrow) DefClientAuthHandler(kind, user, password);
}

ClientAuthProvider& DefaultClientAuthProvider() { return g_default_provider; }

}  // namespace Network
