/*
 * Deletes the held file on destruction, and before a move assignment replaces it.
 */
#include <unistd.h>

#include "linux_install/data_files/data_files.h"

ExtractedDataFile::~ExtractedDataFile() {
  if (!path_.empty()) ::unlink(path_.c_str());
}

ExtractedDataFile& ExtractedDataFile::operator=(ExtractedDataFile&& other) noexcept {
  if (this != &other) {
    if (!path_.empty()) ::unlink(path_.c_str());
    path_ = std::move(other.path_);
    // A moved-from string may keep its text, and both objects would then delete the file.
    other.path_.clear();
  }
  return *this;
}
