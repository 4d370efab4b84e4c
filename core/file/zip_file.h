// Read-only access to ZIP archives: a plain ZIP, a file that ends with one
// (a shell-wrapped bundle), or an ELF executable that carries one in its
// ".zip" section. The archive appears as a flat directory whose entries are
// the members; opening an entry gives a stream of the member's bytes.
#pragma once

#include <optional>
#include <string>

#include "core/include/file/dir.h"

// Takes `source` over in every case: on success it belongs to the archive,
// on failure it is destroyed. Returns a new directory owned by the caller,
// or null when no usable archive was found.
si_dir* OpenZipFile(ri_file* source);
// The same; on failure `damaged` (when given) tells whether the file showed
// an archive that could not be read (cut short, or broken) rather than
// none at all.
si_dir* OpenZipFile(ri_file* source, bool* damaged);

// The stored name of the first member whose name, folded as look-ups fold
// names, an earlier member already has; none when every name is unique. A
// look-up finds the first of such members, while other tools show the
// last, so a reader that must agree with them refuses the archive.
// `archive` comes from OpenZipFile.
std::optional<std::u16string> FindDuplicateZipName(si_dir& archive);
