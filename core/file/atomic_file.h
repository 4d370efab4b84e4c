// Replacing a file so that readers see either the old or the new content,
// never a mix and never a truncated file: the data go to a temporary file
// in the same directory, every write is checked, the file is synced and
// then renamed over the old one. On any failure the old file stays as it
// was, the temporary file is removed and the error is returned.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>

#include "core/common/error.h"

class posix_dir;

// Writes every byte of `data` to `fd`, going on after short writes and
// EINTR; false with errno set on the first failure (ENOSPC for a write that
// takes nothing).
bool WriteAll(int fd, const void* data, size_t size);

// `path` in the file-system encoding; the new file gets the permission
// bits `mode`.
[[nodiscard]] Common::Error ReplaceFileAtomically(const std::string& path, const void* data, size_t size,
                                                  mode_t mode = 0644);
// The same for content too large to hold: `write` fills the temporary file
// itself (open for reading and writing, at offset 0; its path names it in
// errors) and returns an error to give up, which is then handed back.
[[nodiscard]] Common::Error ReplaceFileAtomicallyWith(
    const std::string& path, mode_t mode, const std::function<Common::Error(int fd, const std::string& temp_path)>& write);
// The entry `name` of `dir` (joined as the directory joins names).
[[nodiscard]] Common::Error ReplaceFileAtomically(posix_dir& dir, const char16_t* name, const void* data,
                                                  size_t size, mode_t mode = 0644);
