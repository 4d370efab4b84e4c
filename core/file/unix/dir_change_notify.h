// Directory change notification for POSIX directories: one process-wide
// poller thread watches the modification time of every directory that has
// a sink and calls the sink once per change; the directory (or the sink,
// through the directory it is handed) re-arms the watch for the next one.
#pragma once

#include <cstdint>
#include <string>

#include "core/include/file/dir.h"

class posix_dir;

// One watched directory; guarded by the poller's mutex.
struct WatchRecord {
  posix_dir* WatchedDir;    // the directory that enabled notification; not owned
  NotificationSink* Sink;   // one reference held
  uint32_t LastSeconds;     // (0, -1) not yet observed, (0, -2) stat failed
  int32_t LastNanoseconds;
  bool Queued;              // in the poll ring
  int32_t RefCount;         // the enabling directory, plus one per delivery
  WatchRecord* PrevRecord;
  WatchRecord* NextRecord;
  std::string Path;         // the watched path, copied from the directory
};

// Stops the poller; runs at process exit. The ring must be empty by then.
void StopNotificationThread();
