// Any text as yum's output (the distribution's repositories decide what it
// prints), read as "whatprovides" and as "info": a provider is one name
// without blanks, and a section that is not there changes nothing.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "linux_install/package/command_output.h"
#include "linux_install/yum_resolve/package_yum.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string output(reinterpret_cast<const char*>(data), size);
  // The lines as RunYumCommandOutput hands them on.
  std::vector<std::string> lines;
  for (std::string& piece : SplitLinePieces(output, 4096)) {
    piece.erase(std::min(piece.find('\n'), piece.size()));
    lines.push_back(std::move(piece));
  }

  const std::string provider = FirstProvider(lines);
  if (provider.find_first_of(" \t\n") != std::string::npos || provider.find(": ") != std::string::npos)
    std::abort();

  std::string name = "before";
  uint64_t bytes = 7;
  std::map<PackageAttribute, Processor::String> texts;
  texts[SUMMARY] = Processor::String(u"earlier");
  if (!ReadYumInfo(lines, name, bytes, texts) &&
      (name != "before" || bytes != 7 || texts.size() != 1 || texts[SUMMARY] != Processor::String(u"earlier")))
    std::abort();
  for (const std::string& line : lines) (void)ParseYumSize(line);
  return 0;
}
