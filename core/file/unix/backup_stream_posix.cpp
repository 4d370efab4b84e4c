// The "BKUP" request of a POSIX directory: the common chunks of the entry,
// then its extended attributes and inode flags.
#include <sys/xattr.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/file/backup_stream.h"
#include "core/file/file_utils.h"
#include "core/file/unix/file_error.h"
#include "core/file/unix/posix_dir.h"

namespace {

#define BACKUP_SITE(function) kPosixFileModule.Site(function, 4000 + __LINE__)

// The NUL-separated names of the entry's extended attributes.
Common::Error GetXAttrNameList(const std::string& path, std::vector<std::string>& names) {
  // Cleared first, so that a failure leaves an empty list; PosixBackupFile ignores the returned
  // error and relies on this.
  names.clear();
  // A size of 0 only asks how much room the names need. The l-variants used here look at a
  // symbolic link itself, not at its target.
  ssize_t size = llistxattr(path.c_str(), nullptr, 0);
  if (size < 0) return MakeFileError(BACKUP_SITE("GetXAttrNameList"), kFileNotSupported, path.c_str());
  std::vector<char> list(static_cast<size_t>(size) + 1, '\0');
  ssize_t again = size > 0 ? llistxattr(path.c_str(), list.data(), static_cast<size_t>(size)) : 0;
  if (again != size) {
    // A list that shrank between the two calls gives a smaller count without setting errno, which
    // MakeFileError is about to read. A list that grew fails with ERANGE by itself.
    if (again >= 0) errno = ERANGE;
    return MakeFileError(BACKUP_SITE("GetXAttrNameList"), kFileNotSupported, path.c_str());
  }
  for (size_t at = 0; at < static_cast<size_t>(size);) {
    // For "user.a" and "user.bc" the size is 15: the first name has length 6 and moves `at` to 7,
    // the second has length 7 and moves it to 15, which ends the loop. The bound keeps strnlen
    // inside the list.
    size_t length = strnlen(list.data() + at, static_cast<size_t>(size) - at);
    if (length > 0) names.emplace_back(list.data() + at, length);
    at += length + 1;
  }
  return Common::Error();
}

// One attribute record: u16 name length with NUL, u64 value size, the name
// with its NUL, the value.
Common::Error WriteXattr(ChunkWriter* writer, const std::string& path, const std::string& name) {
  ssize_t size = lgetxattr(path.c_str(), name.c_str(), nullptr, 0);
  if (size < 0) return MakeFileError(BACKUP_SITE("GetXattr"), kFileReadError, path.c_str(), name.c_str());
  const uint32_t name_length = static_cast<uint32_t>(name.size()) + 1;
  // The fixed part takes 2 + 8 bytes. For "user.a" name_length is 7, so the value starts at offset
  // 17.
  const uint32_t header = 10 + name_length;
  std::unique_ptr<raw_data> buffer(writer->AllocateBuffer(static_cast<uint32_t>(size) + header));
  if (!buffer || buffer->length < static_cast<uint32_t>(size) + header)
    return TakeErrorOr(writer, BACKUP_SITE("GetXattr"), kFileNoMemory);
  unsigned char* p = buffer->Bytes();
  // An empty value must not be asked for again, because size 0 requests the length instead of the
  // data.
  ssize_t got = size > 0 ? lgetxattr(path.c_str(), name.c_str(), p + header, static_cast<size_t>(size)) : 0;
  if (got < 0) return MakeFileError(BACKUP_SITE("GetXattr"), kFileReadError, path.c_str(), name.c_str());
  PutLe16(p, static_cast<uint16_t>(name_length));
  PutLe64(p + 2, static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(got))));
  std::memcpy(p + 10, name.c_str(), name_length);
  // The value may have shrunk since its size was taken; the record is cut to the bytes really
  // read, and the size field above carries the same count.
  buffer->length = header + static_cast<uint32_t>(got);
  writer->WriteBuffer(buffer);
  buffer.reset();
  if (writer->Bad()) return writer->TakeLastError();
  return Common::Error();
}

}  // namespace

// `request_block` must point to a backup_request. A null identifier in it selects the directory
// itself instead of one of its entries.
Common::Error PosixBackupFile(posix_dir& dir, void* request_block) {
  const backup_request& request = *static_cast<const backup_request*>(request_block);
  const file_identifier* id = request.RequestEntry.Identifier;
  COMMON_TRY(CommonBackupFile(&dir, id, request));

  std::unique_ptr<i_dir::iterator> entry(id ? dir.GetIterator(id) : dir.GetSelfIterator());
  if (!entry) return dir.LastError();
  // The raw on-disk name, so that a name without a UTF-16 form still works.
  const std::string path = id ? dir.GetPath(id) : dir.NativePath();
  // The path comes back as a plain string, so a failure to build it shows only in the directory's
  // error state and must be checked before the path is used.
  if (dir.Bad()) return dir.LastError();
  const uint32_t type = entry->GetType();

  std::unique_ptr<ChunkWriter> writer(request.RequestStream->CreateChunk(kChunkXattrs));
  if (!writer) return TakeErrorOr(request.RequestStream, BACKUP_SITE("PosixBackupFile"), kFileWriteError);
  std::vector<std::string> names;
  // A file system without extended attributes gives an empty chunk.
  (void)GetXAttrNameList(path, names);
  for (const std::string& name : names) COMMON_TRY(WriteXattr(writer.get(), path, name));
  // The attribute chunk's writer is given up before another chunk is started on the same stream.
  writer.reset();

  if (type == kEntryRegular || type == kEntryDirectory) {
    uint32_t flags = 0;
    const char16_t* name = id ? entry->GetName() : u"";
    // The chunk is written only for flags that could be read and are not zero, so its absence does
    // not tell these two cases apart.
    if (GetFileFlags(&dir, name, flags).Code() == 0 && flags != 0) {
      unsigned char word[4];
      PutLe32(word, flags);
      (void)WriteFixedChunk(request.RequestStream, kChunkInodeFlags, word, sizeof word);
    }
  }
  return Common::Error();
}
