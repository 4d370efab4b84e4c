// File names are UTF-16 inside the system and bytes of the locale's code
// page on disk. These two functions are the only place where the file-system
// encoding is decided. A byte that does not decode becomes U+F800 + byte
// (the block U+F880..U+F8FF) and converts back to that byte, so every name
// the file system returns survives the round trip unchanged.
#pragma once

#include <string>

// The bytes to hand to the file system; empty for an empty name or for a
// name the code page cannot represent.
std::string UnicodeToFsName(const char16_t* name);
inline std::string UnicodeToFsName(const std::u16string& name) { return UnicodeToFsName(name.c_str()); }

// The UTF-16 form of bytes the file system returned; empty for an empty
// name or when the converter fails.
std::u16string FsNameToUnicode(const char* name);
inline std::u16string FsNameToUnicode(const std::string& name) { return FsNameToUnicode(name.c_str()); }
