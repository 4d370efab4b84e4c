// Helpers of the backup and restore tests: an in-memory chunk stream that
// records every chunk and the buffers it was written in, a recording
// callback, a temporary directory and a runner for the real tools.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/file/backup_stream.h"
#include "core/file/unix/fs_name.h"
#include "core/file/unix/posix_dir.h"

namespace backup_test {

// What a test sees of one chunk. `bytes` joins all buffers, while `buffers` keeps their lengths,
// so tests can check the block sizes too.
struct Chunk {
  uint8_t kind = 0;
  std::string bytes;
  std::vector<uint32_t> buffers;  // lengths of the buffers written
  bool ended = false;
};

// An i_file over a copy of some bytes.
class BytesReader final : public i_file {
 public:
  using i_file::Read;
  explicit BytesReader(std::string bytes) : bytes_(std::move(bytes)) {}
  void Read(void* buffer, uint32_t size, uint32_t& done) override {
    done = 0;
    if (Bad()) return;
    // Cannot wrap, because `at_` advances by no more than what is left.
    size_t left = bytes_.size() - at_;
    done = static_cast<uint32_t>(size < left ? size : left);
    std::memcpy(buffer, bytes_.data() + at_, done);
    at_ += done;
  }

 private:
  std::string bytes_;
  size_t at_ = 0;
};

// Serves both directions: a backup appends through CreateChunk, a restore reads through NextChunk,
// and Add prepares input by hand. Reading has its own cursor, so chunks can be replayed after
// Rewind.
class MemoryChunkStream final : public ChunkStream {
 public:
  class Writer final : public ChunkWriter {
   public:
    explicit Writer(Chunk& chunk) : chunk_(chunk) {}
    // Destruction is the end-of-chunk signal; a writer that leaks leaves `ended` false.
    ~Writer() override { chunk_.ended = true; }
    // Released as a raw pointer, so the caller owns the buffer.
    raw_data* AllocateBuffer(uint32_t size) override { return raw_data::Allocate(size).release(); }
    // Copies the used part of the buffer and leaves the holder full, so the caller may fill the
    // same buffer again.
    void WriteBuffer(std::unique_ptr<raw_data>& holder) override {
      chunk_.bytes.append(reinterpret_cast<const char*>(holder->Bytes()), holder->length);
      chunk_.buffers.push_back(holder->length);
    }

   private:
    // Stays valid as more chunks are added: the vector holds pointers, so its growth does not move
    // the Chunk objects. The stream must outlive the writer.
    Chunk& chunk_;
  };

  ChunkWriter* CreateChunk(uint8_t kind) override {
    chunks.push_back(std::make_unique<Chunk>());
    chunks.back()->kind = kind;
    return new Writer(*chunks.back());
  }
  // Null marks the end of the stream and leaves `kind` unchanged. The reader gets a copy of the
  // bytes, so the stored chunk stays intact.
  i_file* NextChunk(uint8_t& kind) override {
    if (next_ >= chunks.size()) return nullptr;
    kind = chunks[next_]->kind;
    return new BytesReader(chunks[next_++]->bytes);
  }

  void Add(uint8_t kind, std::string bytes) {
    chunks.push_back(std::make_unique<Chunk>());
    chunks.back()->kind = kind;
    chunks.back()->bytes = std::move(bytes);
    // There is no writer to close this chunk, so it is marked ended at once.
    chunks.back()->ended = true;
  }
  std::vector<uint8_t> Kinds() const {
    std::vector<uint8_t> kinds;
    for (const auto& chunk : chunks) kinds.push_back(chunk->kind);
    return kinds;
  }
  // Gives the first chunk of that kind, or null; the pointer is good as long as the stream keeps
  // the chunk.
  const Chunk* Find(uint8_t kind) const {
    for (const auto& chunk : chunks)
      if (chunk->kind == kind) return chunk.get();
    return nullptr;
  }
  void Rewind() { next_ = 0; }

  std::vector<std::unique_ptr<Chunk>> chunks;

 private:
  size_t next_ = 0;
};

class RecordingCallback final : public BackupCallback {
 public:
  void OnProgress(uint64_t amount) override { progress.push_back(amount); }
  bool IsCanceled() override {
    ++cancel_polls;
    // Runs before the answer is worked out, so a test can change files, or `cancel_after` itself,
    // at a chosen poll.
    if (on_poll) on_poll(cancel_polls);
    // With `cancel_after` 2, polls 1 and 2 go on and the third is canceled; a negative value never
    // cancels.
    return cancel_after >= 0 && cancel_polls > cancel_after;
  }
  int OnSecurityError(const Common::Error& error, const char16_t* path) override {
    security_errors.push_back(error);
    // Stored as a string of its own, so it outlasts the call; the path must not be null.
    security_paths.push_back(path);
    if (on_security) on_security();
    return security_answer;
  }

