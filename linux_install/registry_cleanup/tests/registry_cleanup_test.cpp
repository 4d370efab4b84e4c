// The comparison and element helpers of the cleanup, without the registry.
#include "linux_install/registry_cleanup/registry_cleanup.h"

#include <gtest/gtest.h>

TEST(RegistryCleanupHelpers, EqualIgnoringCase) {
  struct Case {
    const char16_t* a;
    const char16_t* b;
    bool equal;
  };
  const Case cases[] = {
      {u"Software\\Corvane\\list", u"SOFTWARE\\CORVANE\\LIST", true},
      {u"file_info", u"FILE_INFO", true},
      {u"", u"", true},
      {u"\u00FCber", u"\u00DCBER", true},
      // Upper-casing may change the length: a sharp s becomes two letters.
      {u"stra\u00DFe", u"STRASSE", true},
      // The dotted capital I is a letter of its own.
      {u"list", u"L\u0130ST", false},
      {u"lis", u"list", false},
      {u"a b", u"ab", false},
  };
  for (const Case& c : cases) {
    // The failure message keeps just the low byte of each UTF-16 unit, which is enough to tell the
    // cases apart; the comparison itself sees the full units.
    EXPECT_EQ(EqualIgnoringCase(c.a, c.b), c.equal) << std::string(c.a, c.a + std::char_traits<char16_t>::length(c.a));
    // The same pair with its sides swapped: the result must not depend on which argument holds the
    // longer or the upper-case text.
    EXPECT_EQ(EqualIgnoringCase(c.b, c.a), c.equal);
  }
}

TEST(RegistryCleanupHelpers, ChildTextIsTheFirstRunOfTheFirstChild) {
  XmlTag element("reg-value");
  auto add = [&](const char* name, std::vector<std::u16string> runs) {
    auto* child = new XmlTag(name);
    child->Text = std::move(runs);
    // A child gets one nested element fewer than it has runs, the shape of text broken up by
    // elements: "first", inner, "after".
    for (size_t i = 1; i < child->Text.size(); ++i) child->Children.push_back(new XmlTag("inner"));
    element.AddChild(child);
  };
  add("key", {u"first", u"after"});
  add("key", {u"second"});
  add("name", {u""});
  // A sentinel, so that a lookup that fails but still writes to its output is noticed.
  std::u16string text = u"unchanged";
  EXPECT_FALSE(GetChildText(element, "root", text));
  EXPECT_EQ(text, u"unchanged");
  EXPECT_TRUE(GetChildText(element, "key", text));
  EXPECT_EQ(text, u"first");
  // An empty text still counts as found: the result is true and the earlier "first" is
  // overwritten.
  EXPECT_TRUE(GetChildText(element, "name", text));
  EXPECT_EQ(text, u"");
  EXPECT_FALSE(GetChildText(element, "Key", text));
}

TEST(RegistryCleanupHelpers, ErrorTexts) {
  const Common::ErrorSite site{1, 2, "linux_install/registry_cleanup", "LoadInstallInfo", 3};
  Common::Error plain = MakeCleanupError(site);
  EXPECT_EQ(plain.Code(), kRegistryCleanupError);
  EXPECT_EQ(plain.Record()->Text(), u"Registry cleanup internal error.");
  EXPECT_EQ(MakeCleanupError(site, u"Invalid directory - /x\n\u00E9").Record()->Text(),
            u"Registry cleanup internal error: Invalid directory - /x\n\u00E9");
}
