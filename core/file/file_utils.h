// Utilities that work on any implementation of the file and directory
// interfaces.
#pragma once

#include <cstdint>

#include "core/include/file/dir.h"

// Copies `source` to `target` through one buffer of `buffer_size` bytes,
// until a short read. The first error of either side is returned.
[[nodiscard]] Common::Error SimpleCopyFile(i_file* source, o_file* target, uint64_t& copied,
                                           uint32_t buffer_size);
[[nodiscard]] Common::Error SimpleCopyFile(i_file* source, o_file* target, uint32_t buffer_size);

// Creates `directory` and its missing ancestors. An existing directory is
// success; a symbolic link or any other entry where the directory should be
// is refused.
[[nodiscard]] Common::Error CreateDirRecursive(rio_dir* directory);

// Removes the tree under `directory` (entries and subdirectories; links are
// removed, never followed), and the directory itself unless `keep_top`.
// Whatever cannot be removed stays; nothing is reported.
void RemoveDirRecursive(rio_dir* directory, bool keep_top);

// The inode flags of the entry `name` (FS_IOC_GETFLAGS).
[[nodiscard]] Common::Error GetFileFlags(i_dir* directory, const char16_t* name, uint32_t& flags);
