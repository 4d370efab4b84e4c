// Random trees written and read back, and the written files checked with
// other XML parsers (xmllint and Python's expat-based parser).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "core/xml/tests/xml_dump.h"
#include "core/xml/tests/xml_test_files.h"
#include "core/xml/xml.h"

namespace {

enum class Alphabet {
  Any,        // every UTF-16 unit the writer must cope with
  NoNul,      // all but U+0000, which the UTF-8 codec treats as the end
  LegalXml,   // only characters XML 1.0 allows, for the foreign parsers
};

class TreeMaker {
 public:
  TreeMaker(uint32_t seed, Alphabet alphabet) : random_(seed), alphabet_(alphabet) {}

  std::unique_ptr<XmlTag> Tree() {
    auto root = std::make_unique<XmlTag>(Name());
    Fill(root.get(), 0);
    return root;
  }

 private:
  size_t Below(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random_); }

  std::string Name() {
    static const char kStart[] = "abcxyzABCZ_";
    static const char kRest[] = "abcz09-._";
    std::string name(1, kStart[Below(sizeof kStart - 1)]);
    for (size_t n = Below(6); n > 0; --n) name.push_back(kRest[Below(sizeof kRest - 1)]);
    return name;
  }

  char16_t Unit() {
    static const char16_t kCommon[] = u"  \t\n\r<>&\"']]-xy";
    switch (Below(10)) {
      case 0:
        return static_cast<char16_t>(0xA0 + Below(0x700));
      case 1:
        if (alphabet_ == Alphabet::Any) return static_cast<char16_t>(Below(0x21));
        if (alphabet_ == Alphabet::NoNul) return static_cast<char16_t>(1 + Below(0x20));
        return u'\t';
      case 2:
        if (alphabet_ == Alphabet::LegalXml) return u'\u20AC';
        return Below(2) ? static_cast<char16_t>(0xD800 + Below(0x800)) : static_cast<char16_t>(0xFFFE + Below(2));
      default:
        return kCommon[Below(sizeof kCommon / sizeof kCommon[0] - 1)];
    }
  }

  std::u16string Text() {
    std::u16string text;
    size_t length = Below(4) == 0 ? 0 : Below(12);
    for (size_t i = 0; i < length; ++i) {
      if (Below(12) == 0) {
        text += u"\U0001F600";  // a surrogate pair
        continue;
      }
      text.push_back(Unit());
    }
    return text;
  }

  void Fill(XmlTag* tag, int depth) {
    for (size_t n = Below(4); n > 0; --n) tag->setString(Name(), Text());
    if (Below(10) == 0) tag->setString("xml:space", u"preserve");
    tag->Text[0] = Text();
    if (depth >= 4) return;
    for (size_t n = Below(depth == 0 ? 5 : 4); n > 0; --n) {
      XmlTag* child = new XmlTag(Name());
      tag->AddChild(child);
      tag->Text.back() = Text();
      Fill(child, depth + 1);
    }
  }

  std::mt19937 random_;
  Alphabet alphabet_;
};

std::unique_ptr<XmlTag> WriteAndLoad(const XmlTag* tree, uint32_t flags, std::string* written = nullptr) {
  StringOutput out;
  SaveXml(tree, out, flags);
  EXPECT_FALSE(out.Bad());
  if (written != nullptr) *written = out.bytes;
  StringInput in(out.bytes, 5000);
  std::unique_ptr<XmlTag> back;
  uint32_t line = 0, column = 0;
  EXPECT_TRUE(LoadXml(back, in, line, column)) << "line " << line << ", column " << column << "\n" << out.bytes;
  return back;
}

TEST(XmlRoundTrip, TextWithoutIndentationReadsBackExactly) {
  for (uint32_t seed = 1; seed <= 400; ++seed) {
    std::unique_ptr<XmlTag> tree = TreeMaker(seed, Alphabet::Any).Tree();
    for (uint32_t flags : {0u, 2u, 4u, 6u}) {
      std::string written;
      std::unique_ptr<XmlTag> back = WriteAndLoad(tree.get(), flags, &written);
      ASSERT_TRUE(SameXml(tree.get(), back.get()))
          << "seed " << seed << " flags " << flags << "\nwrote:\n" << written << "\nexpected " << DumpXml(tree.get())
          << "\nread " << DumpXml(back.get());
    }
  }
}

