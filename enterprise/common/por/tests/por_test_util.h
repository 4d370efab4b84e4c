// Checks shared by the object-model tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "core/common/error.h"
#include "enterprise/common/por/tests/unit_kit.h"

namespace PorTest {

// The fields of an error's one record.
struct ExpectedRecord {
  Common::ErrorCode code;
  uint32_t tag_high;
  uint32_t tag_low;
  const char* file;
  const char* function;
  uint32_t line;
  std::u16string text;
  // "TraceLevel,$module" for traced records, "$module" for plain ones.
  std::string param_names;
};

inline void ExpectRecord(const Common::Error& error, const ExpectedRecord& expected) {
  const Common::ErrorRecord* r = error.Record();
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->code, expected.code);
  EXPECT_EQ(r->tag_high, expected.tag_high);
  EXPECT_EQ(r->tag_low, expected.tag_low);
  EXPECT_STREQ(r->file, expected.file);
  EXPECT_STREQ(r->function, expected.function);
  EXPECT_EQ(r->line, expected.line);
  EXPECT_EQ(r->Text(), expected.text);
  EXPECT_EQ(r->ParamNames(), expected.param_names);
  EXPECT_EQ(r->NumberParam("TraceLevel"), expected.param_names == "TraceLevel,$module" ? 1u : 0u);
  EXPECT_STREQ(r->AnsiParam("$module"), Common::kErrorModuleName);
  EXPECT_EQ(r->next, nullptr);
}

// Text in double quotes for notations: the ASCII units as they are.
inline std::u16string U16(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

}  // namespace PorTest
