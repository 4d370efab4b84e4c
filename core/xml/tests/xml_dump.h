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
    out += '\'';
    out += Utf8(tag->Text[i]);
    out += '\'';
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

// Where two trees first differ, for failure messages: the path of names from
// the root and what differs there, with text as UTF-16 unit values.
inline std::string FirstDifference(const XmlTag* a, const XmlTag* b, const std::string& path = "") {
  auto units = [](const std::u16string& text) {
    std::string out = "[";
    for (char16_t u : text) {
      if (out.size() > 1) out += ' ';
      out += std::to_string(static_cast<unsigned>(u));
    }
    return out + "]";
  };
  if (a == nullptr || b == nullptr) return path + ": " + (a == nullptr ? "first" : "second") + " is null";
  const std::string here = path + "/" + a->Name;
  if (a->Name != b->Name) return here + ": name " + b->Name;
  if (a->Attributes != b->Attributes) return here + ": attributes";
  if (a->Text.size() != b->Text.size()) return here + ": number of runs";
  for (size_t i = 0; i < a->Text.size(); ++i)
    if (a->Text[i] != b->Text[i]) return here + ": run " + std::to_string(i) + " " + units(a->Text[i]) + " vs " + units(b->Text[i]);
  for (size_t i = 0; i < a->Children.size(); ++i) {
    std::string d = FirstDifference(a->Children[i], b->Children[i], here);
    if (!d.empty()) return d;
  }
  return "";
}
