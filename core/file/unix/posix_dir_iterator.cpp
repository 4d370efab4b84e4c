/*
 * Answers attribute questions about directory entries from lstat data, either for each entry of a
 * walked stream or for one path. The getters go through the virtual StatFile, which fetches
 * stat_data_ by DoStat or checks that it was fetched, and they return a fallback value when the
 * iterator is in error. That error state is shared: it carries a failed lstat as well as the end
 * of the walk. Cached name, link text and allocated size hold for one entry and are dropped by
 * ForgetEntry when the walk moves on.
 */
#include "core/file/unix/posix_dir_iterator.h"

#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/file/unix/file_error.h"
#include "core/file/unix/fs_name.h"

namespace {

#define ITER_SITE(function) kPosixFileModule.Site(function, 5000 + __LINE__)

// Fractions of a millisecond are cut off: 1 s and 500900000 ns give 1500. A time before 1970 wraps
// to a large unsigned value, and a cast back to int64_t gives the negative count again.
uint64_t Milliseconds(const timespec& t) {
  return static_cast<uint64_t>(static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000);
}

uint32_t TypeFromMode(mode_t mode) {
  switch (mode & S_IFMT) {
    case S_IFCHR: return kEntryCharDevice;
    case S_IFBLK: return kEntryBlockDevice;
    case S_IFIFO: return kEntryFifo;
    case S_IFSOCK: return kEntrySocket;
    case S_IFLNK: return kEntrySymLink;
    case S_IFDIR: return kEntryDirectory;
    default: return kEntryRegular;
  }
}

}  // namespace

// ---- stat_iterator ----

void posix_dir::stat_iterator::DoStat(const std::string& path) {
  if (lstat64(path.c_str(), &stat_data_) == -1) {
    SetLastError(MakeFileError(ITER_SITE("DoStat"), kFileReadError, path.c_str()));
    stat_done_ = false;
    return;
  }
  SetLastError(Common::Error());
  stat_done_ = true;
  if (S_ISLNK(stat_data_.st_mode)) {
    link_path_ = path;
    link_state_ = 0;
  }
}

// stat_data_ keeps its old contents here; the cleared stat_done_ marks them as stale. Pointers
// handed out by GetName or GetLinkTarget end with the entry.
void posix_dir::stat_iterator::ForgetEntry() {
  name_text_.clear();
  link_text_.clear();
  link_path_.clear();
  stat_done_ = false;
  link_state_ = 0;
  allocated_size_ = 0;
  allocated_done_ = false;
}

void posix_dir::stat_iterator::CommonAllocatedSize() {
  if (Bad() || allocated_done_) return;
  StatFile();
  if (Bad()) return;
  // st_blocks counts units of 512 bytes whatever the block size of the file system: 8 blocks are
  // 4096 bytes, even when st_size is 1.
  allocated_size_ = static_cast<uint64_t>(stat_data_.st_blocks) * 512;
  allocated_done_ = true;
}

bool posix_dir::stat_iterator::Stated() {
  StatFile();
  return !Bad();
}

const char16_t* posix_dir::stat_iterator::GetName() {
  if (name_text_.empty()) {
    const char* native = GetNativeName();
    if (native != nullptr) name_text_ = FsNameToUnicode(native);
  }
  return name_text_.c_str();
}

file_identifier* posix_dir::stat_iterator::GetIdentifier() {
  const char* native = GetNativeName();
  if (native == nullptr) return nullptr;
  // Called for its side effect of filling name_text_; the length passed below counts the closing
  // zero byte of the native name.
  GetName();
  return new the_identifier(name_text_.c_str(), native, std::strlen(native) + 1);
}

uint64_t posix_dir::stat_iterator::GetSize() {
  return Stated() ? static_cast<uint64_t>(stat_data_.st_size) : 0;
}

uint64_t posix_dir::stat_iterator::GetAllocatedSize() {
  AcquireAllocatedSize();
  return Bad() ? 0 : allocated_size_;
}

uint32_t posix_dir::stat_iterator::GetType() { return Stated() ? TypeFromMode(stat_data_.st_mode) : 0; }

uint64_t posix_dir::stat_iterator::GetModificationTime() {
  return Stated() ? Milliseconds(stat_data_.st_mtim) : 0;
}

uint64_t posix_dir::stat_iterator::GetChangeTime() { return Stated() ? Milliseconds(stat_data_.st_ctim) : 0; }

uint64_t posix_dir::stat_iterator::GetAccessTime() { return Stated() ? Milliseconds(stat_data_.st_atim) : 0; }

uint32_t posix_dir::stat_iterator::GetUnixMode() { return Stated() ? stat_data_.st_mode : 0xFFFFFFFFu; }

// Judged by the leading dot of the name alone, without an lstat. An iterator in error or without
// an entry counts as hidden.
bool posix_dir::stat_iterator::IsHidden() {
  if (Bad()) return true;
  const char* native = GetNativeName();
  return native == nullptr || native[0] == '.';
}

uint32_t posix_dir::stat_iterator::GetOwnerId() { return Stated() ? stat_data_.st_uid : 0xFFFFFFFFu; }

