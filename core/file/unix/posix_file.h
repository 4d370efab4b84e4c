// The file interfaces over a real file descriptor. Descriptors are opened,
// locked and closed through the byte-range lock layer, so that a file is
// locked like a Windows file handle: by default whole, for the lifetime of
// the object, shared for reading and exclusive for writing; in range-lock
// mode not at all until the caller asks for byte ranges.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "core/include/file/file.h"

// IOCTL requests of a POSIX file.
inline constexpr uint32_t kIoctlGetSector = FourCharCode("GSEC");
inline constexpr uint32_t kIoctlUnixIoctl = FourCharCode("UIOC");
inline constexpr uint32_t kIoctlSetAppend = FourCharCode("SAMI");
inline constexpr uint32_t kIoctlGetInodeFlags = FourCharCode("GUFL");
inline constexpr uint32_t kIoctlSetInodeFlags = FourCharCode("SUFL");
inline constexpr uint32_t kIoctlSetFileTimes = FourCharCode("SFTM");
inline constexpr uint32_t kIoctlPunchHole = FourCharCode("SDAT");

struct sector_request {
  uint32_t Code;  // GSEC
  uint64_t Sector;
  uint32_t SectorsLeft;
  uint32_t Word;
  uint8_t Byte;
};

struct unix_ioctl_request {
  uint32_t Code;  // UIOC
  uint32_t Request;
  uintptr_t Argument;
  int32_t Result;
  int32_t ErrorNumber;
};

struct inode_flags_request {
  uint32_t Code;  // GUFL or SUFL
  uint32_t Flags;
};

// Times in milliseconds since 1970-01-01 UTC; the creation time is unused.
struct file_times_request {
  uint32_t Code;  // SFTM
  int64_t WriteTime;
  int64_t CreationTime;
  int64_t AccessTime;
};

struct punch_hole_request {
  uint32_t Code;  // SDAT
  uint64_t Offset;
  uint64_t Length;
};

class posix_file final : public rio_file {
 public:
  using i_file::Read;
  using o_file::Write;

  // Opens `path` (already in the file-system encoding) with the open
  // `flags`; null with `error` set on failure, else `error` is success.
  static posix_file* Open(const std::string& path, int flags, bool range_lock_mode, mode_t mode,
                          Common::Error& error);

  ~posix_file() override;

  void Read(void* buffer, uint32_t size, uint32_t& done) override;
  void Write(const void* data, uint32_t size, uint32_t& done) override;
  void Flush() override;
  uint64_t Seek(uint64_t position) override;
  uint64_t SeekCur(int64_t offset) override;
  uint64_t SeekEnd(int64_t offset) override;
  void Truncate(uint64_t length) override;
  void LockShared(uint64_t start, uint64_t length, bool wait) override;
  void LockExclusive(uint64_t start, uint64_t length, bool wait) override;
  void Unlock(uint64_t start, uint64_t length) override;
  void IOCTL(void* request) override;

  int Descriptor() const { return fd_; }

 private:
  posix_file(int fd, bool range_lock_mode) : fd_(fd), range_lock_mode_(range_lock_mode) {}
  uint64_t DoSeek(int64_t offset, int whence);
  void DoLockFileHandle(short type, uint64_t start, uint64_t length, bool wait);
  void GetSector(sector_request* request);

  int fd_;
  bool range_lock_mode_;
};
