// Byte-range locks with the semantics of file-handle locks: a lock belongs
// to the descriptor that took it, an exclusive lock excludes every other
// descriptor (those of this process included), and closing a descriptor
// drops its own locks only. POSIX record locks belong to the process, so
// this layer records each descriptor's regions, queues conflicting requests
// of other threads and keeps a closed descriptor open while other
// descriptors of the same file still hold locks.
//
// Shaped after open, fcntl and close: -1 with errno on failure.
#pragma once

#include <fcntl.h>

// Opens `path` (flags and mode as for open, 64-bit offsets) and registers
// the descriptor; may hand back a parked descriptor of the same file and
// access mode, positioned at 0.
int GetDescriptor(const char* path, int flags, int mode);

// cmd: F_SETLK64 (fail at once on conflict) or F_SETLKW64 (wait). Reads
// l_type, l_whence (SEEK_SET only), l_start and l_len (0 = to the end).
// F_UNLCK releases exactly a region taken before with the same range.
int LinuxExRangeLock(int fd, int cmd, struct flock64* lock);

// Releases the descriptor's regions and closes it, or parks it while other
// descriptors of the file still hold locks.
int LinuxExClose(int fd);