uint32_t posix_dir::stat_iterator::GetGroupId() { return Stated() ? stat_data_.st_gid : 0xFFFFFFFFu; }

uint32_t posix_dir::stat_iterator::GetLinkCount() {
  return Stated() ? static_cast<uint32_t>(stat_data_.st_nlink) : 1;
}

uint32_t posix_dir::stat_iterator::GetDeviceMajor() { return Stated() ? major(stat_data_.st_rdev) : 0; }

uint32_t posix_dir::stat_iterator::GetDeviceMinor() { return Stated() ? minor(stat_data_.st_rdev) : 0; }

uint64_t posix_dir::stat_iterator::GetFileIndex() { return Stated() ? stat_data_.st_ino : 0; }

const char16_t* posix_dir::stat_iterator::GetLinkTarget() {
  if (!Stated() || !S_ISLNK(stat_data_.st_mode)) return nullptr;
  if (link_state_ != 0) return link_text_.c_str();
  char buffer[4096];
  // readlink does not terminate its result, so one byte of the buffer is kept for the zero added
  // below.
  ssize_t length = readlink(link_path_.c_str(), buffer, sizeof(buffer) - 1);
  if (length < 1) {
    link_state_ = -1;
    return nullptr;
  }
  buffer[length] = 0;
  link_text_ = FsNameToUnicode(buffer);
  link_state_ = 1;
  return link_text_.c_str();
}

// ---- iterator ----

posix_dir::iterator::iterator(const std::string& path, DIR* stream)
    : dir_path_(path.size() == 1 ? path : path + "/"), stream_(stream) {
  Next();
}

posix_dir::iterator::~iterator() {
  if (stream_ != nullptr) closedir(stream_);
}

void posix_dir::iterator::Next() {
  // A pending error of any kind stops the walk, a failed lstat of the current entry included, so
  // the caller has to take it before moving on.
  if (Bad()) return;
  ForgetEntry();
  for (;;) {
    // readdir64 returns null both at the end and on failure and sets errno only on failure, so an
    // old value must not linger here.
    errno = 0;
    entry_ = readdir64(stream_);
    if (entry_ == nullptr) {
      SetLastError(MakeFileError(ITER_SITE("Next"), kFileEndOfFile, dir_path_.c_str()));
      return;
    }
    // Only the directory itself and its parent are left out; "..data" and
    // other names that merely begin with dots are entries like any other.
    const char* name = entry_->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    return;
  }
}

const char* posix_dir::iterator::GetNativeName() { return entry_ != nullptr ? entry_->d_name : nullptr; }

void posix_dir::iterator::StatFile() {
  if (Bad()) return;
  if (entry_ == nullptr) {
    SetLastError(MakeFileCodeError(ITER_SITE("StatFile"), kFileReadError));
    return;
  }
  // dir_path_ ends in a slash, so the name can follow directly: "/tmp" was stored as "/tmp/",
  // while "/" was kept. stat_done_ is not looked at, so a repeated call fetches anew.
  DoStat(dir_path_ + entry_->d_name);
}

uint32_t posix_dir::iterator::GetType() {
  // The type in the stream entry saves an lstat. File systems may leave it as DT_UNKNOWN, which
  // falls through to the lstat answer.
  if (!Bad() && entry_ != nullptr && !stat_done_) {
    switch (entry_->d_type) {
      case DT_FIFO: return kEntryFifo;
      case DT_CHR: return kEntryCharDevice;
      case DT_DIR: return kEntryDirectory;
      case DT_BLK: return kEntryBlockDevice;
      case DT_REG: return kEntryRegular;
      case DT_LNK: return kEntrySymLink;
      case DT_SOCK: return kEntrySocket;
      default: break;
    }
  }
  return stat_iterator::GetType();
}

void posix_dir::iterator::AcquireAllocatedSize() {
  if (Bad()) return;
  if (entry_ == nullptr) {
    SetLastError(MakeFileCodeError(ITER_SITE("AcquireAllocatedSize"), kFileReadError));
    return;
  }
  CommonAllocatedSize();
}

// ---- self_iterator ----

posix_dir::self_iterator::self_iterator(const std::string& path) : self_path_(path) {
  size_t slash = path.rfind('/');
  self_name_ = slash == std::string::npos ? path : path.substr(slash + 1);
  if (self_name_.empty()) self_name_.assign(1, '/');
  DoStat(self_path_);
}

void posix_dir::self_iterator::Next() {
  if (!Bad()) SetLastError(MakeFileCodeError(ITER_SITE("Next"), kFileNotSupported));
}

const char* posix_dir::self_iterator::GetNativeName() { return self_name_.c_str(); }

void posix_dir::self_iterator::StatFile() {
  // The lstat is done once, in the constructor. If it failed and the error was taken since, there
  // is no data to answer from, and a new error is set.
  if (!Bad() && !stat_done_) SetLastError(MakeFileCodeError(ITER_SITE("StatFile"), kFileNotSupported));
}

void posix_dir::self_iterator::AcquireAllocatedSize() { CommonAllocatedSize(); }
