// One setup run at a time. Installs and uninstalls both change the RPM
// database and the product's uninstall.xml; two runs at once would
// interleave those writes. Right after the root check a run takes an
// exclusive lock on /tmp/tallowbox_inst.lock and holds it until it ends; a
// second run fails at once, naming the process that holds the lock.
//
// The lock is a flock on the open file, so it goes with its process, also
// when that process is killed: a stale file blocks nobody. The file holds
// the holder's process id. It is opened without following a link, never
// truncated on open, kept from children (close-on-exec), and used only when
// it is a regular file of root's with no other name.
#pragma once

#include <sys/types.h>

#include <string>

class SetupLock {
 public:
  static constexpr const char* kPath = "/tmp/tallowbox_inst.lock";

  // Takes the lock at `path`, creating the file (0600) when it is missing,
  // and writes our process id into it. Throws FatalError when another run
  // holds it, when the path is no regular file of root's with one link, or
  // when it cannot be opened.
  explicit SetupLock(const std::string& path = kPath);
  // Removes the file when this run created it and has not removed it yet,
  // then lets go of the lock.
  ~SetupLock();
  SetupLock(const SetupLock&) = delete;
  SetupLock& operator=(const SetupLock&) = delete;

  // The normal end of a run: removes the file whoever created it. A file
  // that is gone, or that is no longer the one locked, is left alone.
  void RemoveFile();

 private:
  // One attempt; false when the file was replaced under us and the caller
  // is to try again.
  bool TryAcquire();
  bool PathIsLockedFile() const;

  std::string path_;
  int fd_ = -1;
  bool created_ = false;
  bool removed_ = false;
  dev_t device_ = 0;
  ino_t inode_ = 0;
};
