// Reading reg-value elements and writing them back, without the registry.
#include "linux_install/registry_entry/registry_entry.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/file/memory_file.h"
#include "core/xml/xml.h"

namespace {

// Goes through an in-memory file because LoadXml reads from a file object. A failed parse is
// recorded without stopping the test, so the two parse tests check the pointer before they use it.
std::unique_ptr<XmlTag> Element(const std::string& xml) {
  std::unique_ptr<Common::MemoryFile> file(Common::MemoryFile::Create());
  file->Write(xml.data(), static_cast<uint32_t>(xml.size()));
  // Writing leaves the position behind the last byte; without this step the parser would start
  // there and not at the element.
  file->Rewind();
  std::unique_ptr<XmlTag> root;
  uint32_t line = 0, column = 0;
  EXPECT_TRUE(LoadXml(root, *file, line, column)) << xml;
  return root;
}

// Leaves the XML declaration out, so that an expected text can begin with the element itself. The
// line end that SaveXml adds stays and belongs to the comparison.
std::string Text(const XmlTag& element) {
  std::unique_ptr<Common::MemoryFile> file(Common::MemoryFile::Create());
  SaveXml(&element, *file, kXmlNoDeclaration);
  return reinterpret_cast<const char*>(file->GetData());
}

// A child that is absent leaves its field empty, except for the type, which then reads "string".
// That default yields to an explicit child even when the child is empty.
TEST(RegistryEntryParse, ChildrenFillTheFields) {
  struct Case {
    const char* what;
    const char* xml;
    // Filled in the order root, key, name, value, overwrite, type.
    RegistryEntry expected;
  };
  // In the third case the second root turns CURRENT_USER into LOCAL_MACHINE, "second" wins over
  // "first", and the empty type after "number" leaves an empty field, not the default. In the
  // fourth, the key is "K": neither "inner" nor "tail" is added. In the last, the UTF-8 bytes C3
  // 9C C3 A9 become the two characters U+00DC and U+00E9.
  const Case cases[] = {
      {"all six children",
       "<reg-value><root>CURRENT_USER</root><key>Software\\Corvane\\A</key><name>n</name><value>v</value>"
       "<overwrite>0</overwrite><type>number</type></reg-value>",
       {u"CURRENT_USER", u"Software\\Corvane\\A", u"n", u"v", u"0", u"number"}},
      {"no type child: a text",
       "<reg-value><root>LOCAL_MACHINE</root><key>K</key></reg-value>",
       {u"LOCAL_MACHINE", u"K", u"", u"", u"", u"string"}},
      {"a later child replaces an earlier one, an empty child empties the field",
       "<reg-value><root>CURRENT_USER</root><key>K</key><value>first</value><value>second</value>"
       "<root>LOCAL_MACHINE</root><type>number</type><type/></reg-value>",
       {u"LOCAL_MACHINE", u"K", u"", u"second", u"", u""}},
      {"attributes are ignored; a child's text is the run before its first element",
       "<reg-value root=\"CURRENT_USER\" name=\"x\"><root>LOCAL_MACHINE</root><key>K<i>inner</i>tail</key>"
       "<name attr=\"1\">n</name></reg-value>",
       {u"LOCAL_MACHINE", u"K", u"n", u"", u"", u"string"}},
      {"texts keep their characters",
       "<reg-value><root>LOCAL_MACHINE</root><key>Software\\\xC3\x9C\xC3\xA9</key><name>&lt;&amp;&gt;</name>"
       "<value>[CommonAppDataFolder]\\a b</value></reg-value>",
       {u"LOCAL_MACHINE", u"Software\\\u00DC\u00E9", u"<&>", u"[CommonAppDataFolder]\\a b", u"", u"string"}},
  };
  for (const Case& c : cases) {
    std::unique_ptr<XmlTag> element = Element(c.xml);
    ASSERT_TRUE(element) << c.what;
    EXPECT_EQ(ParseRegistryEntry(*element), c.expected) << c.what;
  }
}

// A rejected element must throw one exact error and leave the list as it was, with no partly
// filled entry in it.
TEST(RegistryEntryParse, UnknownRootsAndChildrenAreRejected) {
  struct Case {
    const char* what;
    const char* xml;
    const char16_t* text;
  };
  // An unknown child is refused even when a good root follows it, as the "data" case shows. The
  // root {0}'{1}' has to appear unchanged in the message, which proves that inserted text is not
  // searched for placeholders again.
  const Case cases[] = {
      {"an abbreviated root", "<reg-value><root>HKLM</root><key>K</key></reg-value>", u"Unknown root value: HKLM"},
      {"roots are compared exactly", "<reg-value><root>local_machine</root><key>K</key></reg-value>",
       u"Unknown root value: local_machine"},
      {"an empty root", "<reg-value><key>K</key><root/></reg-value>", u"Unknown root value: "},
      {"the root text is not a pattern", "<reg-value><root>{0}'{1}'</root></reg-value>",
       u"Unknown root value: {0}'{1}'"},
      {"child names are compared exactly", "<reg-value><root>LOCAL_MACHINE</root><Type>number</Type></reg-value>",
       u"Unknown tag name: Type"},
      {"a child of another name", "<reg-value><data>1</data><root>LOCAL_MACHINE</root></reg-value>",
       u"Unknown tag name: data"},
  };
  for (const Case& c : cases) {
    std::unique_ptr<XmlTag> element = Element(c.xml);
    ASSERT_TRUE(element) << c.what;
    // A new list for each case, so the emptiness check below speaks for this element alone.
    RegistryEntryList list;
    try {
      list.AddFromXml(*element);
      // Without this line an accepted element would pass by all the checks in the handler.
      ADD_FAILURE() << c.what << ": accepted";
    } catch (const Common::Error& error) {
      // Has to stop the test on null, since the checks below read through the record.
      ASSERT_NE(error.Record(), nullptr) << c.what;
      EXPECT_EQ(error.Code(), 0x620001u) << c.what;
      EXPECT_STREQ(error.Record()->function, "RegistryEntry") << c.what;
      EXPECT_STREQ(error.Record()->file, "linux_install/registry_entry") << c.what;
      EXPECT_EQ(error.Record()->Text(), c.text) << c.what;
      // The error stands alone, with no underlying cause chained to it.
      EXPECT_EQ(error.Record()->next, nullptr) << c.what;
    }
    EXPECT_TRUE(list.Entries().empty()) << c.what;
  }
}

// Takes each entry to an element, to text, and back through the parser. The first entry carries
// <&>, so it comes back equal only if saving escapes what loading decodes.
TEST(RegistryEntryXml, SixChildrenInOrderAndBackToAnEqualEntry) {
  const RegistryEntry entries[] = {
      {u"CURRENT_USER", u"Software\\Corvane\\A", u"n", u"[CommonAppDataFolder]\\x <&>", u"0", u"number"},
      {u"LOCAL_MACHINE", u"K", u"", u"", u"", u"string"},
  };
  // Empty fields are still written, as empty elements, and the type is written even when it equals
  // the default.
  EXPECT_EQ(Text(*entries[1].ToXml()),
            "<reg-value><root>LOCAL_MACHINE</root><key>K</key><name/><value/><overwrite/><type>string</type>"
            "</reg-value>\r\n");
  RegistryEntryList list;
  for (const RegistryEntry& entry : entries) {
    std::unique_ptr<XmlTag> element = entry.ToXml();
    ASSERT_EQ(element->Name, "reg-value");
    // Guards the loop below, which indexes six children.
    ASSERT_EQ(element->Children.size(), 6u);
    const char* names[] = {"root", "key", "name", "value", "overwrite", "type"};
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(element->Children[i]->Name, names[i]);
    // Through the text form, as uninstall.xml keeps it.
    list.AddFromXml(*Element(Text(*element)));
  }
  ASSERT_EQ(list.Entries().size(), 2u);
  EXPECT_EQ(*list.Entries()[0], entries[0]);
  EXPECT_EQ(*list.Entries()[1], entries[1]);
  // Adding an equal entry again makes a third one: the list does not merge duplicates, and the
  // differing pointers show that the copy is an object of its own.
  list.AddCopy(entries[0]);
  ASSERT_EQ(list.Entries().size(), 3u);
  EXPECT_EQ(*list.Entries()[2], entries[0]);
  EXPECT_NE(list.Entries()[2].get(), list.Entries()[0].get());
}

// Each {0} is replaced, and quotes around it are plain characters: "'{0}' and {0}" with the text
// "{1}" gives "'{1}' and {1}". A pattern without a placeholder comes back unchanged and the text
// is dropped.
TEST(FormatMessageWithText, TheTextTakesThePlaceOfTheArgument) {
  EXPECT_EQ(FormatMessageWithText(u"Unknown tag name: {0}", u"Type"), u"Unknown tag name: Type");
  EXPECT_EQ(FormatMessageWithText(u"'{0}' and {0}", u"{1}"), u"'{1}' and {1}");
  EXPECT_EQ(FormatMessageWithText(u"no placeholder", u"x"), u"no placeholder");
}

}  // namespace
