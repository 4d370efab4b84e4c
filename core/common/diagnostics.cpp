/*
 * Answers questions about the running process: whether it is traced, what its stack looks like and
 * where its program file lies. A static initializer takes the program's name from the loader and
 * keeps it in one shared CapturedName. GetExecutablePath makes that name absolute through
 * AppendNormalizedPath or falls back to /proc, and GetExecutablePathW widens the result. Failed
 * system calls show up as false or an empty string.
 */
#include "core/common/diagnostics.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "core/safe_close/safe_close.h"

namespace Common {

namespace {

constexpr size_t kStatusReadSize = 1024;
constexpr size_t kPathBufferSize = 4096;
constexpr size_t kTraceLineSize = 4096;  // at most 4095 characters a line

// The file name that the loader reports for this program's own code: the
// name the program was started by, possibly relative.
std::string CaptureExecutableName() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<const void*>(&CaptureExecutableName), &info) == 0 ||
      info.dli_fname == nullptr) {
    return std::string();
  }
  return info.dli_fname;
}

struct CapturedName {
  bool captured = false;
  std::string name;
};
// A function-local static, so the name can be stored and read even when another static initializer
// calls GetExecutablePath before g_name_captured is set.
CapturedName& Captured() {
  static CapturedName captured;
  return captured;
}

// Captured before main, while the current directory is still the one the
// program was started in.
const bool g_name_captured = [] {
  CapturedName& c = Captured();
  c.name = CaptureExecutableName();
  c.captured = true;
  return true;
}();

// Names that the demangler rejects come back unchanged. Its result is malloc'ed, hence the free
// deleter.
std::string Demangle(const std::string& symbol) {
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> name(
      abi::__cxa_demangle(symbol.c_str(), nullptr, nullptr, &status), &std::free);
  if (status != 0 || name == nullptr) return symbol;
  return name.get();
}

}  // namespace

// The last '(', '+' and ')' are used, and a '+' counts only between the parentheses, so one in the
// module's path is ignored. For "./app(_Z3foov+0x1c) [0x4011d6]" the parts are "./app", "foo()",
// "0x1c" and " [0x4011d6]".
std::string FormatStackTraceLine(const char* description) {
  const std::string d = description;
  const size_t open = d.rfind('(');
  const size_t plus = d.rfind('+');
  const size_t close = d.rfind(')');
  char line[kTraceLineSize];
  if (open != std::string::npos && close != std::string::npos && open < close) {
    const bool has_offset = plus != std::string::npos && plus > open && plus < close;
    const std::string module = d.substr(0, open);
    const size_t symbol_end = has_offset ? plus : close;
    const std::string symbol = Demangle(d.substr(open + 1, symbol_end - open - 1));
    const std::string rest = d.substr(close + 1);
    if (has_offset) {
      const std::string offset = d.substr(plus + 1, close - plus - 1);
      std::snprintf(line, sizeof line, "%-30s ( %-40s  + %-6s) %s", module.c_str(),
                    symbol.c_str(), offset.c_str(), rest.c_str());
    } else {
      std::snprintf(line, sizeof line, "%-30s ( %-40s    %-6s) %s", module.c_str(),
                    symbol.c_str(), "", rest.c_str());
    }
  } else {
    std::snprintf(line, sizeof line, "%-40s", description);
  }
  return line;
}

bool IsDebuggerAttached() {
  const int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[kStatusReadSize + 1];
  // Takes at most 1024 bytes in one read; the buffer is one byte larger for the terminator that
  // strstr needs.
  const ssize_t n = read(fd, buffer, kStatusReadSize);
  SafeClose(fd);
  if (n <= 0) return false;
  buffer[n] = '\0';
  const char* field = std::strstr(buffer, "TracerPid:");
  if (field == nullptr) return false;
  return std::atoi(field + std::strlen("TracerPid:")) != 0;
}

bool PrintStackTrace(int max_frames, StackTraceLineCallback callback, void* context) {
  if (max_frames <= 0 || callback == nullptr) return false;
  std::vector<void*> frames(static_cast<size_t>(max_frames));
  const int count = backtrace(frames.data(), max_frames);
  if (count <= 0) return false;
  // backtrace_symbols returns one malloc'ed block that holds the strings too, so only the array is
  // freed.
  std::unique_ptr<char*, decltype(&std::free)> symbols(backtrace_symbols(frames.data(), count),
                                                       &std::free);
  if (symbols == nullptr) return false;
  bool result = false;
  for (int i = 0; i < count; ++i) {
    const std::string line = FormatStackTraceLine(symbols.get()[i]);
    result = callback(i, line.c_str(), context);
    if (!result) break;
  }
  return result;
}

// Works on the text alone and does not look up symbolic links. With text "/opt/app" and path
// "../lib/./x" it goes through "/opt" and "/opt/lib" to "/opt/lib/x". `path` must not point into
// `text`, which changes while `path` is read.
void AppendNormalizedPath(std::string& text, std::string_view path) {
  if (!path.empty() && path.front() == '/') text.assign(1, '/');
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      const size_t slash = text.rfind('/');
      if (slash == 0) {
        text = "/";
      } else if (slash != std::string::npos) {
        text.resize(slash);
      }
      continue;
    }
    if (!text.empty() && text != "/") text += '/';
    text.append(part);
  }
}

std::string GetExecutablePath() {
  (void)g_name_captured;
  CapturedName& c = Captured();
  if (!c.captured) {
    c.name = CaptureExecutableName();
    c.captured = true;
  }
  if (c.name.find('/') != std::string::npos) {
    std::string result;
    if (c.name.front() != '/') {
      char cwd[kPathBufferSize];
      if (getcwd(cwd, sizeof cwd) == nullptr) return std::string();
      result = cwd;
    }
    AppendNormalizedPath(result, c.name);
    return result;
  }
  char target[kPathBufferSize];
  const ssize_t n = readlink("/proc/self/exe", target, sizeof target);
  // readlink writes no terminator and cuts long targets silently, so a full buffer counts as
  // failure.
  if (n <= 0 || static_cast<size_t>(n) >= sizeof target) return std::string();
  return std::string(target, static_cast<size_t>(n));
}

std::u16string GetExecutablePathW() {
  const std::string path = GetExecutablePath();
  std::u16string wide;
  wide.reserve(path.size());
  for (unsigned char byte : path) {
    // One unit per byte, without UTF-8 decoding: the bytes 0xC3 0xA9 become U+F8C3 U+F8A9, so even
    // malformed UTF-8 converts.
    wide.push_back(byte < 0x80 ? char16_t{byte} : static_cast<char16_t>(0xF800 + byte));
  }
  return wide;
}

}  // namespace Common
