/*
 * Formats log lines and writes them to the one stream attached to the process-wide sink, and opens
 * the file that may serve as that stream. The level calls all end in Print, which builds a stamped
 * line; captured output goes through WriteRaw unstamped. Both drop their text while no stream is
 * attached or the level is too low. The stream and the level are atomics, so threads may log while
 * the level changes.
 */
#include "linux_install/setup_log/setup_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>

#include "core/file/unix/fs_name.h"
#include "core/safe_close/safe_close.h"

namespace {
// Initialized at compile time, so code that runs before main can already call it.
constinit SetupLog g_sink;
}  // namespace

SetupLog& SetupLog::Instance() { return g_sink; }

void SetupLog::SetFile(FILE* file) {
  if (file) std::setvbuf(file, nullptr, _IONBF, 0);
  // The release store pairs with the acquire load in File(): a thread that sees the stream also
  // sees it unbuffered.
  file_.store(file, std::memory_order_release);
}

FILE* SetupLog::File() const { return file_.load(std::memory_order_acquire); }

void SetupLog::SetLevel(int level) { level_.store(level, std::memory_order_relaxed); }

int SetupLog::Level() const { return level_.load(std::memory_order_relaxed); }

bool SetupLog::Writes(int level) const { return File() != nullptr && Level() >= level; }

#define SETUP_LOG_LEVEL_ENTRY(Name, level_value) \
  void SetupLog::Name(const char* format, ...) { \
    va_list args;                                 \
    va_start(args, format);                       \
    Print(level_value, format, args);             \
    va_end(args);                                 \
  }
SETUP_LOG_LEVEL_ENTRY(Error, kError)
SETUP_LOG_LEVEL_ENTRY(Warning, kWarning)
SETUP_LOG_LEVEL_ENTRY(Info, kInfo)
SETUP_LOG_LEVEL_ENTRY(Debug, kDebug)
#undef SETUP_LOG_LEVEL_ENTRY

void SetupLog::Print(int level, const char* format, va_list args) {
  // Loaded once, so the stream tested for null is the one written to.
  FILE* file = File();
  if (!file || Level() < level) return;
  char stamp[128];
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  size_t stamp_length = std::strftime(stamp, sizeof stamp, "%FT%T%z", &local);
  // The whole line is built first and written with one call, so that lines
  // of two threads, or of two runs appending to the same file, never mix.
  std::string line(stamp, stamp_length);
  line += ':';
  // vsnprintf uses up its argument list, so the measuring pass gets a copy and args stays fresh
  // for the real one.
  va_list measure;
  va_copy(measure, args);
  int length = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  if (length > 0) {
    size_t start = line.size();
    // One byte more for the NUL that vsnprintf writes, cut off again below: "error 3" needs 8
    // bytes and keeps 7.
    line.resize(start + static_cast<size_t>(length) + 1);
    std::vsnprintf(line.data() + start, static_cast<size_t>(length) + 1, format, args);
    line.resize(start + static_cast<size_t>(length));
  }
  line += '\n';
  // Write errors are ignored: the log never stops the run.
  (void)std::fwrite(line.data(), 1, line.size(), file);
  std::fflush(file);
}

void SetupLog::WriteRaw(int level, const void* bytes, size_t length) {
  if (!Writes(level) || length == 0) return;
  FILE* file = File();
  (void)std::fwrite(bytes, 1, length, file);
  std::fflush(file);
}

void SetupLog::AppendFile(FILE* stream) {
  if (!stream) return;
  // Writing the capture leaves its position at the end, where a read would find nothing.
  std::rewind(stream);
  char block[4096];
  size_t n;
  while ((n = std::fread(block, 1, sizeof block, stream)) > 0) WriteRaw(kInfo, block, n);
}

void ReportError(SetupLog& sink, const Common::Error& error) {
  std::string text = UnicodeToFsName(error.GetText());
  sink.Error("Error:\n%s\n", text.c_str());
}

FILE* OpenLogFile(const char* path, std::string& problem) {
  problem.clear();
  // O_NONBLOCK only keeps the open from hanging on a FIFO; such a file is
  // refused below.
  int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
  if (fd < 0) {
    // O_NOFOLLOW makes the open of a link fail with ELOOP, also when the link leads nowhere.
    if (errno == ELOOP) problem = "it is a symbolic link";
    // A FIFO without a reader, a directory.
    if (errno == ENXIO || errno == EISDIR) problem = "it is not a regular file";
    return nullptr;
  }
  // The checks ask the open descriptor, not the path, so a file swapped in afterwards cannot pass
  // for the one checked.
  struct stat info;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
    problem = "it is not a regular file";
  else if (info.st_uid != 0)
    problem = "it is not owned by root";
  else if (info.st_nlink != 1)
    problem = "it has another name (a hard link)";
  else if ((info.st_mode & 07777) != 0600 && ::fchmod(fd, 0600) != 0)
    problem = std::string("its mode cannot be set to 0600: ") + std::strerror(errno);
  int flags = ::fcntl(fd, F_GETFL);
  // Skipped once a problem is set, so the first reason found is the one reported.
  if (problem.empty() && (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0))
    problem = std::string("it cannot be set up for writing: ") + std::strerror(errno);
  FILE* file = problem.empty() ? ::fdopen(fd, "a") : nullptr;
  // fdopen takes over the descriptor only when it succeeds; otherwise it is still ours to close.
  if (!file) SafeClose(fd);
  return file;
}
