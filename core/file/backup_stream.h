// Backup streams: a directory writes one of its entries (or itself) as a
// sequence of typed chunks into a caller's chunk stream, and recreates an
// entry from such a stream. Each chunk carries one aspect of the entry:
// attribute word, data, times, POSIX type/owner/mode, extended attributes,
// inode flags. The POSIX directory offers both directions as its IOCTL
// requests "BKUP" and "RSTR". All integers in chunks are little-endian;
// times are milliseconds since 1970-01-01 UTC.
#pragma once

#include <cstdint>
#include <memory>

#include "core/include/file/dir.h"

inline constexpr Common::ErrorCode kFileBackupError = 0x40019;

// Request flags.
inline constexpr uint32_t kBackupIgnoreTimes = 0x2;  // restore: skip time chunks
inline constexpr uint32_t kBackupNoData = 0x4;       // backup: no file data
inline constexpr uint32_t kBackupDataOnly = 0x8;     // backup: no attribute, time or POSIX chunk

// Chunk kinds.
inline constexpr uint8_t kChunkAttributes = 1;     // u32 attribute word, 0x10 = directory
inline constexpr uint8_t kChunkWindowsStream = 2;  // WIN32_STREAM_ID records (restore only)
inline constexpr uint8_t kChunkKind3 = 3;          // restore: accepted once the item exists
inline constexpr uint8_t kChunkData = 4;           // the file's bytes
inline constexpr uint8_t kChunkTimes = 5;          // u64 last write, u64 creation
inline constexpr uint8_t kChunkPosix = 6;          // POSIX record
inline constexpr uint8_t kChunkXattrs = 7;         // extended-attribute records
inline constexpr uint8_t kChunkInodeFlags = 8;     // u32 FS_IOC_GETFLAGS word

inline constexpr uint32_t kAttributeDirectory = 0x10;

// POSIX record sizes: every type, devices (major, minor), symbolic links
// (u16 length, then the UTF-16 target with its terminating 0).
inline constexpr uint32_t kPosixRecordSize = 20;
inline constexpr uint32_t kPosixDeviceRecordSize = 28;

// A byte buffer obtained with malloc: its bytes start at `offset` of `data`
// and run for `length` bytes. The destructor frees `data`.
class raw_data {
 public:
  raw_data() = default;
  raw_data(const raw_data&) = delete;
  raw_data& operator=(const raw_data&) = delete;
  virtual ~raw_data();

  // A buffer of `length` bytes at offset 0; null when memory runs out.
  static std::unique_ptr<raw_data> Allocate(uint32_t length);

  unsigned char* Bytes() { return static_cast<unsigned char*>(data) + offset; }

  void* data = nullptr;
  uint32_t length = 0;
  uint32_t offset = 0;
};

class raw_data_allocator {
 public:
  // A new buffer of `size` bytes owned by the caller; null on failure.
  virtual raw_data* AllocateBuffer(uint32_t size) = 0;

 protected:
  ~raw_data_allocator() = default;
};

// One chunk being written; deleting the writer ends the chunk. Failures are
// its last error.
class ChunkWriter : public virtual file_object, public raw_data_allocator {
 public:
  // Appends the buffer's bytes; the writer may take the buffer, leaving the
  // holder empty.
  virtual void WriteBuffer(std::unique_ptr<raw_data>& holder) = 0;
};

// The caller's container of chunks; failures are its last error.
class ChunkStream : public virtual file_object {
 public:
  // A new writer for a chunk of `kind`, owned by the caller; null on failure.
  virtual ChunkWriter* CreateChunk(uint8_t kind) = 0;
  // A new reader over the next chunk's bytes, owned by the caller, with its
  // kind; null after the last chunk (or on failure, with the last error set).
  virtual i_file* NextChunk(uint8_t& kind) = 0;
};

class BackupCallback {
 public:
  virtual ~BackupCallback() = default;
  // Backup: the running total of data bytes; restore: each block's size.
  virtual void OnProgress(uint64_t amount) = 0;
  virtual bool IsCanceled() = 0;
  // Restore: a step that changes owner, mode, attributes or times failed.
  // 2 keeps the item and lets the request succeed; any other answer fails
  // the request (1 is never to be given).
  virtual int OnSecurityError(const Common::Error& error, const char16_t* path) = 0;
};

// The request block of "BKUP" and "RSTR".
struct backup_request {
  uint32_t RequestCode;
  ChunkStream* RequestStream;
  BackupCallback* RequestCallback;
  uint32_t RequestFlags;
  union {
    // BKUP: an identifier from an iterator of the directory, or null for
    // the directory itself.
    const file_identifier* Identifier;
    // RSTR: the name of the entry to recreate (required; one plain name).
    const char16_t* Name;
  } RequestEntry;
};

// The part of a backup that any directory can do (chunks 1, 4, 5, 6) for
// the entry `id` (null: the directory itself). Chunk errors come wrapped in
// "Error occurred while backing up." with the directory path and the name.
[[nodiscard]] Common::Error CommonBackupFile(i_dir* directory, const file_identifier* id,
                                             const backup_request& request);

// The chunk writer for one entry given its iterator and, for data, its
// open file.
[[nodiscard]] Common::Error CommonBackupFile(i_file* file, i_dir::iterator* entry,
                                             const backup_request& request);

// Copies a file into a chunk in 16 KiB buffers, asking the callback about
// cancellation around each block and reporting the running total.
[[nodiscard]] Common::Error BackupPlainStream(i_file* file, ChunkWriter* writer,
                                              const backup_request& request);

// Writes one chunk of `kind` holding a copy of `size` bytes.
[[nodiscard]] Common::Error WriteFixedChunk(ChunkStream* stream, uint8_t kind, const void* bytes,
                                            uint32_t size);

// The error of a stream or writer that returned nothing: its last error,
// or a write error when it has none.
[[nodiscard]] Common::Error TakeErrorOr(file_object* object, const Common::ErrorSite& site,
                                        Common::ErrorCode code);

// Little-endian fields of chunk records.
inline void PutLe16(unsigned char* p, uint16_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}
inline void PutLe32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
inline void PutLe64(unsigned char* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
inline uint16_t GetLe16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t GetLe32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
inline uint64_t GetLe64(const unsigned char* p) {
  return static_cast<uint64_t>(GetLe32(p)) | static_cast<uint64_t>(GetLe32(p + 4)) << 32;
}
