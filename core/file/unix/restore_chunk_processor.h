// Restore from backup streams: a processor reads the chunks of one entry
// and recreates it in a directory (file, directory, device node, FIFO,
// socket or symbolic link), fills a file with its data (plain or from a
// Windows backup stream, keeping sparse ranges as holes) and applies the
// attribute word, times, owner, mode and extended attributes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/file/backup_stream.h"
#include "core/include/file/dir.h"

namespace RestoreHelpers {

// The entry being recreated in `ParentDir`.
class RestoreTarget {
 public:
  // `name` is not copied; it must outlive the target.
  RestoreTarget(o_dir* parent, const char16_t* name) : ParentDir(parent), ItemName(name) {}
  // Closes the file; an item this request created and failed to restore
  // (file, node or link; never a directory) is removed, unless it was kept.
  ~RestoreTarget();
  RestoreTarget(const RestoreTarget&) = delete;
  RestoreTarget& operator=(const RestoreTarget&) = delete;

  // Each records its failure in ItemError and answers true on success.
  bool MayCreateFile();
  bool MayCreateDirectory();
  bool MayCreateNode(uint32_t type, uint32_t mode, uint32_t major, uint32_t minor);
  bool MayCreateSymLink(const char16_t* target);
  // Moves ParentDir's last error into ItemError; 0 and `tolerated` count
  // as success.
  bool TakeDirError(Common::ErrorCode tolerated);
  // The callback's decision on the pending ItemError (2 without a callback).
  int Ask4SecurityWriting(const backup_request& request);
  // Marks the item as one the caller keeps despite ItemError.
  void Keep() { kept_ = true; }

  int32_t CreatedType = -1;
  o_dir* ParentDir;
  const char16_t* ItemName;
  o_file* FileTarget = nullptr;
  Common::Error ItemError;

 private:
  // The type of the entry that exists under ItemName now (lstat), or -1.
  int32_t ExistingType();
  bool kept_ = false;
};

class RestoreChunkProcessor {
 public:
  virtual ~RestoreChunkProcessor() = default;
  // May take the reader out of the holder.
  virtual Common::Error ProcessChunk(uint8_t kind, std::unique_ptr<i_file>& reader,
                                     const backup_request& request) = 0;
  virtual Common::Error DoRestore(const backup_request& request) = 0;
  // May consume one Windows stream whose 20-byte header was read; "not
  // supported" leaves it to the built-in handling.
  virtual Common::Error ProcessWinntStream(i_file* reader, const unsigned char* header,
                                           BackupCallback* callback) = 0;
};

class CommonRestoreChunkProcessor : public RestoreChunkProcessor {
 public:
  CommonRestoreChunkProcessor(o_dir* parent, const char16_t* name)
      : Target(std::make_unique<RestoreTarget>(parent, name)) {}

  Common::Error ProcessChunk(uint8_t kind, std::unique_ptr<i_file>& reader,
                             const backup_request& request) override;
  Common::Error DoRestore(const backup_request& request) override;
  Common::Error ProcessWinntStream(i_file* reader, const unsigned char* header,
                                   BackupCallback* callback) override;

  uint64_t SavedLastWrite = 0;
  uint64_t SavedCreation = 0;
  int32_t SavedAttributes = -1;
  // size, type, uid, gid, mode of a POSIX record; size 0 until one arrives.
  uint32_t SavedPosixRecord[5] = {};
  std::unique_ptr<RestoreTarget> Target;

 private:
  void ProcessPosixRecord(i_file* reader);
  void ApplyTimes();
};

// Copies at most `limit` bytes of `reader` to `file` in 16 KiB blocks,
// reporting each block's size.
[[nodiscard]] Common::Error RestorePlainStream(i_file* reader, o_file* file, uint64_t limit,
                                               BackupCallback* callback);
// Writes the unnamed data and sparse blocks of a Windows backup stream to
// `file`, seeking over gaps so that they stay holes; other streams are
// skipped.
[[nodiscard]] Common::Error RestoreWindowsStream(RestoreChunkProcessor* processor, i_file* reader,
                                                 o_file* file, BackupCallback* callback);

}  // namespace RestoreHelpers

class posix_dir;

// Adds extended attributes (kind 7) to the common restore.
class PosixRestoreChunkProcessor final : public RestoreHelpers::CommonRestoreChunkProcessor {
 public:
  PosixRestoreChunkProcessor(posix_dir& dir, const char16_t* name);
  Common::Error ProcessChunk(uint8_t kind, std::unique_ptr<i_file>& reader,
                             const backup_request& request) override;

  std::u16string DirPathText;
  std::u16string ItemNameText;

 private:
  Common::Error RestoreXattrs(i_file* reader);
};