// Indentation puts line breaks next to children, and a break stands for a
// space: the spaces at the ends of a run that touches a child may read back
// more or fewer. Everything else survives: attributes, the text of leaves
// below the root, and each run's text inside its outer spaces. This trims
// those outer spaces in every element that has children (and in the root),
// except under xml:space="preserve", which is written without layout.
void TrimRunsNextToChildren(XmlTag* tag, bool is_root) {
  if (tag->Children.empty() && !is_root) return;
  if (tag->getString("xml:space", u"") == u"preserve") return;
  for (std::u16string& run : tag->Text) {
    size_t first = run.find_first_not_of(u' ');
    run = first == std::u16string::npos ? std::u16string() : run.substr(first, run.find_last_not_of(u' ') + 1 - first);
  }
  for (XmlTag* child : tag->Children) TrimRunsNextToChildren(child, false);
}

TEST(XmlRoundTrip, IndentedTextKeepsAllButTheSpacesNextToChildren) {
  for (uint32_t seed = 1; seed <= 400; ++seed) {
    std::unique_ptr<XmlTag> tree = TreeMaker(seed, Alphabet::Any).Tree();
    XmlTag expected(*tree);
    TrimRunsNextToChildren(&expected, true);
    for (uint32_t flags : {1u, 3u}) {
      std::unique_ptr<XmlTag> back = WriteAndLoad(tree.get(), flags);
      XmlTag trimmed(*back);
      TrimRunsNextToChildren(&trimmed, true);
      ASSERT_TRUE(SameXml(&expected, &trimmed))
          << "seed " << seed << " flags " << flags << ": " << FirstDifference(&expected, &trimmed);
      // A document that is loaded and saved again and again (the registry)
      // does not drift after the first save.
      std::unique_ptr<XmlTag> again = WriteAndLoad(back.get(), flags);
      ASSERT_TRUE(SameXml(back.get(), again.get())) << "seed " << seed << " flags " << flags;
    }
  }
}

TEST(XmlRoundTrip, BinaryReadsBackExactly) {
  for (uint32_t seed = 1; seed <= 400; ++seed) {
    std::unique_ptr<XmlTag> tree = TreeMaker(seed, Alphabet::NoNul).Tree();
    std::unique_ptr<XmlTag> back = WriteAndLoad(tree.get(), 8);
    ASSERT_TRUE(SameXml(tree.get(), back.get())) << "seed " << seed;
  }
}

// White space as a reader without our collapsing rules sees it: any run of
// blanks is one space, none at either end.
std::u16string Normalised(const std::u16string& text) {
  std::u16string out;
  bool blank = false;
  for (char16_t c : text) {
    if (c == u' ' || c == u'\t' || c == u'\n' || c == u'\r') {
      blank = true;
      continue;
    }
    if (blank && !out.empty()) out.push_back(u' ');
    blank = false;
    out.push_back(c);
  }
  return out;
}

// One line per element in document order: depth, name, attributes (exact),
// then each text run normalised; the same form the Python side prints.
void Describe(const XmlTag* tag, int depth, std::string& out) {
  out += std::to_string(depth) + " " + tag->Name;
  for (const auto& [name, value] : tag->Attributes) out += " " + name + "=" + Utf8(value);
  for (const std::u16string& run : tag->Text) out += " |" + Utf8(Normalised(run));
  out += "\n";
  for (const XmlTag* child : tag->Children) Describe(child, depth + 1, out);
}

const char kPythonDescribe[] = R"(
import re, sys
import xml.etree.ElementTree as ET
def norm(t):
    return re.sub(r'[ \t\r\n]+', ' ', t or '').strip(' ')
def describe(e, depth, out):
    line = '%d %s' % (depth, e.tag)
    attrib = {k.replace('{http://www.w3.org/XML/1998/namespace}', 'xml:'): v for k, v in e.attrib.items()}
    for k in sorted(attrib, key=lambda s: s.encode('utf-8')):
        line += ' %s=%s' % (k, attrib[k])
    runs = [e.text] + [c.tail for c in e]
    line += ''.join(' |' + norm(r) for r in runs)
    out.append(line)
    for c in e:
        describe(c, depth + 1, out)
for path in sys.argv[1:]:
    out = []
    describe(ET.parse(path).getroot(), 0, out)
    sys.stdout.buffer.write(('\n'.join(out) + '\n').encode('utf-8', 'surrogatepass'))
    sys.stdout.buffer.write(b'=\n')
)";

std::string RunCapture(const std::string& command, int& status) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    status = -1;
    return output;
  }
  char chunk[4096];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, n);
  status = pclose(pipe);
  return output;
}

