// Checking that a path names an existing entry, and spelling it the way the
// directory layer does.
#pragma once

#include <string>

#include "core/common/error.h"

namespace FileUtils {

inline constexpr Common::ErrorCode kCannotStatFile = 0x25E0002;

struct PathInfo {
  // DirectoryPath immediately followed by EntryName.
  std::u16string FullPath;
  // The containing directory's path text, ending in "/".
  std::u16string DirectoryPath;
  // The entry's name as the directory lists it.
  std::u16string EntryName;
};

// A bare name is looked up in the working directory; otherwise in the
// directory named by the path up to its last "/". Throws Common::Error
// 0x25E0002 "Cannot stat file." with the path as parameter "path" and the
// directory layer's error as its cause.
PathInfo StatFile(const char16_t* path);

}  // namespace FileUtils
