/*
 * Writes a directory entry into a chunk stream as attributes, data, times and a POSIX record, in
 * that order. The directory-level function finds the entry's iterator, opens its file when data
 * are wanted, and passes both to the entry-level function. That one sends small records through a
 * one-buffer helper and file content through a block copy loop. Each chunk's writer is deleted
 * before the next chunk is created. Failures travel as returned errors, and the directory-level
 * function wraps those of the chunk phase with the path and name.
 */
#include "core/file/backup_stream.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace {

constexpr Common::ErrorModule kBackupModule{0x5A3C11D2, 0x2E40B000, "core/file/backup_stream"};
constexpr uint32_t kCopyBlock = 0x4000;
// Compared with both the attribute word and the mode, where it stands for a value the iterator
// could not give.
constexpr uint32_t kUnknown = 0xFFFFFFFFu;

// The record kind of "Error occurred while backing up.": the directory path
// and the entry name as UTF-16 parameters.
const char16_t* BackupWideParam(const Common::ErrorRecord* record, const char* name) {
  // The slot numbers must match those MakeBackupError fills: 0 for the path, 1 for the name.
  size_t slot;
  if (std::strcmp(name, "path") == 0)
    slot = 0;
  else if (std::strcmp(name, "name") == 0)
    slot = 1;
  else
    return nullptr;
  return static_cast<const char16_t*>(record->Resolve(record->Slots()[slot]));
}

std::string BackupParamNames(const Common::ErrorRecord*) { return "path,name,$module"; }

const Common::ErrorRecordOps kBackupErrorOps = {
    Common::ErrorOps::Destroy,  Common::ErrorOps::Clone,      Common::ErrorOps::WideText,
    Common::ErrorOps::NoNumber, Common::ErrorOps::ModuleOnly, BackupWideParam,
    BackupParamNames};

Common::Error MakeBackupError(const char16_t* path, const char16_t* name, const Common::Error& cause) {
  Common::ErrorRecordBuilder builder(&kBackupErrorOps, kFileBackupError,
                                     kBackupModule.Site("CommonBackupFile", 212), 2);
  builder.SetText(u"Error occurred while backing up.");
  if (path) builder.SetParam(0, path);
  if (name) builder.SetParam(1, name);
  Common::Error error = builder.Build();
  error.SetCause(cause);
  return error;
}

bool Canceled(const backup_request& request) {
  return request.RequestCallback != nullptr && request.RequestCallback->IsCanceled();
}

Common::Error CanceledError(const char* function, uint32_t line) {
  return MakeFileCodeError(kBackupModule.Site(function, line), kFileCanceled);
}

}  // namespace

raw_data::~raw_data() { std::free(data); }

std::unique_ptr<raw_data> raw_data::Allocate(uint32_t length) {
  std::unique_ptr<raw_data> buffer(new (std::nothrow) raw_data);
  if (!buffer) return nullptr;
  // malloc(0) may return null, which would look like a lack of memory, so an empty buffer still
  // asks for one byte.
  buffer->data = std::malloc(length ? length : 1);
  if (!buffer->data) return nullptr;
  buffer->length = length;
  return buffer;
}

Common::Error TakeErrorOr(file_object* object, const Common::ErrorSite& site,
                          Common::ErrorCode code) {
  // The object's own error is taken first because it tells more; the given site and code serve
  // only when it has none or the object is null.
  if (object != nullptr && object->Bad()) return object->TakeLastError();
  return MakeFileCodeError(site, code);
}

Common::Error WriteFixedChunk(ChunkStream* stream, uint8_t kind, const void* bytes, uint32_t size) {
  std::unique_ptr<ChunkWriter> writer(stream->CreateChunk(kind));
  if (!writer) return TakeErrorOr(stream, kBackupModule.Site("WriteFixedChunk", 120), kFileWriteError);
  std::unique_ptr<raw_data> buffer(writer->AllocateBuffer(size));
  if (!buffer || buffer->length < size)
    return TakeErrorOr(writer.get(), kBackupModule.Site("WriteFixedChunk", 123), kFileNoMemory);
  // The allocator may return more than was asked for; the length is cut back so that just the
  // record's bytes are appended.
  buffer->length = size;
  std::memcpy(buffer->Bytes(), bytes, size);
  writer->WriteBuffer(buffer);
  // The writer may have left the buffer in the holder, in which case it is freed here.
  buffer.reset();
  if (writer->Bad()) return writer->TakeLastError();
  return Common::Error();
}

Common::Error BackupPlainStream(i_file* file, ChunkWriter* writer, const backup_request& request) {
  uint64_t total = 0;
  for (;;) {
    if (Canceled(request)) return CanceledError("BackupPlainStream", 140);
    std::unique_ptr<raw_data> buffer(writer->AllocateBuffer(kCopyBlock));
    if (!buffer || buffer->length < kCopyBlock)
      return TakeErrorOr(writer, kBackupModule.Site("BackupPlainStream", 143), kFileNoMemory);
    uint32_t done = 0;
    file->Read(buffer->Bytes(), kCopyBlock, done);
    // Checked before the byte count, so that a failed read is not taken for the end of the file.
    if (file->Bad()) return file->TakeLastError();
    if (done == 0) return Common::Error();
    buffer->length = done;
    // Asked again after the read, so a cancellation that came in meanwhile keeps this block out of
    // the chunk.
    if (Canceled(request)) return CanceledError("BackupPlainStream", 149);
    writer->WriteBuffer(buffer);
    buffer.reset();
    if (writer->Bad()) return writer->TakeLastError();
    // Counts bytes already handed to the writer: a file of 0x5000 bytes read in full blocks
    // reports 0x4000, then 0x5000.
    total += done;
    if (request.RequestCallback) request.RequestCallback->OnProgress(total);
  }
}

