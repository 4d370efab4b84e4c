// What the package tests share: package texts as UTF-8 for comparisons,
// and XML elements written as text.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/file/memory_file.h"
#include "core/xml/xml.h"
#include "processor/string.h"

namespace PackageTests {

inline std::string Utf8(const Processor::String& text) {
  std::string bytes;
  text.toUTF8String(bytes);
  return bytes;
}

// The document `text` as an element tree; a test failure when it does not
// parse.
inline std::unique_ptr<XmlTag> ParseXml(const std::string& text) {
  std::unique_ptr<Common::MemoryFile> file(Common::MemoryFile::Create());
  uint32_t done = 0;
  file->Write(text.data(), static_cast<uint32_t>(text.size()), done);
  file->Rewind();
  std::unique_ptr<XmlTag> root;
  uint32_t line = 0, column = 0;
  EXPECT_TRUE(LoadXml(root, *file, line, column)) << text;
  return root;
}

}  // namespace PackageTests
