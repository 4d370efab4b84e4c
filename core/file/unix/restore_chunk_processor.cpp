/*
 * Rebuilds one directory item from a stream of backup chunks. DoRestore fetches the chunks and
 * passes them to ProcessChunk, which creates the item through the MayCreate methods of
 * RestoreTarget, copies file data at once and saves attributes, times, owner and mode until the
 * last chunk is done. Two fields of the target tie the steps together: CreatedType lets the item
 * be created once and as one type, and ItemError stops the work and helps decide in the destructor
 * whether an incomplete item is removed.
 */
#include "core/file/unix/restore_chunk_processor.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/common/safe_assert.h"
#include "core/file/unix/posix_dir.h"
#include "core/file/unix/posix_file.h"

namespace RestoreHelpers {

namespace {

constexpr Common::ErrorModule kRestoreModule{0x6B19E4A7, 0x71C3D000, "core/file/restore_helpers"};
constexpr uint32_t kCopyBlock = 16384;
constexpr uint32_t kStreamHeaderSize = 20;
constexpr uint32_t kBackupData = 1;
constexpr uint32_t kBackupSparseBlock = 9;
// The largest POSIX record: a symbolic link of 65535 units.
constexpr uint32_t kMaxPosixRecord = 24 + 2 * 0xFFFF;
// A record's mode of all bits set means "unknown"; taken as permission bits
// it would make the item set-user-ID and writable by everyone.
constexpr uint32_t kUnknownMode = 0xFFFFFFFFu;
// What a node of unknown mode is created with, as a file is.
constexpr uint32_t kDefaultNodeMode = 0644;

void RestoreAssert(bool ok, const char* expression, int line) {
  if (!ok) (void)Common::SafeAssertFailed(expression, "core/file/restore_helpers", line);
}

Common::Error FileError(const char* function, uint32_t line, Common::ErrorCode code) {
  return MakeFileCodeError(kRestoreModule.Site(function, line), code);
}

bool Canceled(BackupCallback* callback) { return callback != nullptr && callback->IsCanceled(); }

// Reads exactly `size` bytes; a short chunk is "end of file".
Common::Error ReadExactly(i_file* reader, void* buffer, uint32_t size) {
  reader->Read(buffer, size);
  if (reader->Bad()) return reader->TakeLastError();
  return Common::Error();
}

}  // namespace

// ---- the target ----

RestoreTarget::~RestoreTarget() {
  // The file is closed before its name is removed below.
  delete FileTarget;
  FileTarget = nullptr;
  // An item that failed is removed unless it was kept. A directory stays, since MayCreateDirectory
  // also accepts one that existed before, with contents of its own.
  if (ItemError.Code() != 0 && !kept_ && CreatedType != -1 &&
      CreatedType != static_cast<int32_t>(kEntryDirectory)) {
    ParentDir->Remove(ItemName);
    (void)ParentDir->TakeLastError();
  }
}

// Moves the error of the last ParentDir call into ItemError, so it has to follow that call
// directly. The tolerated code counts as success; passing 0 tolerates nothing.
bool RestoreTarget::TakeDirError(Common::ErrorCode tolerated) {
  ItemError = ParentDir->TakeLastError();
  const Common::ErrorCode code = ItemError.Code();
  if (code == 0 || code == tolerated) {
    ItemError = Common::Error();
    return true;
  }
  return false;
}

// Returns -1 both for a missing item and for a parent that cannot be read. The lookup error is
// dropped, since absence is an ordinary answer here.
int32_t RestoreTarget::ExistingType() {
  auto* reader = dynamic_cast<i_dir*>(ParentDir);
  if (reader == nullptr) return -1;
  std::unique_ptr<i_dir::iterator> entry(reader->GetIterator(ItemName));
  (void)reader->TakeLastError();
  if (!entry || entry->Bad()) return -1;
  return static_cast<int32_t>(entry->GetType());
}

bool RestoreTarget::MayCreateFile() {
  // A repeated request for the same type succeeds without creating again; a request for another
  // type means contradicting chunks. The other MayCreate methods follow the same scheme.
  if (CreatedType == static_cast<int32_t>(kEntryRegular)) return true;
  if (CreatedType != -1) {
    ItemError = FileError("MayCreate", 140, kFileCorrupted);
    return false;
  }
  // Creating over a symbolic link would open and truncate whatever the link
  // points to, possibly outside the directory: the link is replaced instead.
  if (ExistingType() == static_cast<int32_t>(kEntrySymLink)) {
    ParentDir->Remove(ItemName);
    if (!TakeDirError(0)) return false;
  }
  FileTarget = ParentDir->Create(ItemName, 0, nullptr);
  bool result = TakeDirError(0);
  RestoreAssert((FileTarget != nullptr) == result, "(FileTarget != 0) == result", 152);
  if (!result) {
    delete FileTarget;
    FileTarget = nullptr;
    return false;
  }
  // Set only after success: the destructor goes by CreatedType, and an item that this target
  // failed to create must not be removed.
  CreatedType = static_cast<int32_t>(kEntryRegular);
  return true;
}

bool RestoreTarget::MayCreateDirectory() {
  if (CreatedType == static_cast<int32_t>(kEntryDirectory)) return true;
  if (CreatedType != -1) {
    ItemError = FileError("MayCreate", 168, kFileCorrupted);
    return false;
  }
  ParentDir->CreateDir(ItemName, nullptr);
  if (!TakeDirError(kFileExists)) return false;
  // An existing directory is accepted, but not a link or a file in its
  // place: restoring into a link would write wherever it points.
  const int32_t existing = ExistingType();
  if (existing != -1 && existing != static_cast<int32_t>(kEntryDirectory)) {
    ItemError = FileError("MayCreate", 177, kFileExists);
    return false;
  }
  CreatedType = static_cast<int32_t>(kEntryDirectory);
  return true;
}

bool RestoreTarget::MayCreateNode(uint32_t type, uint32_t mode, uint32_t major, uint32_t minor) {
  if (CreatedType == static_cast<int32_t>(type)) return true;
  if (CreatedType != -1) {
    ItemError = FileError("MayCreate", 187, kFileCorrupted);
    return false;
  }
  ParentDir->CreateDeviceNode(ItemName, type, mode, major, minor);
  if (!TakeDirError(0)) return false;
  CreatedType = static_cast<int32_t>(type);
  return true;
}

bool RestoreTarget::MayCreateSymLink(const char16_t* target) {
  if (CreatedType == static_cast<int32_t>(kEntrySymLink)) return true;
  if (CreatedType != -1) {
    ItemError = FileError("MayCreate", 199, kFileCorrupted);
    return false;
  }
  ParentDir->CreateSymLink(ItemName, target);
  if (!TakeDirError(0)) return false;
  // FileTarget stays null, so later data chunks are passed over and the times are set through the
  // parent.
  CreatedType = static_cast<int32_t>(kEntrySymLink);
  return true;
}

int RestoreTarget::Ask4SecurityWriting(const backup_request& request) {
  // Without a callback the answer is 2, which DoRestore takes as keeping the item and reporting
  // success.
  if (request.RequestCallback == nullptr) return 2;
  std::u16string path;
  if (auto* reader = dynamic_cast<i_dir*>(ParentDir)) {
    const char16_t* dir_path = reader->GetPath();
    RestoreAssert(dir_path != nullptr, "path", 213);
    if (dir_path) path = dir_path;
  }
  path += ItemName;
  Common::Error error = FileError("Ask4SecurityWriting", 217, kFileSecurityError);
  error.SetCause(ItemError);
  return request.RequestCallback->OnSecurityError(error, path.c_str());
}

// ---- streams ----

Common::Error RestorePlainStream(i_file* reader, o_file* file, uint64_t limit,
                                 BackupCallback* callback) {
  // limit caps the copy, and an earlier end of the reader is no error. A limit of 40000 is copied
  // in pieces of at most 16384, such as 16384, 16384 and 7232 bytes.
  std::vector<unsigned char> buffer(kCopyBlock);
  uint64_t copied = 0;
  while (copied < limit) {
    if (Canceled(callback)) return FileError("RestorePlainStream", 230, kFileCanceled);
    const uint64_t left = limit - copied;
    const uint32_t want = left < kCopyBlock ? static_cast<uint32_t>(left) : kCopyBlock;
    uint32_t done = 0;
    reader->Read(buffer.data(), want, done);
    if (reader->Bad()) return reader->TakeLastError();
    if (done == 0) break;
    if (Canceled(callback)) return FileError("RestorePlainStream", 237, kFileCanceled);
    file->Write(buffer.data(), done);
    if (file->Bad()) return file->TakeLastError();
    copied += done;
    if (callback) callback->OnProgress(done);
  }
  return Common::Error();
}

// Reads a sequence of 20-byte headers, each followed by its name and data, as Windows backup
// streams have them. Data goes to its place in the file, and gaps between blocks are sought over
// so that they stay holes.
Common::Error RestoreWindowsStream(RestoreChunkProcessor* processor, i_file* reader, o_file* file,
                                   BackupCallback* callback) {
  // Leaving holes needs seeking, so a file that can only be written in sequence is refused.
  auto* seekable = dynamic_cast<raccess_file*>(file);
  if (seekable == nullptr) return FileError("RestoreWindowsStream", 249, kFileNotSupported);
  std::vector<unsigned char> buffer(kCopyBlock);
  // pos is the write position, end the end of the last block, empty ones included. For 4096 bytes
  // at 0 and an empty sparse block at 1048576, pos stays 4096 and end becomes 1048576; when the
  // chunk ends, the code seeks 1044479 forward and writes one zero at 1048575.
  uint64_t pos = 0, end = 0;
  for (;;) {
    unsigned char header[kStreamHeaderSize];
    uint32_t got = 0;
    reader->Read(header, kStreamHeaderSize, got);
    if (reader->Bad()) return reader->TakeLastError();
    if (got == 0) {
      // A trailing hole: the last byte is written so the file reaches its
      // full size; everything before it stays unallocated.
      if (pos < end) {
        seekable->SeekCur(static_cast<int64_t>(end - pos - 1));
        if (seekable->Bad()) return seekable->TakeLastError();
        const unsigned char zero = 0;
        file->Write(&zero, 1);
        if (file->Bad()) return file->TakeLastError();
      }
      return Common::Error();
    }
    // Only an end exactly between two streams is regular; 1 to 19 bytes are a cut-off header.
    if (got < kStreamHeaderSize) return FileError("RestoreWindowsStream", 269, kFileEndOfFile);

    // The hook sees the header first. On success it must have read the name and data as well; with
    // kFileNotSupported it must have read nothing, because the code below goes on from just after
    // the header.
    Common::Error hooked = processor->ProcessWinntStream(reader, header, callback);
    if (hooked.Code() == 0) continue;
    if (hooked.Code() != kFileNotSupported) return hooked;

    const uint32_t stream_id = GetLe32(header);
    const uint64_t size = GetLe64(header + 8);
    const uint32_t name_size = GetLe32(header + 16);
    uint64_t offset = 0, length = 0;
    // Plain data starts at offset 0, so the check below rejects it once a block has moved end past
    // 0.
    if (stream_id == kBackupData && name_size == 0) {
      length = size;
    } else if (stream_id == kBackupSparseBlock && name_size == 0) {
      // The size of a sparse block includes its 8-byte offset: 4104 stands for 4096 bytes of data.
      // A size below 8 would wrap the subtraction.
      if (size < 8) return FileError("RestoreWindowsStream", 281, kFileCorrupted);
      unsigned char word[8];
      COMMON_TRY(ReadExactly(reader, word, sizeof word));
      offset = GetLe64(word);
      length = size - 8;
    } else {
      // Alternate data, security and other streams are skipped.
      uint64_t skip = static_cast<uint64_t>(name_size) + size;
      while (skip > 0) {
        if (Canceled(callback)) return FileError("RestoreWindowsStream", 290, kFileCanceled);
        const uint32_t piece = skip < kCopyBlock ? static_cast<uint32_t>(skip) : kCopyBlock;
        COMMON_TRY(ReadExactly(reader, buffer.data(), piece));
        skip -= piece;
      }
      continue;
    }
    // Blocks must not go backwards or overlap, nor leave the signed range.
    if (offset < end || length > static_cast<uint64_t>(INT64_MAX) ||
        offset > static_cast<uint64_t>(INT64_MAX) - length)
      return FileError("RestoreWindowsStream", 300, kFileCorrupted);
    end = offset + length;
    if (length == 0) continue;
    if (pos < offset) {
      seekable->SeekCur(static_cast<int64_t>(offset - pos));
      if (seekable->Bad()) return seekable->TakeLastError();
    }
    uint64_t left = length;
    while (left > 0) {
      const uint32_t piece = left < kCopyBlock ? static_cast<uint32_t>(left) : kCopyBlock;
      if (Canceled(callback)) return FileError("RestoreWindowsStream", 310, kFileCanceled);
      COMMON_TRY(ReadExactly(reader, buffer.data(), piece));
      if (Canceled(callback)) return FileError("RestoreWindowsStream", 312, kFileCanceled);
      file->Write(buffer.data(), piece);
      if (file->Bad()) return file->TakeLastError();
      if (callback) callback->OnProgress(piece);
      left -= piece;
    }
    pos = end;
  }
}

// ---- the common processor ----

Common::Error CommonRestoreChunkProcessor::ProcessWinntStream(i_file*, const unsigned char*,
                                                              BackupCallback*) {
  // Declines without touching the reader, which leaves each stream to RestoreWindowsStream.
  return FileError("ProcessWinntStream", 326, kFileNotSupported);
}

void CommonRestoreChunkProcessor::ProcessPosixRecord(i_file* reader) {
  RestoreTarget& target = *Target;
  unsigned char fixed[kPosixRecordSize];
  target.ItemError = ReadExactly(reader, fixed, sizeof fixed);
  if (target.ItemError) return;
  // Five little-endian words: record size, type, owner, group and mode. They are saved for
  // DoRestore, which applies owner and mode after the last chunk.
  for (int i = 0; i < 5; ++i) SavedPosixRecord[i] = GetLe32(fixed + 4 * i);
  const uint32_t size = SavedPosixRecord[0];
  const uint32_t type = SavedPosixRecord[1];
  // Only node creation uses the replaced mode; the saved word keeps the unknown mark, and
  // DoRestore then leaves the permissions alone.
  const uint32_t mode = SavedPosixRecord[4] == kUnknownMode ? kDefaultNodeMode : SavedPosixRecord[4];

  if (size <= kPosixRecordSize) {
    switch (type) {
      case kEntryRegular: case 6: target.MayCreateFile(); return;
      case kEntryCharDevice: case kEntryBlockDevice:  // a device needs its numbers
      case kEntrySymLink:                             // a link needs its target
        target.ItemError = FileError("ProcessChunk", 345, kFileCorrupted);
        return;
      case kEntryFifo: case kEntrySocket: target.MayCreateNode(type, mode, 0, 0); return;
      case kEntryDirectory: target.MayCreateDirectory(); return;
      default: break;
    }
  } else {
    // The size comes from the stream and is bounded before it decides how much memory is
    // allocated.
    if (size > kMaxPosixRecord) {
      target.ItemError = FileError("ProcessChunk", 353, kFileCorrupted);
      return;
    }
    std::vector<unsigned char> extra(size - kPosixRecordSize);
    target.ItemError = ReadExactly(reader, extra.data(), static_cast<uint32_t>(extra.size()));
    if (target.ItemError) return;
    switch (type) {
      case kEntryRegular: case 6: target.MayCreateFile(); return;
      case kEntryCharDevice: case kEntryBlockDevice:
        if (extra.size() < 8) {
          target.ItemError = FileError("ProcessChunk", 363, kFileCorrupted);
          return;
        }
        target.MayCreateNode(type, mode, GetLe32(extra.data()), GetLe32(extra.data() + 4));
        return;
      case kEntryFifo: case kEntrySocket: target.MayCreateNode(type, mode, 0, 0); return;
      case kEntrySymLink: {
        // The link is a 16-bit count followed by 16-bit units. The copy ends at the count, at the
        // data present or at a zero unit, whichever comes first: 12 extra bytes hold at most 5
        // units, even if the count says 9.
        const size_t stored = extra.size() >= 2 ? GetLe16(extra.data()) : 0;
        const size_t available = extra.size() >= 2 ? (extra.size() - 2) / 2 : 0;
        std::u16string link;
        for (size_t i = 0; i < stored && i < available; ++i) {
          char16_t unit = GetLe16(extra.data() + 2 + 2 * i);
          if (unit == 0) break;
          link.push_back(unit);
        }
        target.MayCreateSymLink(link.c_str());
        return;
      }
      case kEntryDirectory: target.MayCreateDirectory(); return;
      default: break;
    }
  }
  RestoreAssert(false, "!\"What type is it? You shall create this item.\"", 386);
  // A type not listed above becomes a regular file, unless an earlier chunk has already created
  // the item.
  if (target.CreatedType == -1) target.MayCreateFile();
}

Common::Error CommonRestoreChunkProcessor::ProcessChunk(uint8_t kind, std::unique_ptr<i_file>& reader,
                                                        const backup_request& request) {
  RestoreTarget& target = *Target;
  switch (kind) {
    case kChunkAttributes: {
      unsigned char word[4];
      target.ItemError = ReadExactly(reader.get(), word, sizeof word);
      if (target.ItemError) break;
      SavedAttributes = static_cast<int32_t>(GetLe32(word));
      // The directory is created here, since a data chunk arriving before any creation would make
      // the item a regular file.
      if (SavedAttributes & kAttributeDirectory) target.MayCreateDirectory();
      break;
    }
    case kChunkWindowsStream:
    case kChunkData: {
      if (target.CreatedType == -1 && !target.MayCreateFile()) break;
      if (target.FileTarget == nullptr) break;  // a directory, link or node has no data
      if (kind == kChunkData) {
        target.ItemError = RestorePlainStream(reader.get(), target.FileTarget, INT64_MAX,
                                              request.RequestCallback);
      } else {
        // The reader is taken over, and the caller's pointer is null from here on.
        std::unique_ptr<i_file> taken = std::move(reader);
        target.ItemError = RestoreWindowsStream(this, taken.get(), target.FileTarget,
                                                request.RequestCallback);
      }
      if (!target.ItemError) {
        // Flushing can bring out write failures while they still count against this item.
        target.FileTarget->Flush();
        if (target.FileTarget->Bad()) target.ItemError = target.FileTarget->TakeLastError();
      }
      break;
    }
    case kChunkKind3:
      if (target.CreatedType == -1) target.ItemError = FileError("ProcessChunk", 422, kFileNotSupported);
      break;
    case kChunkTimes: {
      if (request.RequestFlags & kBackupIgnoreTimes) break;
      unsigned char times[16];
      target.ItemError = ReadExactly(reader.get(), times, sizeof times);
      if (target.ItemError) break;
      SavedLastWrite = GetLe64(times);
      SavedCreation = GetLe64(times + 8);
      break;
    }
    case kChunkPosix:
      ProcessPosixRecord(reader.get());
      break;
    default:
      break;
  }
  return target.ItemError;
}

void CommonRestoreChunkProcessor::ApplyTimes() {
  RestoreTarget& target = *Target;
  if (target.ItemError) return;
  // Without a last-write time the creation time stands in for it, and the access time is set to
  // the same value.
  const int64_t write = static_cast<int64_t>(SavedLastWrite != 0 ? SavedLastWrite : SavedCreation);
  const int64_t creation = static_cast<int64_t>(SavedCreation);
  if (target.FileTarget == nullptr) {
    // Only a regular file has a FileTarget. For other items the parent sets the times by name, and
    // a parent that does not support this is no failure.
    entry_times_request request{kIoctlSetEntryTimes, target.ItemName, write, creation, write};
    target.ParentDir->IOCTL(&request);
    target.TakeDirError(kFileNotSupported);
    return;
  }
  file_times_request request{kIoctlSetFileTimes, write, creation, write};
  target.FileTarget->IOCTL(&request);
  if (target.FileTarget->Bad()) target.ItemError = target.FileTarget->TakeLastError();
}

Common::Error CommonRestoreChunkProcessor::DoRestore(const backup_request& request) {
  RestoreTarget& target = *Target;
  ChunkStream* stream = request.RequestStream;
  if (stream == nullptr) return FileError("DoRestore", 462, kFileReadError);
  for (;;) {
    if (target.ItemError) return target.ItemError;
    if (Canceled(request.RequestCallback)) {
      target.ItemError = FileError("DoRestore", 466, kFileCanceled);
      return target.ItemError;
    }
    uint8_t kind = 0;
    std::unique_ptr<i_file> reader(stream->NextChunk(kind));
    if (!reader) {
      // A stream that fails is not the end of the chunks.
      if (stream->Bad()) target.ItemError = stream->TakeLastError();
      break;
    }
    Common::Error result = ProcessChunk(kind, reader, request);
    if (result) {
      target.ItemError = result;
      return result;
    }
  }
  if (target.ItemError) return target.ItemError;
  // A stream whose chunks created nothing yields an empty regular file.
  if (target.CreatedType == -1 && !target.MayCreateFile()) return target.ItemError;
  if (SavedAttributes != -1 && !target.ItemError) {
    target.ParentDir->SetDOSAttributes(target.ItemName, static_cast<uint32_t>(SavedAttributes));
    target.TakeDirError(kFileNotSupported);
  }
  // The times follow the data because a write sets the modification time anew.
  if (SavedLastWrite != 0 || SavedCreation != 0) ApplyTimes();
  if (SavedPosixRecord[0] < kPosixRecordSize) return target.ItemError;
  if (!target.ItemError) {
    // Owner first: on Linux a change of owner can clear the set-user-ID and set-group-ID bits,
    // which setting the permissions afterwards brings back.
    target.ParentDir->SetUnixOwner(target.ItemName, SavedPosixRecord[2], SavedPosixRecord[3]);
    if (target.TakeDirError(kFileNotSupported) && SavedPosixRecord[4] != kUnknownMode) {
      target.ParentDir->SetUnixPermissions(target.ItemName, SavedPosixRecord[4]);
      target.TakeDirError(kFileNotSupported);
    }
  }
  // Errors from setting attributes and times arrive here too, not only those of owner and mode.
  if (target.ItemError) {
    const int answer = target.Ask4SecurityWriting(request);
    // ItemError stays set, so without Keep the destructor would remove an item, other than a
    // directory, that is reported as restored. After a different answer the error is returned and
    // that removal takes place.
    if (answer == 2) {
      // The caller keeps the item as it is.
      target.Keep();
      return Common::Error();
    }
    if (answer == 1) RestoreAssert(false, "false", 499);
    return target.ItemError;
  }
  return target.ItemError;
}

}  // namespace RestoreHelpers