Common::Error CommonBackupFile(i_file* file, i_dir::iterator* entry, const backup_request& request) {
  if (entry == nullptr) return MakeFileCodeError(kBackupModule.Site("CommonBackupFile", 160), kFileOpenError);
  ChunkStream* stream = request.RequestStream;
  if (stream == nullptr)
    return MakeFileCodeError(kBackupModule.Site("CommonBackupFile", 163), kFileWriteError);

  const uint32_t type = entry->GetType();
  uint32_t attributes = entry->GetDOSAttributes();
  // The fallback matters beyond the attribute chunk: the directory bit set here also suppresses
  // the times chunk below.
  if (attributes == kUnknown) attributes = type >= kEntryDirectory ? kAttributeDirectory : 0;
  const bool data_only = (request.RequestFlags & kBackupDataOnly) != 0;

  if (!data_only) {
    unsigned char word[4];
    PutLe32(word, attributes);
    COMMON_TRY(WriteFixedChunk(stream, kChunkAttributes, word, sizeof word));
  }

  if (file != nullptr) {
    // The writer lives just for this block; its deletion ends the data chunk before another one is
    // created. An empty file still gets a data chunk, with no bytes in it.
    std::unique_ptr<ChunkWriter> writer(stream->CreateChunk(kChunkData));
    if (!writer) return TakeErrorOr(stream, kBackupModule.Site("CommonBackupFile", 178), kFileWriteError);
    COMMON_TRY(BackupPlainStream(file, writer.get(), request));
  }

  if ((attributes & kAttributeDirectory) == 0 && !data_only) {
    const uint64_t last_write = entry->GetModificationTime();
    const uint64_t creation = entry->GetCreationTime();
    // Two zero times count as nothing to record; if either one is set, both are written.
    if (last_write != 0 || creation != 0) {
      unsigned char times[16];
      PutLe64(times, last_write);
      PutLe64(times + 8, creation);
      COMMON_TRY(WriteFixedChunk(stream, kChunkTimes, times, sizeof times));
    }
  }

  const uint32_t mode = entry->GetUnixMode();
  const bool special = type >= kEntryCharDevice && type <= kEntrySymLink;
  // Devices, links and the other types in this range get a record even without a known mode; the
  // mode field then holds 0xFFFFFFFF.
  if (!data_only && (special || mode != kUnknown)) {
    std::u16string target;
    uint32_t size = kPosixRecordSize;
    if (type == kEntryCharDevice || type == kEntryBlockDevice) {
      size = kPosixDeviceRecordSize;
    } else if (type == kEntrySymLink) {
      const char16_t* link = entry->GetLinkTarget();
      if (link) target = link;
      // The length field of the record has 16 bits, so a longer target is cut to 0xFFFF units.
      if (target.size() > 0xFFFF) target.resize(0xFFFF);
      // 20 common bytes, 2 for the length and 2 for the terminating 0, plus 2 per unit: a target
      // of five units needs 34 bytes.
      size = 24 + 2 * static_cast<uint32_t>(target.size());
    }
    // The zero fill already supplies the target's terminating 0, which is not written separately.
    std::string record(size, '\0');
    auto* p = reinterpret_cast<unsigned char*>(record.data());
    PutLe32(p, size);
    PutLe32(p + 4, type);
    PutLe32(p + 8, entry->GetOwnerId());
    PutLe32(p + 12, entry->GetGroupId());
    PutLe32(p + 16, mode);
    if (size == kPosixDeviceRecordSize) {
      PutLe32(p + 20, entry->GetDeviceMajor());
      PutLe32(p + 24, entry->GetDeviceMinor());
    } else if (type == kEntrySymLink) {
      PutLe16(p + 20, static_cast<uint16_t>(target.size()));
      for (size_t i = 0; i < target.size(); ++i) PutLe16(p + 22 + 2 * i, target[i]);
    }
    COMMON_TRY(WriteFixedChunk(stream, kChunkPosix, p, size));
  }
  return Common::Error();
}

Common::Error CommonBackupFile(i_dir* directory, const file_identifier* id,
                               const backup_request& request) {
  // A null identifier selects the directory itself, for which no file is opened below.
  std::unique_ptr<i_dir::iterator> entry(id ? directory->GetIterator(id) : directory->GetSelfIterator());
  if (!entry) return directory->TakeLastError();
  const uint32_t type = entry->GetType();
  std::unique_ptr<si_file> file;
  // When this test fails, file stays null and the entry-level function writes no data chunk.
  if (id != nullptr && (type == kEntryRegular || type == 6) &&
      (request.RequestFlags & kBackupNoData) == 0) {
    file.reset(directory->OpenI(entry.get(), 1));
    if (!file) return directory->TakeLastError();
  }
  Common::Error result = CommonBackupFile(file.get(), entry.get(), request);
  // Cancellation is wrapped as well, so the caller finds kFileCanceled in the cause. Failures to
  // get the iterator or open the file were returned above without this wrapper.
  if (result.Code() != 0) return MakeBackupError(directory->GetPath(), entry->GetName(), result);
  return Common::Error();
}
