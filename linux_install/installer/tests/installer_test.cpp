// The parameters of the product description and the text comparison of
// the predicates.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "linux_install/installer/feature_predicates.h"
#include "linux_install/installer/installer.h"
#include "linux_install/package/tests/package_test_support.h"

namespace {

using PackageTests::ParseXml;
using PackageTests::Utf8;

// The parameters as "id=value" items in id order.
std::string Params(const std::string& document) {
  // Only direct children of the root are handed over, in document order, so a repeated element
  // overwrites the value an earlier one left.
  std::unique_ptr<XmlTag> root = ParseXml(document);
  InstallerParams params;
  for (const XmlTag* child : root->Children) ReadInstallerParam(params, *child);
  std::string shown;
  // An id that was never set adds nothing, while one set to empty text shows as "2=;". The cases
  // rely on this to tell absent from empty.
  for (const auto& [id, value] : params) shown += std::to_string(id) + "=" + Utf8(value) + ";";
  return shown;
}

TEST(InstallerParams, ReadFromTheDescription) {
  struct Case {
    const char* name;
    const char* document;
    const char* params;
  } cases[] = {
      {"every parameter, in id order whatever the document's",
       "<msidb><version>12.5.12420</version><pdb_installer>x</pdb_installer><manufacturer>Corvane</manufacturer>"
       "<product>P</product><product_short>Quillstream</product_short><product_code/></msidb>",
       "0=Corvane;1=P;2=Quillstream;3=;4=12.5.12420;5=x;"},
      {"a later element replaces the value", "<r><version>1</version><version>2</version></r>", "4=2;"},
      {"other elements and attributes are no parameters",
       "<r><language>multi</language><Version>1</Version><feature_def name=\"version\"/><product_short a=\"b\"/></r>",
       "2=;"},
      {"an empty pdb_installer is present", "<r><pdb_installer></pdb_installer></r>", "5=;"},
  };
  for (const Case& c : cases) EXPECT_EQ(Params(c.document), c.params) << c.name;
}

// The child splits the text into "Zazevo" and " tail", and the first piece alone becomes the
// value. The failed size check is reported on stderr without ending the run, so the capture must
// start before the parse.
TEST(InstallerParams, AnElementWithChildrenKeepsTheTextBeforeThem) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(Params("<r><product>Zazevo<b>bold</b> tail</product></r>"), "1=Zazevo;");
  EXPECT_THAT(testing::internal::GetCapturedStderr(), testing::HasSubstr("tag->Text.size() == 1"));
}

TEST(StringEqualsAscii, ComparesUnitByUnit) {
  EXPECT_TRUE(StringEqualsAscii(Processor::String(u"voltrap26_modules"), "voltrap26_modules"));
  EXPECT_FALSE(StringEqualsAscii(Processor::String(u"voltrap_modules"), "voltrap26_modules"));
  EXPECT_FALSE(StringEqualsAscii(Processor::String(u"Dkms"), "dkms"));
  // The explicit length keeps the trailing NUL, giving five characters against four. Built from
  // the bare literal, the string would end at "dkms" and compare equal.
  EXPECT_FALSE(StringEqualsAscii(Processor::String(u"dkms"), std::string("dkms\0", 5)));
  EXPECT_TRUE(StringEqualsAscii(Processor::String(), ""));
  // A bogus ICU string reports length zero, so a comparison by length and units alone would take
  // it for the empty string.
  Processor::String bogus;
  bogus.setToBogus();
  EXPECT_FALSE(StringEqualsAscii(bogus, ""));
}

}  // namespace
