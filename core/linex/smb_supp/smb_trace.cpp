/*
 * Formats a trace line into two fixed stack buffers and hands the joined text to the sink, all
 * behind one relaxed atomic load, so a switched-off trace costs no formatting.
 */
#include "core/linex/smb_supp/smb_trace.h"

#include <pthread.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <string>

namespace LinuxEx {
namespace {

// Where trace lines go; this system keeps none of them.
void SmbTraceSink(const std::string&) {}

}  // namespace

std::atomic<bool> g_smb_trace_enabled{false};

void SmbTrace(const char* function, const char* format, ...) {
  if (!g_smb_trace_enabled.load(std::memory_order_relaxed)) return;
  char head[128];
  std::snprintf(head, sizeof head, "[%d:%llu] %.70s: ", static_cast<int>(::getpid()),
                static_cast<unsigned long long>(::pthread_self()), function);
  // Longer text is cut at 1023 characters and still ends with a null.
  char body[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(body, sizeof body, format, args);
  va_end(args);
  SmbTraceSink(std::string(head) + body);
}

}  // namespace LinuxEx
