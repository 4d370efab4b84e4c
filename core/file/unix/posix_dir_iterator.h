// Iterators of a POSIX directory: one that walks a directory stream, one
// that stands on a single entry given by its path. Both answer the
// attribute questions from lstat, so a symbolic link describes itself.
#pragma once

#include <sys/stat.h>

#include <string>

#include "core/file/unix/posix_dir.h"

class posix_dir::stat_iterator : public i_dir::iterator {
 public:
  file_identifier* GetIdentifier() override;
  const char16_t* GetName() override;
  uint64_t GetSize() override;
  uint64_t GetAllocatedSize() override;
  uint32_t GetType() override;
  uint64_t GetModificationTime() override;
  uint64_t GetChangeTime() override;
  uint64_t GetAccessTime() override;
  uint32_t GetUnixMode() override;
  bool IsHidden() override;
  uint32_t GetOwnerId() override;
  uint32_t GetGroupId() override;
  uint32_t GetLinkCount() override;
  uint32_t GetDeviceMajor() override;
  uint32_t GetDeviceMinor() override;
  uint64_t GetFileIndex() override;
  const char16_t* GetLinkTarget() override;

  // The entry's on-disk name, or null without an entry.
  virtual const char* GetNativeName() = 0;
  // Brings the lstat data up to date.
  virtual void StatFile() = 0;
  virtual void AcquireAllocatedSize() = 0;

 protected:
  void DoStat(const std::string& path);
  void ForgetEntry();
  void CommonAllocatedSize();
  // StatFile, then whether the data may be used.
  bool Stated();

  std::u16string name_text_;
  std::u16string link_text_;
  bool stat_done_ = false;
  struct stat64 stat_data_ = {};
  std::string link_path_;
  int32_t link_state_ = 0;
  uint64_t allocated_size_ = 0;
  bool allocated_done_ = false;
};

class posix_dir::iterator final : public posix_dir::stat_iterator {
 public:
  // Takes the stream; stands on the first entry (or carries the end error).
  iterator(const std::string& path, DIR* stream);
  ~iterator() override;

  void Next() override;
  uint32_t GetType() override;
  const char* GetNativeName() override;
  void StatFile() override;
  void AcquireAllocatedSize() override;

 private:
  std::string dir_path_;
  DIR* stream_;
  struct dirent64* entry_ = nullptr;
};

class posix_dir::self_iterator final : public posix_dir::stat_iterator {
 public:
  explicit self_iterator(const std::string& path);

  void Next() override;
  const char* GetNativeName() override;
  void StatFile() override;
  void AcquireAllocatedSize() override;

 private:
  std::string self_name_;
  std::string self_path_;
};
