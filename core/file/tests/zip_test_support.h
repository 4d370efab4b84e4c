// Helpers of the ZIP reader's tests: a random-access file over a descriptor
// (optionally failing its reads past some offset), a temporary directory
// removed at the end, and a runner of the real tools (zip, unzip, objcopy).
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/file/zip_file.h"
#include "core/safe_close/safe_close.h"

extern char** environ;

namespace zip_test {

// Site() turns this module and a small number into the error site, so the two failures in
// fd_file::Read, 1 for the injected one and 2 for a real pread error, can be told apart.
inline constexpr Common::ErrorModule kTestModule{0x7E570001, 0x100, "core/file/tests/zip"};

// A source over a descriptor: reads with pread at its own position, and
// counts the reads asked of it.
class fd_file final : public ri_file {
 public:
  // Reads that touch [fail_from, fail_to) fail with EIO.
  explicit fd_file(int fd, uint64_t fail_from = UINT64_MAX, uint64_t fail_to = UINT64_MAX)
      : fd_(fd), fail_from_(fail_from), fail_to_(fail_to) {}
  // The object owns the descriptor it was given, so the caller must not close it as well.
  ~fd_file() override { SafeClose(fd_); }

  // Gives null when the file cannot be opened; otherwise the caller gets a heap object that holds
  // the new descriptor.
  static fd_file* Open(const std::string& path, uint64_t fail_from = UINT64_MAX,
                       uint64_t fail_to = UINT64_MAX) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    return fd < 0 ? nullptr : new fd_file(fd, fail_from, fail_to);
  }

  using i_file::Read;
  // Failures are reported only through the last error, with `done` left at 0. Once an error is
  // set, further calls are still counted but read nothing.
  void Read(void* buffer, uint32_t size, uint32_t& done) override {
    done = 0;
    ++reads_;
    if (Bad()) return;
    // Half-open overlap test. With fail_from 100 and fail_to 200, ten bytes at 90 end at 100 and
    // pass, eleven bytes fail, and a read at 200 passes. With the default bounds the end can never
    // exceed UINT64_MAX, so nothing is injected.
    if (size != 0 && position_ < fail_to_ && position_ + size > fail_from_) {
      Common::Error error(kTestModule.Site("Read", 1), kFileReadError, u"injected read failure");
      SetLastError(error.AddPosixError(EIO));
      return;
    }
    ssize_t got = pread(fd_, buffer, size, static_cast<off_t>(position_));
    if (got < 0) {
      SetLastError(Common::Error(kTestModule.Site("Read", 2), kFileReadError).AddPosixError(errno));
      return;
    }
    // A short count is not an error, and 0 means the end of the file; the position moves only by
    // what was really read.
    done = static_cast<uint32_t>(got);
    position_ += done;
  }
  uint64_t Reads() const { return reads_; }
  uint64_t Seek(uint64_t position) override { return position_ = position; }
  // A negative offset works through unsigned wrap-around: from 100, -10 gives 90.
  uint64_t SeekCur(int64_t offset) override { return position_ += offset; }
  uint64_t SeekEnd(int64_t offset) override {
    struct stat info;
    if (fstat(fd_, &info) != 0) return position_;
    return position_ = static_cast<uint64_t>(info.st_size + offset);
  }

 private:
  int fd_;
  uint64_t fail_from_;
  uint64_t fail_to_;
  uint64_t position_ = 0;
  std::atomic<uint64_t> reads_{0};
};

// A status of -1 means that the tool never started.
struct Outcome {
  int status = -1;
  std::string out;
};

// Runs argv without a shell; `input` (when not null) names the standard
// input, standard output is returned.
inline Outcome RunTool(const std::vector<std::string>& args, const char* input = nullptr,
                       const std::string& cwd = "") {
  Outcome result;
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  // The actions run in the order they are added, so a relative `input` is resolved in the caller's
  // directory, before the change to `cwd`.
  posix_spawn_file_actions_addopen(&actions, 0, input ? input : "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  // posix_spawnp needs a null at the end of the list; the pointers borrow from `args`, which
  // outlives the call.
  argv.push_back(nullptr);
  pid_t pid;
  int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's write end must be closed before the read loop, or read would never see the end of
  // the output.
  SafeClose(pipe_fds[1]);
  if (spawned != 0) {
    SafeClose(pipe_fds[0]);
    return result;
  }
  std::vector<char> buffer(1 << 20);
  ssize_t got;
  // The pipe is drained before waitpid: a tool with more output than the pipe holds would
  // otherwise block on writing while the parent waits for it.
  while ((got = read(pipe_fds[0], buffer.data(), buffer.size())) > 0)
    result.out.append(buffer.data(), static_cast<size_t>(got));
  SafeClose(pipe_fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // A tool killed by a signal follows the shell's convention: signal 9 gives 137.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/zip_test.XXXXXX";
    // mkdtemp replaces the X's in place. On failure path_ stays empty and the destructor removes
    // nothing.
    if (mkdtemp(pattern) != nullptr) path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

using DirPtr = std::unique_ptr<si_dir>;
using FilePtr = std::unique_ptr<si_file>;
using IterPtr = std::unique_ptr<i_dir::iterator>;

// The failing range is counted in offsets of the archive file, not of a member's data.
inline DirPtr OpenArchive(const std::string& path, uint64_t fail_from = UINT64_MAX,
                          uint64_t fail_to = UINT64_MAX) {
  return DirPtr(OpenZipFile(fd_file::Open(path, fail_from, fail_to)));
}

// One unit per byte with no UTF-8 decoding, so this is meant for ASCII names.
inline std::u16string Widen(const std::string& text) { return std::u16string(text.begin(), text.end()); }
inline std::string Narrow(const char16_t* text) {
  std::string out;
  for (; *text; ++text) out.push_back(static_cast<char>(*text));
  return out;
}

// Reads a member to its end in pieces of `chunk` bytes; `error` receives the
// member's error code afterwards.
inline std::string ReadMember(si_file& member, uint32_t chunk, Common::ErrorCode* error = nullptr) {
  std::string data;
  std::vector<char> buffer(chunk);
  for (;;) {
    uint32_t done = 0;
    member.Read(buffer.data(), chunk, done);
    // Appended before the error test, so bytes delivered along with a failure are kept. A short
    // read does not end the loop, only an empty or a failed one.
    data.append(buffer.data(), done);
    if (done == 0 || member.Bad()) break;
  }
  if (error) *error = member.LastError().Code();
  return data;
}

// Every member of the archive with its name, in directory order.
inline std::vector<std::pair<std::string, std::string>> ReadAllMembers(si_dir& dir, uint32_t chunk = 65536) {
  std::vector<std::pair<std::string, std::string>> members;
  IterPtr it(dir.GetIterator());
  for (; it && !it->Bad(); it->Next()) {
    FilePtr member(dir.OpenI(it.get(), 0));
    // A member that cannot be opened ends the list early, so a comparison with the expected names
    // shows the gap.
    if (!member) break;
    Common::ErrorCode code = 0;
    std::string data = ReadMember(*member, chunk, &code);
    // A read error replaces the data with a text such as "<error 5>", which makes a comparison of
    // contents fail visibly.
    members.emplace_back(Narrow(it->GetName()), code == 0 ? data : "<error " + std::to_string(code) + ">");
  }
  return members;
}

}  // namespace zip_test
