// A compact, readable form of a tree for test expectations:
// name{attr=value;...}('run0'child'run1'...).
#pragma once

#include <string>

#include "core/common/utf8_codec.h"
#include "core/xml/xml_tag.h"

inline std::string Utf8(const std::u16string& text) {
  std::string out;
  Common::Utf16ToUtf8(text.data(), static_cast<std::ptrdiff_t>(text.size()), out);
  return out;
}

inline std::string DumpXml(const XmlTag* tag) {
  if (tag == nullptr) return "null";
  std::string out = tag->Name + "{";
  for (const auto& [name, value] : tag->Attributes) out += name + "=" + Utf8(value) + ";";
  out += "}(";
  for (size_t i = 0; i < tag->Text.size(); ++i) {
    out += "'" + Utf8(tag->Text[i]) + "'";
    if (i < tag->Children.size()) out += DumpXml(tag->Children[i]);
  }
  return out + ")";
}

// Exact structural equality, text runs and attributes unit for unit.
inline bool SameXml(const XmlTag* a, const XmlTag* b) {
  if (a == nullptr || b == nullptr) return a == b;
  if (a->Name != b->Name || a->Attributes != b->Attributes || a->Text != b->Text ||
      a->Children.size() != b->Children.size())
    return false;
  for (size_t i = 0; i < a->Children.size(); ++i) {
    if (a->Children[i]->Parent != a || b->Children[i]->Parent != b) return false;
    if (!SameXml(a->Children[i], b->Children[i])) return false;
  }
  return true;
}
