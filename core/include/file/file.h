// Byte streams of every kind (disk files, memory buffers, archive members,
// pipes) are reached through these interfaces, split by what a stream can do.
// No operation throws or returns an error: each object keeps the outcome of
// its last failing operation, which the caller tests with Bad() and takes
// with TakeLastError().
#pragma once

#include <cstdint>

#include "core/common/error.h"

// Error codes of the file facility (4).
inline constexpr Common::ErrorCode kFileReadError = 0x40001;
inline constexpr Common::ErrorCode kFileEndOfFile = 0x40002;
inline constexpr Common::ErrorCode kFileWriteError = 0x40003;
inline constexpr Common::ErrorCode kFileDiskFull = 0x40004;
inline constexpr Common::ErrorCode kFileSeekError = 0x40005;
inline constexpr Common::ErrorCode kFileNoMemory = 0x40006;
inline constexpr Common::ErrorCode kFileOpenError = 0x40007;
inline constexpr Common::ErrorCode kFileDeleteError = 0x40008;
inline constexpr Common::ErrorCode kFileRenameError = 0x40009;
inline constexpr Common::ErrorCode kFileCreateError = 0x4000A;
inline constexpr Common::ErrorCode kFileNotReady = 0x4000B;
inline constexpr Common::ErrorCode kFileReadOnly = 0x4000C;
inline constexpr Common::ErrorCode kFileCorrupted = 0x4000D;
inline constexpr Common::ErrorCode kFileNotSupported = 0x4000E;
inline constexpr Common::ErrorCode kFileCanceled = 0x4000F;
inline constexpr Common::ErrorCode kFileNotFound = 0x40011;
inline constexpr Common::ErrorCode kFileExists = 0x40013;
inline constexpr Common::ErrorCode kFileAccessDenied = 0x40014;
inline constexpr Common::ErrorCode kFileNetworkDisconnected = 0x40015;
inline constexpr Common::ErrorCode kFileLockFailed = 0x40017;
inline constexpr Common::ErrorCode kFileSecurityError = 0x40023;

// The text of a file-facility code (the catalogue's, in the current language,
// where the catalogue has it); null for a code outside the
// facility. The texts live until exit, so records may reference them.
const char16_t* FileErrorMessage(Common::ErrorCode code);

// A record of the UTF-16 text kind carrying `code` and its message.
Common::Error MakeFileCodeError(const Common::ErrorSite& site, Common::ErrorCode code);

// True when some record of the chain carries `code`.
bool ErrorChainHasCode(const Common::Error& error, Common::ErrorCode code);

// Four-character request codes: the bytes of the code, in memory order,
// spell the name ("GUFL" is 0x4C465547).
constexpr uint32_t FourCharCode(const char (&name)[5]) {
  return static_cast<uint32_t>(static_cast<unsigned char>(name[0])) |
         static_cast<uint32_t>(static_cast<unsigned char>(name[1])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(name[2])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(name[3])) << 24;
}

// Every IOCTL request record begins with its code.
struct ioctl_request {
  uint32_t Code;
};

// The common base of files, directories and iterators: the last error.
class file_object {
 public:
  file_object() = default;
  file_object(const file_object&) = delete;
  file_object& operator=(const file_object&) = delete;
  virtual ~file_object();

  // `request` points to a record that begins with a four-character code.
  // The default keeps a pending error, else records "not supported".
  virtual void IOCTL(void* request);

  bool Bad() const { return last_error_.Code() != 0; }
  Common::Error TakeLastError();
  void SetLastError(const Common::Error& error) { last_error_ = error; }
  // Drops the last error (a failure the caller deliberately ignores).
  void ClearLastError() { last_error_ = Common::Error(); }
  const Common::Error& LastError() const { return last_error_; }

 protected:
  // Records `code` with its message unless an error is already pending
  // (the sticky rule of files).
  void SetErrorIfClear(const Common::ErrorSite& site, Common::ErrorCode code);

 private:
  Common::Error last_error_;
};

class i_file : public virtual file_object {
 public:
  // Sets done to 0 first; done below size without an error means the data
  // ended.
  virtual void Read(void* buffer, uint32_t size, uint32_t& done) = 0;
  ~i_file() override;

  // Reads exactly `size` bytes or records "The end of the file has been
  // reached." (implementations add `using i_file::Read;`).
  void Read(void* buffer, uint32_t size);
};

class o_file : public virtual file_object {
 public:
  // Sets done to 0 first; done below size without an error means the medium
  // took no more.
  virtual void Write(const void* data, uint32_t size, uint32_t& done) = 0;
  virtual void Flush();
  ~o_file() override;

  // Writes exactly `size` bytes or records "The disk is full."
  // (implementations add `using o_file::Write;`).
  void Write(const void* data, uint32_t size);
};

class sized_file : public virtual file_object {
 public:
  virtual void Rewind() = 0;
  virtual uint64_t Size() = 0;
  ~sized_file() override;
};

class raccess_file : public virtual sized_file {
 public:
  // Seek (0).
  void Rewind() override;
  // The end position found by SeekEnd (0); the position is restored.
  uint64_t Size() override;
  // Each returns the new absolute position.
  virtual uint64_t Seek(uint64_t position) = 0;
  virtual uint64_t SeekCur(int64_t offset) = 0;
  virtual uint64_t SeekEnd(int64_t offset) = 0;
  // A length of 0 reaches to the end of the file.
  virtual void Unlock(uint64_t start, uint64_t length);
};

class si_file : public i_file, public virtual sized_file {};

class ri_file : public si_file, public virtual raccess_file {
 public:
  virtual void LockShared(uint64_t start, uint64_t length, bool wait);
};

class ro_file : public o_file, public virtual raccess_file {
 public:
  virtual void Truncate(uint64_t length) = 0;
  virtual void LockExclusive(uint64_t start, uint64_t length, bool wait);
};

class rio_file : public ri_file, public ro_file {};
