// Removing a file or a whole directory tree without a shell ("rm -rf") and
// without ever following a symbolic link: a link met anywhere, the given
// path included, is removed itself and what it points to is left alone, so
// a link planted in a tree that root removes cannot send the removal
// elsewhere.
#pragma once

#include <string>

namespace LinuxEx {

// Removes `path` and everything below it. 0 when it is gone (or was never
// there), else the errno of the first step that failed; the walk still
// removes what it can.
int RemoveTree(const std::string& path);

}  // namespace LinuxEx
