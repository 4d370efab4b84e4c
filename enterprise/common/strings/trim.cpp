/*
 * Cuts the white space off 8-bit strings, measuring the run at an end before removing it in one
 * step.
 */
#include "enterprise/common/strings/trim.h"

#include <cctype>

namespace Common {

namespace {
bool IsSpace(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b < 0x80 && std::isspace(b);
}
}  // namespace

void TrimLeft(std::string& text) {
  size_t n = 0;
  while (n < text.size() && IsSpace(text[n])) ++n;
  text.erase(0, n);
}

void TrimRight(std::string& text) {
  size_t n = text.size();
  while (n > 0 && IsSpace(text[n - 1])) --n;
  text.resize(n);
}

std::string TrimWhitespace(const std::string& text) {
  std::string out = text;
  // The tail goes first, so the erase at the front moves fewer bytes.
  TrimRight(out);
  TrimLeft(out);
  return out;
}

}  // namespace Common
