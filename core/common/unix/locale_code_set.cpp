/*
 * Picks a code set name from the C library's active locale or, while that is still "C" or "POSIX",
 * from the environment.
 */
#include "core/common/unix/locale_code_set.h"

#include <langinfo.h>

#include <clocale>
#include <cstdlib>
#include <cstring>

namespace Common {

std::string LocaleCodeSet() {
  const char* current = setlocale(LC_CTYPE, nullptr);
  if (current != nullptr && std::strcmp(current, "C") != 0 && std::strcmp(current, "POSIX") != 0)
    return nl_langinfo(CODESET);
  // Before the program has called setlocale the environment still says
  // which code page the terminal expects.
  for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value == nullptr || *value == 0) continue;
    if (std::strcmp(value, "C") == 0 || std::strcmp(value, "POSIX") == 0) return "US-ASCII";
    const char* dot = std::strchr(value, '.');
    // The first variable that is set decides, even without a code set: LC_ALL=en_US ends the
    // search before LANG is read.
    if (dot == nullptr) break;
    std::string code_set(dot + 1);
    // Drops the modifier: "de_DE.ISO-8859-15@euro" gives "ISO-8859-15".
    size_t at = code_set.find('@');
    if (at != std::string::npos) code_set.resize(at);
    if (!code_set.empty()) return code_set;
    break;
  }
  return nl_langinfo(CODESET);
}

}  // namespace Common
