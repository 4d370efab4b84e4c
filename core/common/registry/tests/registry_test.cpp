#include <gtest/gtest.h>

#include <vector>

#include "core/common/registry/tests/registry_fixture.h"

namespace {

using namespace RegistryTest;
using Common::RegValueData;

std::string Hex(Common::ErrorCode code) {
  std::ostringstream out;
  out << std::hex << code;
  return out.str();
}

TEST_F(RegistryRoot, GoldenGlobalConfig) {
  // Build it the ordinary way.
  {
    Key global = Corvane(u"Global");
    Common::RegValue* value = nullptr;
    ASSERT_FALSE(global->CreateValue(u"language", &value).Failed());
    Value hold(value);
    ASSERT_FALSE(value->SetValue(RegValueData(std::u16string(u"en"))).Failed());
    Key sub = Sub(global.get(), u"Sub", true);
    Common::RegValue* count = nullptr;
    ASSERT_FALSE(sub->CreateValue(u"Count", &count).Failed());
    Value hold_count(count);
    ASSERT_FALSE(count->SetValue(RegValueData(uint32_t{3})).Failed());
  }
  EXPECT_EQ(ReadFile("etc/Corvane/Global.config"),
            RegistryFile({"<registry name=\"Global\">",
                          "\t<value name=\"language\" type=\"TString\">\"en\"</value>",
                          "\t<key name=\"Sub\">",
                          "\t\t<value name=\"Count\" type=\"Tdword\">\"3\"</value>",
                          "\t</key>",
                          "</registry>"}));
  struct stat st;
  ASSERT_EQ(stat(Path("etc/Corvane/Global.config").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(Exists("etc/Corvane/Global.config.tmp"));
}

}  // namespace
