// A random-access view of part of another file, for readers that must see
// nothing outside a range they were given (the covered part of a bundle):
// the bytes from `begin` up to `end` keep their own positions, every byte
// before `begin` reads as zero, and the file ends at `end`. Positions stay
// those of the whole file, so offsets a format records from the file's
// start still hold.
#pragma once

#include <cstdint>

#include "core/include/file/file.h"

// Takes `file` over (it is destroyed with the view, or at once when the
// view cannot be made) and returns a new read-only view owned by the
// caller, or null. `end` below `begin` is taken as `begin`. The view's
// errors are those of the file beneath it.
ri_file* OpenFileWindow(ri_file* file, uint64_t begin, uint64_t end);
