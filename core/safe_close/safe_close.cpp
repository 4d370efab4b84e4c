#include "core/safe_close/safe_close.h"

#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

using CloseFunction = int (*)(int);
using FcloseFunction = int (*)(FILE*);

std::atomic<int> g_mode{-1};
std::atomic<int> g_suspended{0};
std::atomic<CloseFunction> g_close{nullptr};
std::atomic<FcloseFunction> g_fclose{nullptr};

// Looks `name` up in libc itself. The handle stays open for the life of the
// process once the name is found.
void* BindLibc(const char* name) {
  void* handle = dlopen("libc.so.6", RTLD_NOW);
  if (handle == nullptr) return nullptr;
  void* symbol = dlsym(handle, name);
  if (symbol == nullptr) dlclose(handle);
  return symbol;
}

CloseFunction CloseFn() {
  CloseFunction f = g_close.load(std::memory_order_acquire);
  if (f == nullptr) {
    f = reinterpret_cast<CloseFunction>(BindLibc("close"));
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer follows descriptors through its own close; keep it
    // informed once libc's function is known to be there.
    if (f != nullptr) f = &::close;
#endif
    if (f != nullptr) g_close.store(f, std::memory_order_release);
  }
  return f;
}

FcloseFunction FcloseFn() {
  FcloseFunction f = g_fclose.load(std::memory_order_acquire);
  if (f == nullptr) {
    f = reinterpret_cast<FcloseFunction>(BindLibc("fclose"));
#if defined(__SANITIZE_THREAD__)
    if (f != nullptr) f = &std::fclose;
#endif
    if (f != nullptr) g_fclose.store(f, std::memory_order_release);
  }
  return f;
}

void Trap() {
  const int saved = errno;
  raise(SIGTRAP);
  errno = saved;
}

// Without libc's own function nothing can be closed: the process ends.
[[noreturn]] void Unbound() {
  if (SafeCloseMode() == kSafeCloseBreak) Trap();
  std::abort();
}

void ReactToMisuse() {
  switch (SafeCloseMode()) {
    case kSafeCloseBreak:
      Trap();
      break;
    case kSafeCloseAbort:
      std::abort();
    default:
      break;
  }
}

// Reads the mode during static initialisation, before main.
const int g_mode_at_start = SafeCloseMode();

}  // namespace

int ParseSafeCloseMode(const char* value) {
  if (value != nullptr && std::strstr(value, "break") != nullptr) return kSafeCloseBreak;
  if (value == nullptr || std::strstr(value, "abort") != nullptr) return kSafeCloseAbort;
  return kSafeCloseIgnore;
}

int SafeCloseMode() {
  int mode = g_mode.load(std::memory_order_acquire);
  if (mode < 0) {
    int expected = -1;
    mode = ParseSafeCloseMode(std::getenv("CORVANE_SAFE_CLOSE"));
    if (!g_mode.compare_exchange_strong(expected, mode)) mode = expected;
  }
  return mode;
}

int SafeClose(int fd) {
  CloseFunction close_fn = CloseFn();
  if (close_fn == nullptr) Unbound();
  const int result = close_fn(fd);
  if (result != 0 && errno == EBADF && g_suspended.load() == 0) {
    const int saved = errno;
    ReactToMisuse();
    errno = saved;
  }
  return result;
}

int SafeFclose(FILE* stream) {
  FcloseFunction fclose_fn = FcloseFn();
  if (fclose_fn == nullptr) Unbound();
  const int result = fclose_fn(stream);
  // A stream whose descriptor is not open is a misuse; a failure to write
  // back buffered data (a full disk) is an I/O error for the caller.
  if (result != 0 && errno == EBADF && g_suspended.load() == 0) {
    const int saved = errno;
    ReactToMisuse();
    errno = saved;
  }
  return result;
}

void BindSafeClose() {
  (void)g_mode_at_start;
  const bool bound = CloseFn() != nullptr;
  const bool fbound = FcloseFn() != nullptr;
  if (!bound || !fbound) ReactToMisuse();
}

void SuspendSafeCloseCheck() { g_suspended.store(1); }
void ResumeSafeCloseCheck() { g_suspended.store(0); }
