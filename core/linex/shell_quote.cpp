/*
 * Turns text into single-quoted shell words, so that it's becomes 'it'\''s'.
 */
#include "core/linex/shell_quote.h"

namespace LinuxEx {

std::string ShellQuote(std::string_view value) {
  std::string quoted;
  quoted.reserve(value.size() + 2);
  quoted.push_back('\'');
  for (char c : value) {
    if (c == '\'')
      quoted.append("'\\''");
    else
      quoted.push_back(c);
  }
  quoted.push_back('\'');
  return quoted;
}

std::string ShellQuoteJoin(const std::vector<std::string>& words) {
  std::string line;
  for (const std::string& word : words) {
    // Even an empty word adds '', so an empty line means no word came before.
    if (!line.empty()) line.push_back(' ');
    line += ShellQuote(word);
  }
  return line;
}

}  // namespace LinuxEx
