// The directory interfaces over the real file system. A posix_dir is only
// a path: creating one opens, locks and checks nothing. Every operation
// converts the UTF-16 name with UnicodeToFsName, joins it to the path and
// calls the system on the result; the outcome is the last error.
#pragma once

#include <dirent.h>
#include <sys/types.h>

#include <cstdint>
#include <string>

#include "core/file/the_identifier.h"
#include "core/file/unix/posix_file.h"
#include "core/include/file/dir.h"

// IOCTL requests of a POSIX directory.
inline constexpr uint32_t kIoctlSetEntryTimes = FourCharCode("STME");
inline constexpr uint32_t kIoctlGetSymbolicPath = FourCharCode("GSYP");
inline constexpr uint32_t kIoctlGetFileSystemType = FourCharCode("GFST");
inline constexpr uint32_t kIoctlBackup = FourCharCode("BKUP");
inline constexpr uint32_t kIoctlRestore = FourCharCode("RSTR");

// Times in milliseconds since 1970-01-01 UTC; the creation time is unused.
struct entry_times_request {
  uint32_t Code;  // STME
  const char16_t* Name;
  int64_t WriteTime;
  int64_t CreationTime;
  int64_t AccessTime;
};

struct symbolic_path_request {
  uint32_t Code;  // GSYP
  uint32_t Unused1;
  uint32_t Unused2;
  const char16_t* Path;
  uint32_t Major;
  uint32_t Minor;
};

struct file_system_type_request {
  uint32_t Code;  // GFST
  char16_t Name[64];
};

struct WatchRecord;

class posix_dir final : public rio_dir {
 public:
  class stat_iterator;
  class iterator;
  class self_iterator;

  // `path` is absolute, in the file-system encoding.
  explicit posix_dir(std::string path) : path_(std::move(path)) {}
  ~posix_dir() override;

  si_file* OpenI(const char16_t* name, uint8_t mode) override;
  si_file* OpenI(i_dir::iterator* entry, uint8_t mode) override;
  si_file* OpenI(const file_identifier* id, uint8_t mode) override;
  posix_dir* OpenDir(const char16_t* name) override;
  posix_dir* OpenDir(i_dir::iterator* entry) override;
  posix_dir* OpenDir(const file_identifier* id) override;
  posix_dir* OpenDirOfPath(const char16_t** path) override;
  posix_dir* Duplicate() override;
  posix_dir* OpenSpecialDir(uint32_t id) override;
  i_dir::iterator* GetIterator() override;
  i_dir::iterator* GetIterator(const char16_t* name) override;
  i_dir::iterator* GetIterator(const file_identifier* id) override;
  i_dir::iterator* GetSelfIterator() override;
  const char16_t* GetPath() override;
  int CompareLocation(i_dir* other) override;
  int CompareIdentifiers(const file_identifier* a, const file_identifier* b) override;
  uint32_t GetDirType() override { return kDirTypePosix; }
  void GetDriveSize(uint64_t& total, uint64_t& free, uint64_t& available) override;
  bool IsSeparator(char16_t c) override { return c == u'/'; }
  char16_t GetSeparator() override { return u'/'; }
  bool IsCaseSensitive() override { return true; }
  void IOCTL(void* request) override;
  void EnableNotification(NotificationSink* sink) override;
  void RearmNotification() override;

  o_file* OpenO(const char16_t* name, uint8_t mode) override;
  o_file* OpenO(i_dir::iterator* entry, uint8_t mode) override;
  o_file* OpenO(const file_identifier* id, uint8_t mode) override;
  rio_file* OpenIO(const char16_t* name, uint8_t mode) override;
  rio_file* OpenIO(i_dir::iterator* entry, uint8_t mode) override;
  rio_file* OpenIO(const file_identifier* id, uint8_t mode) override;
  rio_file* Create(const char16_t* name, uint8_t mode, const access_rights* access) override;

  void Remove(const char16_t* name) override;
  void Rename(const char16_t* from, const char16_t* to) override;
  void CreateHardLink(const char16_t* name, const char16_t* existing) override;
  void CreateSymLink(const char16_t* name, const char16_t* target) override;
  void CreateDir(const char16_t* name, const access_rights* access) override;
  void RemoveDir(const char16_t* name) override;
  void SetAccessRights(const char16_t* name, const access_rights* access) override;
  void SetUnixPermissions(const char16_t* name, uint32_t mode) override;
  void SetUnixOwner(const char16_t* name, uint32_t uid, uint32_t gid) override;
  void CreateDeviceNode(const char16_t* name, uint32_t type, uint32_t mode, uint32_t major,
                        uint32_t minor) override;

  // The POSIX open procedure; null with the last error set on failure.
  virtual posix_file* Open(const std::string& path, int flags, bool range_lock_mode, mode_t mode);
  virtual i_dir::iterator* NewIterator(const std::string& path, DIR* stream);
  virtual i_dir::iterator* NewSelfIterator(const std::string& path);

  // Entry paths: the 8-bit path of an entry of this directory. A name with
  // ".." components resolves against the path text, an absolute name
  // replaces it. Failure (an iterator or identifier that names nothing
  // here, a name the file-system encoding cannot represent) records
  // "Error occurred while opening the file." and gives the empty path.
  std::string GetPath(const char16_t* name);
  std::string GetPath(i_dir::iterator* entry);
  std::string GetPath(const file_identifier* id);

  // The path of an entry whose name comes from outside (an archive member,
  // a downloaded list): the name must be one plain component, not empty,
  // not "." or "..", without "/", and representable on disk; anything else
  // is refused with "Error occurred while opening the file." and the name
  // as "path". The last error is left alone.
  [[nodiscard]] Common::Error CheckedEntryPath(const char16_t* name, std::string& path) const;

  const std::string& NativePath() const { return path_; }
  WatchRecord*& Watch() { return watch_; }

 private:
  // False when a non-empty name converts to no bytes.
  bool JoinName(const char16_t* name, std::string& out) const;
  // The empty-path error of a changing operation.
  void RefuseName(const char* function, Common::ErrorCode code);

  const std::string path_;
  std::u16string path_text_;
  WatchRecord* watch_ = nullptr;
};

// A directory object for the process's working directory, read once per
// process ("/" when getcwd fails); owned by the caller.
posix_dir* CreatePosixDir();

// Appends `name` to `path` component by component: a leading "/" starts
// over at "/", empty components and "." are dropped, ".." removes the last
// component (never the leading "/").
void AppendNormalizedPath(std::string& path, const std::string& name);

// The hooks of change notification and of the BKUP / RSTR requests; they
// live with the notification poller and the backup streams.
Common::Error PosixBackupFile(posix_dir& dir, void* request);
Common::Error PosixRestoreFile(posix_dir& dir, void* request);
