// Prints messages of the catalogue in force: catalog_dump NUMBER...
// Each line is the number, a tab and the text (UTF-8).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/common/message_catalog.h"
#include "core/common/utf8_codec.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s NUMBER...\n", argv[0]);
    return 2;
  }
  int status = 0;
  for (int i = 1; i < argc; ++i) {
    char* end = nullptr;
    const unsigned long id = std::strtoul(argv[i], &end, 10);
    if (end == argv[i] || *end != '\0' || id >= Common::kMessageCount) {
      std::fprintf(stderr, "%s: not a message number: %s\n", argv[0], argv[i]);
      status = 1;
      continue;
    }
    const auto number = static_cast<Common::MessageId>(id);
    std::string text;
    if (Common::IsAnsiMessage(number)) {
      text = Common::GetMessageTextA(number);
    } else {
      Common::Utf16ToUtf8(Common::GetMessageTextW(number), -1, text);
    }
    std::printf("%lu\t%s\n", id, text.c_str());
  }
  return status;
}