TEST(XmlRoundTrip, WrittenFilesSatisfyOtherParsers) {
  char dir_template[] = "/tmp/xml_interop_XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::string dir = dir_template;
  std::string files, expected;
  int count = 0;
  for (uint32_t seed = 1; seed <= 60; ++seed) {
    std::unique_ptr<XmlTag> tree = TreeMaker(seed, Alphabet::LegalXml).Tree();
    for (uint32_t flags : {0u, 1u, 2u, 3u}) {
      StringOutput out;
      SaveXml(tree.get(), out, flags);
      std::string path = dir + "/doc" + std::to_string(count++) + ".xml";
      std::ofstream(path, std::ios::binary) << out.bytes;
      files += " " + path;
      Describe(tree.get(), 0, expected);
      expected += "=\n";
    }
  }
  // Comment elements, whose text cannot hold references, in one more file
  // that only xmllint checks (the other parser drops comments, and so do we).
  XmlTag commented("c");
  for (const std::u16string& text : {std::u16string(u"a--b---c-"), std::u16string(u"-->\n\r\x01\t<&"),
                                     std::u16string{u'-', u'\xD800', u'\xFFFE', u'\xFFFF', u'\0', u'-'}}) {
    XmlTag* comment = new XmlTag("!--");
    comment->Text[0] = text;
    commented.AddChild(comment);
  }
  StringOutput comments;
  SaveXml(&commented, comments, 3);
  std::string comments_path = dir + "/comments.xml";
  std::ofstream(comments_path, std::ios::binary) << comments.bytes;
  int lint_status = 0;
  std::string comments_lint = RunCapture("xmllint --noout " + comments_path + " 2>&1", lint_status);
  EXPECT_EQ(lint_status, 0) << comments_lint << comments.bytes;
  StringInput comments_in(comments.bytes);
  std::unique_ptr<XmlTag> comments_back;
  uint32_t line, column;
  EXPECT_TRUE(LoadXml(comments_back, comments_in, line, column)) << line << ":" << column;

  std::string script = dir + "/describe.py";
  std::ofstream(script) << kPythonDescribe;

  int status = 0;
  std::string lint = RunCapture("xmllint --noout" + files + " 2>&1", status);
  EXPECT_EQ(status, 0) << lint;
  std::string described = RunCapture("python3 " + script + files + " 2>&1", status);
  EXPECT_EQ(status, 0) << described;
  EXPECT_EQ(described, expected);

  std::filesystem::remove_all(dir);
}

}  // namespace

namespace {

// Writers and readers walk with explicit stacks: a chain deeper than any
// call stack would take is written and read back in every form (indented
// less deep: each line holds as many tabs as its depth).
TEST(XmlRoundTrip, DeepChainsInEveryForm) {
  for (auto [flags, depth] : {std::pair{0u, 100000}, std::pair{8u, 100000}, std::pair{3u, 3000}}) {
    SCOPED_TRACE(flags);
    auto root = std::make_unique<XmlTag>("d");
    XmlTag* tip = root.get();
    for (int i = 0; i < depth; ++i) {
      XmlTag* next = new XmlTag("d");
      tip->AddChild(next);
      tip->Text.back().assign(1, u't');
      tip = next;
    }
    std::unique_ptr<XmlTag> back = WriteAndLoad(root.get(), flags);
    ASSERT_NE(back, nullptr);
    int levels = 0;
    for (const XmlTag* tag = back.get(); !tag->Children.empty(); tag = tag->Children[0]) {
      ASSERT_EQ(tag->Children.size(), 1u);
      ASSERT_EQ(tag->Text.back(), flags == 3 ? u" t" : u"t");
      ++levels;
    }
    EXPECT_EQ(levels, depth);
  }
}

// Indentation stops growing at some depth: an indented save of a very deep
// chain is a constant times the unindented one, and reads back as the same
// tree (the white space added lies where the reader drops it).
TEST(XmlRoundTrip, IndentedDeepChainIsLinearInItsDepth) {
  auto root = std::make_unique<XmlTag>("d");
  XmlTag* tip = root.get();
  for (int i = 0; i < 100000; ++i) {
    XmlTag* next = new XmlTag("d");
    next->setString("n", u"v");
    tip->AddChild(next);
    tip = next;
  }
  std::string plain, indented;
  std::unique_ptr<XmlTag> back = WriteAndLoad(root.get(), 0, &plain);
  back = WriteAndLoad(root.get(), kXmlIndent, &indented);
  EXPECT_LE(indented.size(), 20 * plain.size()) << plain.size() << " bytes without indentation";
  EXPECT_TRUE(SameXml(root.get(), back.get())) << FirstDifference(root.get(), back.get());

  // Below the cap, every line is indented by its depth.
  auto shallow = std::make_unique<XmlTag>("d");
  shallow->AddChild(new XmlTag("e"));
  std::string written;
  back = WriteAndLoad(shallow.get(), kXmlIndent | kXmlNoDeclaration, &written);
  EXPECT_EQ(written, "<d>\r\n\t<e />\r\n</d>\r\n");
}

}  // namespace

