// Names and paths of registry entries. Names compare without regard to
// case by fixed Unicode rules, never by the user's locale.
#pragma once

#include <string>
#include <utility>

namespace Common::Registry {

// The low byte of each unit: for attribute names (8-bit in the element
// tree) and stored numbers, which are ASCII.
std::string NarrowName(const std::u16string& name);
// Upper-cases by the locale-independent simple case mapping.
std::u16string UpperCaseName(const std::u16string& name);
bool NameEquals(const std::u16string& a, const std::u16string& b);
// (text before the first separator, text after it); without a separator
// the whole path and an empty tail.
std::pair<std::u16string, std::u16string> SplitPath(const std::u16string& path, char16_t separator);

}  // namespace Common::Registry
