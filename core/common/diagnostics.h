// Diagnostics for consistency checks and error reports: whether a debugger
// is attached, a readable stack trace, the running program's own path and
// the '/'-path normalisation that the file layer builds names with.
#pragma once

#include <string>
#include <string_view>

namespace Common {

// True when "/proc/self/status" names a tracer (TracerPid not 0).
bool IsDebuggerAttached();

// One formatted stack-trace line; return false to stop the walk.
using StackTraceLineCallback = bool (*)(int index, const char* line, void* context);

// Walks the calling thread's stack (at most `max_frames` frames) and hands
// one line per frame to `callback`: module, demangled symbol, offset and
// address. Returns the last callback result; false when there are no frames.
bool PrintStackTrace(int max_frames, StackTraceLineCallback callback, void* context);
// One line of the trace from a frame description of the form
// module "(" symbol "+" offset ")" rest; other descriptions are padded.
std::string FormatStackTraceLine(const char* description);

// Absolute path of the running program; empty when it cannot be found.
std::string GetExecutablePath();
// The same as UTF-16: bytes below 0x80 as themselves, every other byte b as
// U+F800 + b, which the file-name layer turns back into the same byte.
std::u16string GetExecutablePathW();

// Appends the '/'-separated `path` to `text` (empty or an absolute path):
// a leading '/' restarts from "/", empty components and "." are dropped and
// ".." removes the last component but never climbs above "/".
void AppendNormalizedPath(std::string& text, std::string_view path);

}  // namespace Common
