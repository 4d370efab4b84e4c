// The "RSTR" request of a POSIX directory: the common restore plus the
// entry's extended attributes.
#include <sys/xattr.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "core/file/unix/file_error.h"
#include "core/file/unix/fs_name.h"
#include "core/file/unix/posix_dir.h"
#include "core/file/unix/restore_chunk_processor.h"

namespace {

#define RESTORE_SITE(function) kPosixFileModule.Site(function, 5000 + __LINE__)

// Linux refuses larger attribute values; a larger size is a damaged chunk.
constexpr uint32_t kMaxXattrValue = 65536;

}  // namespace

PosixRestoreChunkProcessor::PosixRestoreChunkProcessor(posix_dir& dir, const char16_t* name)
    : CommonRestoreChunkProcessor(&dir, name) {
  const char16_t* path = dir.GetPath();
  if (path) DirPathText = path;
  if (name) ItemNameText = name;
}

Common::Error PosixRestoreChunkProcessor::ProcessChunk(uint8_t kind, std::unique_ptr<i_file>& reader,
                                                       const backup_request& request) {
  if (DirPathText.empty()) return MakeFileCodeError(RESTORE_SITE("ProcessChunk"), kFileReadError);
  COMMON_TRY(CommonRestoreChunkProcessor::ProcessChunk(kind, reader, request));
  if (kind != kChunkXattrs || !reader) return Common::Error();
  return RestoreXattrs(reader.get());
}

Common::Error PosixRestoreChunkProcessor::RestoreXattrs(i_file* reader) {
  const std::string path = UnicodeToFsName(DirPathText + ItemNameText);
  for (;;) {
    unsigned char header[10];
    uint32_t got = 0;
    reader->Read(header, sizeof header, got);
    if (reader->Bad()) return reader->TakeLastError();
    if (got == 0) return Common::Error();
    if (got != sizeof header) return MakeFileCodeError(RESTORE_SITE("ProcessChunk"), kFileEndOfFile);
    const uint16_t name_length = GetLe16(header);
    const uint32_t value_size = static_cast<uint32_t>(GetLe64(header + 2));
    if (value_size > kMaxXattrValue) return MakeFileCodeError(RESTORE_SITE("ProcessChunk"), kFileCorrupted);
    std::vector<char> name(static_cast<size_t>(name_length) + 1, '\0');
    reader->Read(name.data(), name_length);
    if (reader->Bad()) return reader->TakeLastError();
    std::vector<char> value(value_size ? value_size : 1);
    reader->Read(value.data(), value_size);
    if (reader->Bad()) return reader->TakeLastError();
    if (lsetxattr(path.c_str(), name.data(), value.data(), value_size, 0) == 0) continue;
    Common::Error error = MakeFileError(RESTORE_SITE("SetXattr"), kFileWriteError, path.c_str(), name.data());
    // A file system without SELinux labels cannot take the label; that
    // alone is no reason to fail the restore.
    if (error.Code() == kFileNotSupported && std::strcmp(name.data(), "security.selinux") == 0) continue;
    return error;
  }
}

Common::Error PosixRestoreFile(posix_dir& dir, void* request_block) {
  const backup_request& request = *static_cast<const backup_request*>(request_block);
  // The entry must be one plain name of this directory: a path, "..", or an
  // absolute name would put the restored item elsewhere.
  std::string checked;
  COMMON_TRY(dir.CheckedEntryPath(request.RequestEntry.Name, checked));
  PosixRestoreChunkProcessor processor(dir, request.RequestEntry.Name);
  return processor.DoRestore(request);
}
