// An owned file descriptor: closed through the checked close when the holder
// goes away, so no path out of a function can leak it.
#pragma once

#include <utility>

#include "core/safe_close/safe_close.h"

namespace LinuxEx {

class ScopedFd {
 public:
  ScopedFd() = default;
  explicit ScopedFd(int fd) : fd_(fd) {}
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;
  ScopedFd(ScopedFd&& other) noexcept : fd_(other.Release()) {}
  ScopedFd& operator=(ScopedFd&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  ~ScopedFd() { Reset(); }

  int Get() const { return fd_; }
  bool Valid() const { return fd_ >= 0; }
  // Gives the descriptor up without closing it.
  int Release() { return std::exchange(fd_, -1); }
  void Reset(int fd = -1) {
    if (fd_ >= 0) SafeClose(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

}  // namespace LinuxEx
