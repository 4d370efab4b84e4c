/*
 * Makes a uniquely named directory with mkdtemp and keeps its path only on success, so the
 * destructor never removes a directory this object did not make.
 */
#include "linux_install/paths/private_temp_dir.h"

#include <stdlib.h>
#include <unistd.h>

#include "linux_install/paths/paths.h"

PrivateTempDir::PrivateTempDir(const std::string& pattern) {
  std::string path = MakeTempPath(pattern);
  if (::mkdtemp(path.data()) != nullptr) path_ = std::move(path);
}

PrivateTempDir::~PrivateTempDir() {
  if (!path_.empty()) ::rmdir(path_.c_str());
}
