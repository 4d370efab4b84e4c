// The words of the yum command lines, shared by the package resolution and
// the yum install method.
#pragma once

namespace YumWords {

inline constexpr const char* kProgram = "yum";
inline constexpr const char* kInfo = "info";
inline constexpr const char* kInfoInstalled = "info installed";
inline constexpr const char* kInfoAvailable = "info available";
inline constexpr const char* kInstall = "install";
inline constexpr const char* kWhatProvides = "whatprovides";
inline constexpr const char* kQuiet = "-q";
inline constexpr const char* kCacheOnly = "-C";
inline constexpr const char* kAssumeYes = "-y";
// yum's output is parsed: it must speak English.
inline constexpr const char* kEnvironment = "LANG=C";

}  // namespace YumWords
