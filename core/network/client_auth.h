// Client credentials for stream connections: a provider makes a handler
// for a user name and password, and the handler hands them out once.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Network {

// Credential kinds: 0 carries the user name and password; the handlers of
// kinds 32 and 64 deliver nothing.
inline constexpr uint32_t kAuthKindPassword = 0;
inline constexpr uint32_t kAuthKind32 = 32;
inline constexpr uint32_t kAuthKind64 = 64;

// Status answers of GetCredentials.
inline constexpr uint32_t kAuthOk = 0;
inline constexpr uint32_t kAuthUnavailable = 2;

class ClientAuthHandler {
 public:
  virtual uint32_t GetSize() = 0;
  // Copies the credentials into `destination` (`size` bytes in, the bytes
  // copied out) and wipes the handler's copy, so they are taken once.
  virtual uint32_t GetCredentials(const void* unused1, const void* unused2, void* destination,
                                  uint32_t& size) = 0;
  virtual ~ClientAuthHandler() = default;
};

class ClientAuthProvider {
 public:
  virtual ~ClientAuthProvider() = default;
  virtual uint32_t GetAuthKinds() = 0;
  // A new handler owned by the caller; null texts count as empty.
  virtual ClientAuthHandler* CreateHandler(uint32_t kind, const void* unused,
                                           const char16_t* user, const char16_t* password) = 0;
};

class DefClientAuthHandler final : public ClientAuthHandler {
 public:
  DefClientAuthHandler(uint32_t kind, const char16_t* user, const char16_t* password);
  // Wipes and frees what is still held.
  ~DefClientAuthHandler() override;
  DefClientAuthHandler(const DefClientAuthHandler&) = delete;
  DefClientAuthHandler& operator=(const DefClientAuthHandler&) = delete;

  uint32_t GetSize() override { return size_; }
  uint32_t GetCredentials(const void* unused1, const void* unused2, void* destination,
                          uint32_t& size) override;

 private:
  void Wipe();

  int32_t ref_count_ = 1;
  unsigned char* buffer_ = nullptr;
  uint32_t size_ = 0;
  uint32_t kind_;
};

class DefClientAuthProvider final : public ClientAuthProvider {
 public:
  uint32_t GetAuthKinds() override { return kAuthKind64; }
  ClientAuthHandler* CreateHandler(uint32_t kind, const void* unused, const char16_t* user,
                                   const char16_t* password) override;
};

// The process-wide default provider.
ClientAuthProvider& DefaultClientAuthProvider();

}  // namespace Network
