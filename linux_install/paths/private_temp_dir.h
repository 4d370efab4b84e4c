// A directory of the installer's own under the temporary directory, for a
// file it extracts and reads back: under a fixed name in the shared
// temporary directory, a link planted by another user would have root
// write through it. mkdtemp makes it (mode 0700); it is removed when the
// object goes, once whoever wrote into it has removed their files.
#pragma once

#include <string>

class PrivateTempDir {
 public:
  // `pattern` ends in "XXXXXX" ("def_config.XXXXXX").
  explicit PrivateTempDir(const std::string& pattern);
  ~PrivateTempDir();
  PrivateTempDir(const PrivateTempDir&) = delete;
  PrivateTempDir& operator=(const PrivateTempDir&) = delete;

  // Empty when the directory could not be made.
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};