  std::vector<uint64_t> progress;
  int cancel_polls = 0;
  int cancel_after = -1;  // polls answered "go on" before "canceled"
  std::function<void(int)> on_poll;
  std::function<void()> on_security;
  int security_answer = 2;
  std::vector<Common::Error> security_errors;
  std::vector<std::u16string> security_paths;
};

// Low byte first: 0x1234 becomes the bytes 34 12.
inline std::string Le16(uint16_t v) { return std::string{static_cast<char>(v), static_cast<char>(v >> 8)}; }
inline std::string Le32(uint32_t v) {
  std::string s(4, '\0');
  PutLe32(reinterpret_cast<unsigned char*>(s.data()), v);
  return s;
}
inline std::string Le64(uint64_t v) {
  std::string s(8, '\0');
  PutLe64(reinterpret_cast<unsigned char*>(s.data()), v);
  return s;
}

// A POSIX record of type `type` (no extra bytes).
inline std::string PosixRecord(uint32_t type, uint32_t uid, uint32_t gid, uint32_t mode) {
  // The leading 20 is the size of the five 4-byte fields, itself included.
  return Le32(20) + Le32(type) + Le32(uid) + Le32(gid) + Le32(mode);
}

// A symbolic-link POSIX record carrying `target`.
inline std::string LinkRecord(const std::u16string& target, uint32_t uid, uint32_t gid) {
  // 24 is the 20 fixed bytes plus the 2-byte length and the 2-byte closing zero; each UTF-16 unit
  // adds 2, so "abc" gives 30. The mode 0120777 is a symbolic link with all permission bits set.
  std::string s = Le32(24 + 2 * static_cast<uint32_t>(target.size())) + Le32(kEntrySymLink) +
                  Le32(uid) + Le32(gid) + Le32(0120777) + Le16(static_cast<uint16_t>(target.size()));
  for (char16_t unit : target) s += Le16(unit);
  return s + Le16(0);
}

// One WIN32_STREAM_ID header.
inline std::string StreamHeader(uint32_t id, uint64_t size, uint32_t name_size = 0) {
  // 20 bytes in all; a stream name of `name_size` bytes is left for the caller to append.
  return Le32(id) + Le32(0) + Le64(size) + Le32(name_size);
}

class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/backup-test-XXXXXX";
    // mkdtemp replaces the X characters in place. If it fails, the path stays empty.
    if (mkdtemp(pattern)) path_ = pattern;
  }
  ~TempDir() {
    // With no directory made there is nothing to remove.
    if (path_.empty()) return;
    // Selects the overload that reports through a code, since a destructor must not throw.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::string& Path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Runs a shell command line of the test's own making; its standard output.
inline std::string RunTool(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  // A shell that cannot be started looks the same as a command without output. The exit status is
  // dropped as well, so tests have to judge by the text.
  if (!pipe) return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

inline std::u16string U16(const std::string& text) { return FsNameToUnicode(text); }

// Backs up the entry `name` of `dir` (empty: the directory itself).
inline Common::Error Backup(posix_dir& dir, const std::string& name, MemoryChunkStream& stream,
                            BackupCallback* callback = nullptr, uint32_t flags = 0) {
  // Declared outside the block because the request keeps a bare pointer to it until IOCTL returns.
  std::unique_ptr<file_identifier> id;
  if (!name.empty()) {
    std::unique_ptr<i_dir::iterator> entry(dir.GetIterator(U16(name).c_str()));
    // A name that is not found returns here, before a request is sent, so the stream gets no
    // chunks.
    if (!entry) return dir.TakeLastError();
    id.reset(entry->GetIdentifier());
  }
  backup_request request{kIoctlBackup, &stream, callback, flags, {}};
  // Null when no name was given, which asks for the directory itself.
  request.RequestEntry.Identifier = id.get();
  dir.IOCTL(&request);
  return dir.TakeLastError();
}

inline Common::Error Restore(posix_dir& dir, const std::u16string& name, MemoryChunkStream& stream,
                             BackupCallback* callback = nullptr, uint32_t flags = 0) {
  // Starts again at the first chunk, so a stream can be restored right after its backup, and more
  // than once.
  stream.Rewind();
  backup_request request{kIoctlRestore, &stream, callback, flags, {}};
  // Points into the caller's string, which outlives the request. Unlike a backup, a restore gives
  // the entry by name, so it need not be looked up first.
  request.RequestEntry.Name = name.c_str();
  dir.IOCTL(&request);
  return dir.TakeLastError();
}

}  // namespace backup_test
