// Read-only access to ZIP archives: a plain ZIP, a file that ends with one
// (a shell-wrapped bundle), or an ELF executable that carries one in its
// ".zip" section. The archive appears as a flat directory whose entries are
// the members; opening an entry gives a stream of the member's bytes.
#pragma once

#include "core/include/file/dir.h"

// Takes `source` over in every case: on success it belongs to the archive,
// on failure it is destroyed. Returns a new directory owned by the caller,
// or null when no usable archive was found.
si_dir* OpenZipFile(ri_file* source);
