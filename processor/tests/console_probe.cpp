// The console converter as the installer meets it at start-up, in a fresh
// process whose locale the caller sets:
//   console_probe LANGUAGE ITEM...
//     applies LANGUAGE, calls InitConsoleConverter and prints each logged
//     line ("log: ..."), the result ("init: 1" or "init: 0"), then per ITEM
//     one line: a message number or "=text" (UTF-8) in console bytes, or
//     "again" for the result of a second InitConsoleConverter call, or
//     "locale" for the C library's LC_CTYPE and LC_NUMERIC.
//   console_probe mkdir-tree PATH
//     MakeDirectoryTree(PATH, 0755) and errno's name when it failed.
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/common/language.h"
#include "core/common/message_catalog.h"
#include "core/common/resource/resource.h"
#include "processor/console/console_converter.h"
#include "processor/string.h"

namespace {

void PrintLogLine(int, const char* line) { std::printf("log: %s\n", line); }

void PrintConsoleText(const Processor::String& text) {
  std::unique_ptr<char[]> bytes = Processor::ConvertToConsole(text);
  std::fwrite(bytes.get(), 1, std::strlen(bytes.get()), stdout);
  std::fputc('\n', stdout);
}

}  // namespace

int main(int argc, char** argv) {
  setvbuf(stdout, nullptr, _IOLBF, 0);
  if (argc == 3 && std::strcmp(argv[1], "mkdir-tree") == 0) {
    errno = 0;
    const int result = Processor::MakeDirectoryTree(argv[2], 0755);
    std::printf("%d %s\n", result, result == 0 ? "-" : strerrorname_np(errno));
    return 0;
  }
  if (argc < 2) return 2;
  if (Common::GetResourceRoot() == nullptr) return 3;
  if (!Common::SetLanguage(argv[1])) return 4;
  Processor::SetConsoleConverterLog({.write = &PrintLogLine});
  std::printf("init: %d\n", Processor::InitConsoleConverter() ? 1 : 0);
  for (int i = 2; i < argc; ++i) {
    const std::string item = argv[i];
    if (item == "locale") {
      const std::string ctype = setlocale(LC_CTYPE, nullptr);
      std::printf("LC_CTYPE=%s LC_NUMERIC=%s\n", ctype.c_str(), setlocale(LC_NUMERIC, nullptr));
    } else if (item == "again") {
      std::printf("init: %d\n", Processor::InitConsoleConverter() ? 1 : 0);
    } else if (item[0] == '=') {
      PrintConsoleText(Processor::String::fromUTF8(item.substr(1)));
    } else {
      PrintConsoleText(Processor::String(Common::GetMessageTextW(static_cast<Common::MessageId>(std::atoi(item.c_str())))));
    }
  }
  return 0;
}
