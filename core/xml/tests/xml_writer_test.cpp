/*
 * Compares what SaveXml writes with exact bytes, and in several tests loads those bytes again to
 * see which white space survives. Most trees are built by hand and saved into memory through Save.
 * The flags are given as plain numbers that add up: 1 indents, 2 writes the byte order mark, 4
 * leaves out the declaration and 8 chooses the binary form. The later tests write to outputs that
 * run out of room and to a file in a temporary directory.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <memory>

#include "core/file/unix/posix_dir.h"

#include "core/xml/tests/xml_dump.h"
#include "core/xml/tests/xml_test_files.h"
#include "core/xml/xml.h"

namespace {

const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n";

// A failed write is recorded as a test failure here, but the bytes collected so far are still
// returned to the caller.
std::string Save(const XmlTag* root, uint32_t flags) {
  StringOutput out;
  SaveXml(root, out, flags);
  EXPECT_FALSE(out.Bad());
  return out.bytes;
}

// The text of a leaf written below an indented root: "<r>\r\n\t" + leaf.
std::string LeafText(const std::u16string& text) {
  XmlTag leaf("a");
  leaf.Text[0] = text;
  std::string s = Save(&leaf, 4);  // no declaration, no indentation
  // Cuts off the line break, two bytes, that ends the document.
  return s.substr(0, s.size() - 2);
}

TEST(SaveXml, RegistryDocumentIsWrittenByteForByte) {
  XmlTag root("registry");
  XmlTag* key = new XmlTag("key");
  key->setString("name", u"Software");
  root.AddChild(key);
  XmlTag* value = new XmlTag("value");
  // Set before "name" on purpose: attributes are written in name order, not in the order they were
  // set.
  value->setString("type", u"TString");
  value->setString("name", u"x");
  value->Text[0] = u"\"abc\"";
  key->AddChild(value);
  XmlTag* empty = new XmlTag("key");
  empty->setString("name", u"y");
  root.AddChild(empty);
  EXPECT_EQ(Save(&root, 3),
            "\xEF\xBB\xBF" + kDeclaration +
                "<registry>\r\n"
                "\t<key name=\"Software\">\r\n"
                "\t\t<value name=\"x\" type=\"TString\">\"abc\"</value>\r\n"
                "\t</key>\r\n"
                "\t<key name=\"y\" />\r\n"
                "</registry>\r\n");
}

TEST(SaveXml, FlagsChooseMarkDeclarationAndIndentation) {
  XmlTag root("a");
  root.AddChild(new XmlTag("b"));
  EXPECT_EQ(Save(&root, 0), kDeclaration + "<a><b/></a>\r\n");
  EXPECT_EQ(Save(&root, 4), "<a><b/></a>\r\n");
  EXPECT_EQ(Save(&root, 2), "\xEF\xBB\xBF" + kDeclaration + "<a><b/></a>\r\n");
  EXPECT_EQ(Save(&root, 6), "\xEF\xBB\xBF<a><b/></a>\r\n");
  // Flags 5 are 1 + 4. Indentation also changes the empty child, which gets a space before its
  // slash.
  EXPECT_EQ(Save(&root, 5), "<a>\r\n\t<b />\r\n</a>\r\n");
  EXPECT_EQ(Save(&root, 0x30), kDeclaration + "<a><b/></a>\r\n");  // other bits ignored
}

TEST(SaveXml, NullRootWritesNothingAndDoesNotFlush) {
  StringOutput out;
  SaveXml(nullptr, out, 3);
  EXPECT_EQ(out.bytes, "");
  EXPECT_EQ(out.flushes, 0);
  XmlTag root("a");
  // The same output is used again, so the count going from 0 to 1 belongs to this call alone.
  SaveXml(&root, out, 3);
  EXPECT_EQ(out.flushes, 1);
}

TEST(SaveXml, EmptyElements) {
  XmlTag a("a");
  EXPECT_EQ(Save(&a, 4), "<a/>\r\n");
  // An indented root without content still gets separate start and end tags, while an empty
  // element below a root is written in the short form.
  EXPECT_EQ(Save(&a, 5), "<a>\r\n</a>\r\n");
  XmlTag root("r");
  root.AddChild(new XmlTag("a"));
  EXPECT_EQ(Save(&root, 5), "<r>\r\n\t<a />\r\n</r>\r\n");
}

TEST(SaveXml, TextEscapes) {
  // A space that reading would drop becomes a reference: the second of a pair and those at either
  // end, so three spaces give &#32; then a plain space then &#32;. A line feed puts the text in
  // CDATA, but references are used when the text contains "]]>" or a carriage return after the
  // line feed. The lone surrogate 0xD800 is written as its decimal number, 55296.
  struct Case {
    std::u16string text;
    std::string written;
  } cases[] = {
      {u"a  b", "<a>a &#32;b</a>"},
      {u" a", "<a>&#32;a</a>"},
      {u"a ", "<a>a&#32;</a>"},
      {u"   ", "<a>&#32; &#32;</a>"},
      {u"a b c", "<a>a b c</a>"},
      {u"x\ny", "<a><![CDATA[x\r\ny]]></a>"},
      {u"x\ny]]>", "<a>x&#10;y]]&gt;</a>"},
      {u"x\n\ry", "<a>x&#10;&#13;y</a>"},
      {u"\"<&>'\t", "<a>\"&lt;&amp;>'&#9;</a>"},
      {u"\U0001F600", "<a>\xF0\x9F\x98\x80</a>"},
      {std::u16string(1, u'\xD800'), "<a>&#55296;</a>"},
      {std::u16string{u'a', u'\0', u'\xFFFE', u'\xFFFF'}, "<a>a&#0;&#65534;&#65535;</a>"},
      {u"\u00E9\u20AC", "<a>\xC3\xA9\xE2\x82\xAC</a>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.written);
    EXPECT_EQ(LeafText(c.text), c.written);
  }
}

TEST(SaveXml, AttributeEscapes) {
  XmlTag a("a");
  // Unlike in text, the double quote must be escaped, since it delimits the value. Of the two
  // final spaces only the second becomes a reference.
  a.setString("v", u"\"<&\t> x  ");
  EXPECT_EQ(Save(&a, 4), "<a v=\"&quot;&lt;&amp;&#9;> x &#32;\"/>\r\n");
}

TEST(SaveXml, RunsAroundChildrenWithoutIndentation) {
  XmlTag a("a");
  a.AddChild(new XmlTag("b"));
  // The spaces next to the child are written as line breaks, and reading turns each break back
  // into one space. That is why this tree returns unchanged without any reference.
  a.Text = {u"x ", u" y"};
  std::string written = Save(&a, 4);
  EXPECT_EQ(written, "<a>x\r\n<b/>\r\ny</a>\r\n");
  StringInput in(written);
  std::unique_ptr<XmlTag> back;
  uint32_t line, column;
  ASSERT_TRUE(LoadXml(back, in, line, column));
  EXPECT_TRUE(SameXml(&a, back.get())) << DumpXml(back.get());
}

TEST(SaveXml, RunsAroundChildrenWithIndentation) {
  XmlTag a("a");
  a.AddChild(new XmlTag("b"));
  a.AddChild(new XmlTag("c"));
  // Only the middle run has spaces at its ends. Indentation puts line breaks around every run, so
  // the outer two gain a space on reading, and the runs are compared instead of the whole tree.
  a.Text = {u"x", u" m ", u"y"};
  std::string written = Save(&a, 5);
  EXPECT_EQ(written, "<a>\r\n\tx\r\n\t<b />\r\n\tm\r\n\t<c />\r\n\ty\r\n</a>\r\n");
  StringInput in(written);
  std::unique_ptr<XmlTag> back;
  uint32_t line, column;
  ASSERT_TRUE(LoadXml(back, in, line, column));
  // A run before a child reads back with the space the line break stands for.
  EXPECT_EQ(back->Text, (std::vector<std::u16string>{u"x ", u" m ", u" y"}));
}

TEST(SaveXml, LoneSpaceBeforeTheFirstChildSurvives) {
  XmlTag a("a");
  a.AddChild(new XmlTag("b"));
  // White space between a start tag and the first child is dropped on reading, so this space has
  // to be written as a reference.
  a.Text = {u" ", u""};
  std::string written = Save(&a, 4);
  EXPECT_EQ(written, "<a>&#32;<b/></a>\r\n");
  StringInput in(written);
  std::unique_ptr<XmlTag> back;
  uint32_t line, column;
  ASSERT_TRUE(LoadXml(back, in, line, column));
  EXPECT_TRUE(SameXml(&a, back.get())) << DumpXml(back.get());
}

TEST(SaveXml, PreservedSpaceIsWrittenWithoutLayout) {
  // Inside xml:space="preserve" the reader keeps white space as it stands,
  // so line breaks and tabs of the layout would become text, more on each
  // save. Such an element and everything below it are written unindented,
  // each run as it is.
  StringInput source(
      "<r><p xml:space='preserve'>\n\t<c>  x </c> <d/>\r\n  y  </p> <q> z </q></r>");
  std::unique_ptr<XmlTag> tree;
  uint32_t line, column;
  ASSERT_TRUE(LoadXml(tree, source, line, column));
  // The dump shows both rules side by side: below p each run is kept whole, while " z " outside it
  // is trimmed to "z".
  ASSERT_EQ(DumpXml(tree.get()),
            "r{}(''p{xml:space=preserve;}('\n\t'c{}('  x ')' 'd{}('')'\r\n  y  ')' 'q{}('z')'')");
  // The tree must read back the same with indentation or without it, so the exact bytes are
  // checked for one flag set only.
  for (uint32_t flags : {3u, 1u, 0u}) {
    SCOPED_TRACE(flags);
    std::string written = Save(tree.get(), flags);
    if (flags == 3) {
      EXPECT_EQ(written, "\xEF\xBB\xBF" + kDeclaration +
                             "<r>\r\n"
                             "\t<p xml:space=\"preserve\"><![CDATA[\r\n\t]]><c>&#32; x&#32;</c>&#32;<d/>"
                             "&#13;&#10; &#32;y &#32;</p>\r\n"
                             "\t<q>z</q>\r\n"
                             "</r>\r\n");
    }
    StringInput in(written);
    std::unique_ptr<XmlTag> back;
    ASSERT_TRUE(LoadXml(back, in, line, column));
    EXPECT_TRUE(SameXml(tree.get(), back.get())) << FirstDifference(tree.get(), back.get());
  }
}

TEST(SaveXml, CommentElements) {
  XmlTag root("r");
  XmlTag* comment = new XmlTag("!--");
  // Two hyphens in a row may not appear inside an XML comment, so a zero width space (E2 80 8B)
  // goes between them. The control character becomes U+FFFD (EF BF BD), the line feed becomes a
  // full line break, and the attribute is not written.
  comment->Text[0] = u"a--b\nc-\x01";
  comment->setString("ignored", u"x");
  root.AddChild(comment);
  EXPECT_EQ(Save(&root, 4), "<r><!-- a-\xE2\x80\x8B-b\r\nc-\xEF\xBF\xBD --></r>\r\n");
}

TEST(SaveXml, DiskFullIsReportedOnceOnTheFile) {
  std::unique_ptr<posix_dir> dir(CreatePosixDir());
  // On Linux this device opens normally but fails every write with "no space left", which gives a
  // real disk-full error without filling a disk.
  std::unique_ptr<o_file> full(dir->OpenO(u"/dev/full", 0));
  ASSERT_NE(full, nullptr);
  XmlTag root("r");
  for (int i = 0; i < 2000; ++i) root.AddChild(new XmlTag("child"));
  SaveXml(&root, *full, 3);
  ASSERT_TRUE(full->Bad());
  const Common::Error& error = full->LastError();
  EXPECT_EQ(error.Code(), kFileDiskFull);
  EXPECT_EQ(error.Record()->Text(), u"The disk is full.");
  EXPECT_EQ(error.Record()->next, nullptr);  // one record: later writes added nothing
}

// Takes the first `capacity` bytes, then takes no more, like a full disk.
class FullAfter : public o_file {
 public:
  using o_file::Write;
  explicit FullAfter(size_t capacity) : capacity_(capacity) {}
  void Write(const void* data, uint32_t size, uint32_t& done) override {
    // `done` can't exceed the room left, so the subtraction never goes below zero. This class sets
    // no error of its own; it only reports a short count, from which the disk-full error checked
    // below has to follow.
    done = static_cast<uint32_t>(std::min<size_t>(size, capacity_ - bytes.size()));
    bytes.append(static_cast<const char*>(data), done);
  }
  void Flush() override {}
  std::string bytes;

 private:
  size_t capacity_;
};

TEST(SaveXml, FullDiskLeavesATruncatedFileAndTheFirstError) {
  XmlTag root("r");
  for (int i = 0; i < 5000; ++i) {
    XmlTag* child = new XmlTag("child");
    child->setString("n", u"v" + std::u16string(1, u'0' + i % 10));
    child->Text[0] = u"text";
    root.AddChild(child);
  }
  // Indented text with a mark, plain text, and the binary form must all fail in the same way.
  for (uint32_t flags : {3u, 0u, 8u}) {
    SCOPED_TRACE(flags);
    StringOutput whole;
    SaveXml(&root, whole, flags);
    ASSERT_GT(whole.bytes.size(), 40000u);  // more than one buffer of the binary writer
    // The sizes cover no room at all, a stop inside the three-byte mark when flags are 3, a stop
    // in the middle, and a document that lacks room for its last byte only.
    for (size_t capacity : {size_t{0}, size_t{2}, size_t{1000}, whole.bytes.size() - 1}) {
      FullAfter full(capacity);
      SaveXml(&root, full, flags);
      // The bytes taken must be an exact beginning of the full document, with nothing skipped or
      // reordered.
      EXPECT_EQ(full.bytes, whole.bytes.substr(0, capacity));
      ASSERT_TRUE(full.Bad());
      EXPECT_EQ(full.LastError().Code(), kFileDiskFull);
      EXPECT_EQ(full.LastError().Record()->Text(), u"The disk is full.");
      EXPECT_EQ(full.LastError().Record()->next, nullptr);
    }
  }
}

TEST(SaveXml, PosixFileRoundTrip) {
  // A writable array is needed because mkdtemp replaces the X characters in place.
  char dir_template[] = "/tmp/xml_posix_XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::string path = std::string(dir_template) + "/Global.config";
  const std::u16string name(path.begin(), path.end());
  XmlTag root("registry");
  root.setString("name", u"Global");
  XmlTag* value = new XmlTag("value");
  value->setString("name", u"language");
  value->setString("type", u"TString");
  value->Text[0] = u"\"en\"";
  root.AddChild(value);
  XmlTag* key = new XmlTag("key");
  key->setString("name", u"Sub");
  root.AddChild(key);
  XmlTag* count = new XmlTag("value");
  count->setString("name", u"Count");
  count->setString("type", u"Tdword");
  count->Text[0] = u"\"3\"";
  key->AddChild(count);

  std::unique_ptr<posix_dir> dir(CreatePosixDir());
  {
    // The inner block destroys the output file before the same path is opened for reading.
    std::unique_ptr<rio_file> out(dir->Create(name.c_str(), 0, nullptr));
    ASSERT_NE(out, nullptr);
    SaveXml(&root, *out, 3);
    EXPECT_FALSE(out->Bad());
  }
  std::unique_ptr<si_file> in(dir->OpenI(name.c_str(), 0));
  ASSERT_NE(in, nullptr);
  std::string bytes(static_cast<size_t>(in->Size()), '\0');
  in->Read(bytes.data(), static_cast<uint32_t>(bytes.size()));
  EXPECT_EQ(bytes, "\xEF\xBB\xBF" + kDeclaration +
                       "<registry name=\"Global\">\r\n"
                       "\t<value name=\"language\" type=\"TString\">\"en\"</value>\r\n"
                       "\t<key name=\"Sub\">\r\n"
                       "\t\t<value name=\"Count\" type=\"Tdword\">\"3\"</value>\r\n"
                       "\t</key>\r\n"
                       "</registry>\r\n");
  // Reading the bytes left the position at the end, and LoadXml starts from the current position.
  in->Rewind();
  std::unique_ptr<XmlTag> back;
  uint32_t line, column;
  ASSERT_TRUE(LoadXml(back, *in, line, column));
  // The line break between two children reads back as the one space that
  // white space between elements stands for.
  EXPECT_EQ(DumpXml(back.get()),
            "registry{name=Global;}(''value{name=language;type=TString;}('\"en\"')' '"
            "key{name=Sub;}(''value{name=Count;type=Tdword;}('\"3\"')'')'')");
  in.reset();
  // The file must go first, since rmdir removes only an empty directory.
  unlink(path.c_str());
  rmdir(dir_template);
}

}  // namespace
