// Opening, locking and replacing one registry file. Loads hold a shared
// lock on the file's first byte while they read; a save holds an exclusive
// lock from before it reads the file on disk until after it has replaced
// it. The lock is always taken on the file that is at the path once the
// lock is held: a file replaced meanwhile is opened and locked again.
#pragma once

#include <sys/stat.h>

#include <string>

#include "core/common/error.h"

namespace Common::Registry {

class FileAccessor {
 public:
  explicit FileAccessor(std::string path) : Path_(std::move(path)) {}
  FileAccessor(const FileAccessor&) = delete;
  FileAccessor& operator=(const FileAccessor&) = delete;
  ~FileAccessor() { EndWrite(); }

  const std::string& Path() const { return Path_; }

  // The whole file under a shared lock; `exists` false when there is none.
  Error Read(std::string& bytes, bool& exists);

  // Opens the file for writing (creating it empty, mode 0600, when it is
  // missing) and locks it exclusively. When the locked file is the one
  // Read read (the same file, size and modification time), `unchanged`
  // is set and nothing is read; otherwise `on_disk` gets what is on disk
  // now.
  Error BeginWrite(std::string& on_disk, bool& unchanged);
  // While the exclusive lock is held: writes `data` to a temporary file
  // beside the registry file (every write checked, then fsync), gives it
  // the registry file's mode and renames it over the registry file. On any
  // failure the registry file is unchanged and the error is returned.
  Error ReplaceWith(const std::string& data);
  // Releases the lock (also done by the destructor).
  void EndWrite();

 private:
  // Opens `Path_` with `flags`, takes the lock of `lock_type` (waiting) and
  // makes sure the locked file is still the one at the path.
  Error OpenLocked(int flags, short lock_type, int& fd, struct stat& st, bool& exists);
  Error SaveError(const char* function, uint32_t line, int error_number) const;
  Error ReadError(const char* function, uint32_t line, int error_number) const;
  // A read error under a shared lock, a save error under an exclusive one.
  Error AccessError(short lock_type, const char* function, uint32_t line, int error_number) const;

  std::string Path_;
  int WriteFd_ = -1;
  struct stat WriteStat_ {};
  // The file Read read, when it read one.
  struct stat ReadStat_ {};
  bool ReadOne_ = false;
};

}  // namespace Common::Registry
