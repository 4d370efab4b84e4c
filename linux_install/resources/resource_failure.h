// How resource extraction ends the process when it cannot go on: the reason
// on standard error and status 255, before any screen or dialog exists.
#pragma once

#include <string>

// The resource is not in the archive.
[[noreturn]] void ExitWithMissingResource(const char* name);
// `path` could not be made or written whole; `reason` is errno or a text.
[[noreturn]] void ExitWithWriteFailure(const std::string& path, int error_number);
[[noreturn]] void ExitWithWriteFailure(const std::string& path, const std::string& reason);
