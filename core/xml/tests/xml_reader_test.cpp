#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "core/xml/tests/xml_dump.h"
#include "core/xml/tests/xml_test_files.h"
#include "core/xml/xml.h"

namespace {

struct LoadResult {
  bool ok;
  std::string dump;
  uint32_t line, column;
};

LoadResult Load(const std::string& bytes, size_t piece = 0) {
  StringInput input(bytes, piece);
  std::unique_ptr<XmlTag> root;
  uint32_t line = 0, column = 0;
  bool ok = LoadXml(root, input, line, column);
  return {ok, DumpXml(root.get()), line, column};
}

struct Case {
  const char* what;
  std::string input;
  bool ok;
  std::string dump;  // expected tree ("" to skip)
  uint32_t line = 0, column = 0;  // expected failure position (0: not checked)
};

const Case kCases[] = {
    {"white space collapses", "<a>  x   y  </a>", true, "a{}('x y')"},
    {"xml:space preserve keeps it", "<a xml:space='preserve'>  x   y  </a>", true,
     "a{xml:space=preserve;}('  x   y  ')"},
    {"space next to a child stays in the run", "<a>x <b/> y</a>", true, "a{}('x 'b{}('')' y')"},
    {"indentation only gives empty runs", "<a>\r\n\t<b/>\r\n</a>", true, "a{}(''b{}('')'')"},
    {"attribute values are normalised", "<a b=' p  q '/>", true, "a{b=p q;}('')"},
    {"the other quote is text", "<a b='say \"hi\"'/>", true, "a{b=say \"hi\";}('')"},
    {"references", "<a>&#x4D;&#78;&lt;&gt;&amp;&apos;&quot;</a>", true, "a{}('MN<>&'\"')"},
    {"upper-case X refused", "<a>&#X41;</a>", false, "", 1, 4},
    {"unknown entity refused", "<a>&nbsp;</a>", false, "", 1, 4},
    {"reference above U+10FFFF refused", "<a>&#x110000;</a>", false, "", 1, 4},
    {"reference without digits refused", "<a>&#;</a>", false, "", 1, 4},
    {"reference without semicolon refused", "<a>&#65 </a>", false, "", 1, 4},
    {"astral reference", "<a>&#x1F600;</a>", true, "a{}('\xF0\x9F\x98\x80')"},
    {"pending space goes before a reference", "<a>x &amp; y</a>", true, "a{}('x & y')"},
    {"CDATA keeps all but CR", "<a><![CDATA[ p\r\n q ]]></a>", true, "a{}(' p\n q ')"},
    {"CDATA gets the pending space", "<a>x <![CDATA[y]]></a>", true, "a{}('x y')"},
    {"CDATA with brackets", "<a><![CDATA[a]b]]c]]></a>", true, "a{}('a]b]]c')"},
    {"prolog is skipped",
     "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n<!-- c -->\r\n<!DOCTYPE a SYSTEM \"x\">\r\n<a/>",
     true, "a{}('')"},
    {"internal subset refused", "<!DOCTYPE a [ <!ENTITY x 'y'> ]><a/>", false, "", 1, 13},
    {"second root refused", "<a/><b/>", false, "", 1, 5},
    {"text after the root refused", "<a/>text", false, "", 1, 5},
    {"text before the root refused", "x<a/>", false, "", 1, 1},
    {"comment after the root", "<a/><!-- c -->", true, "a{}('')"},
    {"unterminated comment after the root", "<a/><!-- unterminated", true, "a{}('')"},
    {"unterminated instruction after the root", "<a/>\n<?pi", true, "a{}('')"},
    {"comment with dashes", "<a><!-- a--b -- --></a>", true, "a{}('')"},
    {"control byte in a comment refused", "<a><!-- \x01 --></a>", false, "", 1, 9},
    {"duplicate attribute refused", "<a b='1' b='2'/>", false, "", 1, 10},
    {"attributes need no space between", "<a b='1'c='2'/>", true, "a{b=1;c=2;}('')"},
    {"space before the end tag's >", "<a></a >", true, "a{}('')"},
    {"end tag alone refused", "</a>", false, "", 1, 1},
    {"mismatched end tag refused", "<a>x</b>", false, "", 1, 5},
    {"attribute without value refused", "<a b/>", false, "", 1, 5},
    {"unquoted value refused", "<a b=c/>", false, "", 1, 5},
    {"< in a value refused", "<a b='<'/>", false, "", 1, 7},
    {"unclosed root refused", "<a><b/>", false, "", 1, 8},
    {"unterminated value refused", "<a b='x", false, "", 1, 8},
    {"bad markup reports its line", "\n<a><</a>", false, "", 2, 4},
    {"a tab moves the column to the next stop", "<a>\n\t<</a>", false, "", 2, 9},
    {"two tabs", "<a>\n\t\t<</a>", false, "", 2, 17},
    {"a tab after text", "<a>\nx\t<</a>", false, "", 2, 9},
    {"overlong NUL refused at its byte", "<a>x\xC0\x80</a>", false, "", 1, 5},
    {"encoded surrogate refused at its byte", "<a>xy\xED\xA0\x80</a>", false, "", 1, 6},
    {"U+FFFE refused", "<a>\xEF\xBF\xBE</a>", false, "", 1, 4},
    {"truncated sequence refused", "<a>\xE2\x82</a>", false, "", 1, 4},
    {"valid multi-byte text", "<a>\xC3\xA9\xE2\x82\xAC\xF4\x8F\xBF\xBF</a>", true,
     "a{}('\xC3\xA9\xE2\x82\xAC\xF4\x8F\xBF\xBF')"},
    {"preserve is inherited", "<p xml:space='preserve'><c/>  x</p>", true,
     "p{xml:space=preserve;}(''c{}('')'  x')"},
    {"preserve ends with its element", "<p><c xml:space='preserve'/>  x</p>", true,
     "p{}(''c{xml:space=preserve;}('')' x')"},
    {"preserve ends after an end tag too", "<p><c xml:space='preserve'> y </c>  x</p>", true,
     "p{}(''c{xml:space=preserve;}(' y ')' x')"},
    {"default leaves the inherited setting", "<p xml:space='preserve'><c xml:space='default'> y </c></p>",
     true, "p{xml:space=preserve;}(''c{xml:space=default;}(' y ')'')"},
    {"empty file", "", false, "null", 1, 1},
    {"only white space", " \r\n ", false, "null"},
    {"UTF-16 refused", std::string("\xFF\xFE<\0a\0/\0>\0", 10), false, "null", 1, 1},
    {"control byte in text refused", "<a>x\x02</a>", false, "", 1, 5},
    {"NUL in text refused", std::string("<a>\0</a>", 8), false, "", 1, 4},
    {"names may hold - . : _ and digits", "<a:b-c.d_9 x:y-1='v'/>", true, "a:b-c.d_9{x:y-1=v;}('')"},
    {"partial tree kept on failure", "<a><b>x</b><c>", false, "a{}(''b{}('x')''c{}('')'')"},
};

TEST(LoadXml, EdgeCases) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    LoadResult r = Load(c.input);
    EXPECT_EQ(r.ok, c.ok);
    if (!c.dump.empty()) {
      EXPECT_EQ(r.dump, c.dump);
    }
    if (c.line != 0) {
      EXPECT_EQ(r.line, c.line);
      EXPECT_EQ(r.column, c.column);
    }
  }
}

TEST(LoadXml, ShortReadsGiveTheSameResults) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    LoadResult whole = Load(c.input);
    for (size_t piece : {1, 2, 3, 7}) {
      LoadResult split = Load(c.input, piece);
      EXPECT_EQ(split.ok, whole.ok) << piece;
      EXPECT_EQ(split.dump, whole.dump) << piece;
      EXPECT_EQ(split.line, whole.line) << piece;
      EXPECT_EQ(split.column, whole.column) << piece;
    }
  }
}

TEST(LoadXml, SpecialReferencesGiveSingleUnits) {
  StringInput input("<a>&#0;&#xD800;&#65535;</a>");
  std::unique_ptr<XmlTag> root;
  uint32_t line, column;
  ASSERT_TRUE(LoadXml(root, input, line, column));
  EXPECT_EQ(root->Text[0], (std::u16string{u'\0', u'\xD800', u'\xFFFF'}));
}

TEST(LoadXml, OldTreeIsDestroyedAndPlainPointersWork) {
  XmlTag* root = new XmlTag("old");
  StringInput input("<new/>");
  uint32_t line, column;
  ASSERT_TRUE(LoadXml(root, input, line, column));
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->Name, "new");
  StringInput broken("junk");
  EXPECT_FALSE(LoadXml(root, broken, line, column));
  EXPECT_EQ(root, nullptr);
}

// Delivers its bytes, then reports a read error instead of the end.
class FailingInput : public StringInput {
 public:
  using StringInput::StringInput;
  using i_file::Read;
  void Read(void* buffer, uint32_t size, uint32_t& done) override {
    StringInput::Read(buffer, size, done);
    if (done == 0 && !Bad())
      SetLastError(MakeFileCodeError(Common::ErrorSite{1, 2, "test", "Read", 1}, kFileReadError));
  }
};

TEST(LoadXml, ReadErrorFailsAnOtherwiseGoodDocument) {
  FailingInput input("<a>x</a>");
  std::unique_ptr<XmlTag> root;
  uint32_t line, column;
  EXPECT_FALSE(LoadXml(root, input, line, column));
  EXPECT_EQ(input.LastError().Code(), kFileReadError);
}

TEST(LoadXml, LongTokensAcrossManyPieces) {
  std::string word(100000, 'w');
  std::string value(70000, 'v');
  std::string doc = "<a k='" + value + "'>" + word + " " + word + "<!--" + std::string(80000, '-') + "x-->" +
                    "<![CDATA[" + word + "]]></a>";
  for (size_t piece : {0, 1000}) {
    StringInput input(doc, piece);
    std::unique_ptr<XmlTag> root;
    uint32_t line, column;
    ASSERT_TRUE(LoadXml(root, input, line, column));
    EXPECT_EQ(root->Attributes.at("k").size(), value.size());
    EXPECT_EQ(root->Text[0].size(), 3 * word.size() + 1);  // no space before the CDATA
  }
}

TEST(LoadXml, DeepNestingNeedsNoStack) {
  std::string doc;
  const int depth = 100000;
  for (int i = 0; i < depth; ++i) doc += "<d>";
  for (int i = 0; i < depth; ++i) doc += "</d>";
  StringInput input(doc);
  std::unique_ptr<XmlTag> root;
  uint32_t line, column;
  EXPECT_TRUE(LoadXml(root, input, line, column));
  StringInput truncated(doc.substr(0, doc.size() / 2));
  EXPECT_FALSE(LoadXml(root, truncated, line, column));
}

// Runs of words are read as one piece; what the tree holds, and where a
// failure is reported, are as when each word was read by itself.
TEST(LoadXml, WordsReadTogetherKeepTheWhiteSpaceRules) {
  const Case cases[] = {
      {"gaps of any white space become one space", "<a>w1  w2\t\r\nw3</a>", true, "a{}('w1 w2 w3')"},
      {"in a value too", "<a b=' w1 \t w2 '/>", true, "a{b=w1 w2;}('')"},
      {"a gap before a child stays", "<a>w1 w2 <b/>w3</a>", true, "a{}('w1 w2 'b{}('')'w3')"},
      {"a gap before an end tag goes", "<a>w1 w2 </a>", true, "a{}('w1 w2')"},
      {"a gap before a reference stays", "<a>w1 w2 &amp; w3</a>", true, "a{}('w1 w2 & w3')"},
      {"preserved gaps stay as they are", "<a xml:space='preserve'>w1  w2\tw3</a>", true,
       "a{xml:space=preserve;}('w1  w2\tw3')"},
      {"a faulty third word: the first two are kept", "<a>w1 w2 w\xFF" "3</a>", false, "a{}('w1 w2')", 1, 11},
      {"a faulty word in a value", "<a b='w1 w2 \xFF'/>", false, "a{b=w1 w2;}('')", 1, 13},
      {"a faulty first word", "<a>\xFF w2</a>", false, "a{}('')", 1, 4},
  };
  // Another character just before the end of a run or a reference,
  // wherever it falls among the bytes scanned together.
  for (size_t k = 1; k < 40; ++k) {
    const std::string text = std::string(k, 'w') + " x\xC3\xA9";
    EXPECT_EQ(Load("<a>" + text + "</a>").dump, "a{}('" + text + "')") << k;
    EXPECT_EQ(Load("<a b='" + text + "&amp;'/>").dump, "a{b=" + text + "&;}('')") << k;
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (size_t piece : {0, 1, 3}) {
      LoadResult r = Load(c.input, piece);
      EXPECT_EQ(r.ok, c.ok) << piece;
      EXPECT_EQ(r.dump, c.dump) << piece;
      if (c.line != 0) {
        EXPECT_EQ(r.line, c.line) << piece;
        EXPECT_EQ(r.column, c.column) << piece;
      }
    }
  }
}

// Where two long texts first differ, without printing them whole; "" when
// they are equal.
std::string Mismatch(const std::string& got, const std::string& expected) {
  if (got == expected) return "";
  const size_t at = static_cast<size_t>(
      std::mismatch(got.begin(), got.begin() + std::min(got.size(), expected.size()), expected.begin()).first -
      got.begin());
  return "sizes " + std::to_string(got.size()) + " and " + std::to_string(expected.size()) + ", first difference at " +
         std::to_string(at) + ": '" + got.substr(at, 24) + "' for '" + expected.substr(at, 24) + "'";
}

// An input that has no size to tell, as a pipe.
class UnsizedInput : public i_file {
 public:
  using i_file::Read;
  UnsizedInput(std::string data, size_t piece) : inner_(std::move(data), piece) {}
  void Read(void* buffer, uint32_t size, uint32_t& done) override { inner_.Read(buffer, size, done); }

 private:
  StringInput inner_;
};

// A file whose seeks fail, as a pipe opened as a file does.
class UnseekableInput : public SeekableInput {
 public:
  using SeekableInput::SeekableInput;
  uint64_t Seek(uint64_t) override { return Refuse(); }
  uint64_t SeekCur(int64_t) override { return Refuse(); }
  uint64_t SeekEnd(int64_t) override { return Refuse(); }

 private:
  uint64_t Refuse() {
    SetErrorIfClear(Common::ErrorSite{1, 2, "test", "Seek", 1}, kFileNotSupported);
    return 0;
  }
};

// An input whose reads stop once at byte `cut`.
class CutInput : public StringInput {
 public:
  using i_file::Read;
  CutInput(std::string data, size_t cut) : StringInput(std::move(data)), cut_(cut) {}
  void Read(void* buffer, uint32_t size, uint32_t& done) override {
    if (Position() < cut_) size = static_cast<uint32_t>(std::min<size_t>(size, cut_ - Position()));
    StringInput::Read(buffer, size, done);
  }

 private:
  size_t cut_;
};

LoadResult LoadFrom(i_file& input) {
  std::unique_ptr<XmlTag> root;
  uint32_t line = 0, column = 0;
  bool ok = LoadXml(root, input, line, column);
  EXPECT_FALSE(input.Bad());
  return {ok, DumpXml(root.get()), line, column};
}

// Each document loaded from every kind of input, in whole and in short
// reads: through inputs that tell their size and through those that cannot.
std::vector<LoadResult> LoadEveryWay(const std::string& doc) {
  std::vector<LoadResult> results;
  for (size_t piece : {0, 1000, 4093}) {
    StringInput input(doc, piece);
    results.push_back(LoadFrom(input));
  }
  UnsizedInput unsized(doc, 0);
  results.push_back(LoadFrom(unsized));
  UnseekableInput unseekable(doc);
  results.push_back(LoadFrom(unseekable));
  return results;
}

// Words and the given gaps in turn, to `size` bytes or a little more; the
// run starts and ends with a word.
std::string MakeRun(size_t size, const std::vector<std::string>& words, const std::vector<std::string>& gaps) {
  std::string run;
  for (size_t i = 0; run.size() < size; ++i) {
    if (i != 0) run += gaps[i % gaps.size()];
    run += words[i % words.size()];
  }
  return run;
}

// The text a run gives where white space collapses.
std::string Collapse(const std::string& run) {
  std::string out;
  for (size_t i = 0; i < run.size(); ++i) {
    const bool space = run[i] == ' ' || run[i] == '\t' || run[i] == '\r' || run[i] == '\n';
    if (!space) {
      out += run[i];
    } else if (out.back() != ' ') {
      out += ' ';
    }
  }
  return out;
}

const std::vector<std::string> kPlainWords = {"alpha", "be", "gamma", "d", "epsilon"};
// Words of two- to four-byte characters among ASCII ones.
const std::vector<std::string> kOtherWords = {"alpha", "b\xC3\xA9ta", "\xE2\x82\xAC", "w\xF0\x9F\x98\x80", "x"};

// A run of words many reads long gives the text a short run gives: it is
// decoded as it is read, and its parts join with the same white space.
TEST(LoadXml, LongRunsGiveWhatShortOnesDo) {
  // Plain ASCII words with single spaces, then others with other gaps, then
  // plain ones again.
  const std::string run = MakeRun(100000, kPlainWords, {" "}) + "\n " +
                          MakeRun(100000, kOtherWords, {" ", " ", "  ", "\r\n\t", "\t", "\n"}) + "\t" +
                          MakeRun(100000, kPlainWords, {" "});
  // Preserved, a run is cut into tokens at each gap; one long word of
  // many-byte characters crosses every read.
  const std::string preserved = MakeRun(150000, kOtherWords, {" ", "  ", "\t", "\n"});
  std::string word;
  while (word.size() < 200000) word += "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";
  // One other character far from where any read ends.
  const std::string rare_word = std::string(100000, 'w') + "\xC3\xA9" + std::string(100000, 'w');
  const std::string rare_run = MakeRun(100000, kPlainWords, {" "}) + " b\xC3\xA9ta " + MakeRun(100000, kPlainWords, {" "});
  const struct {
    const char* what;
    std::string doc, dump;
  } cases[] = {
      {"content", "<a>" + run + "</a>", "a{}('" + Collapse(run) + "')"},
      {"a double-quoted value", "<a b=\"" + run + "\"/>", "a{b=" + Collapse(run) + ";}('')"},
      {"a single-quoted value", "<a b='" + run + "'/>", "a{b=" + Collapse(run) + ";}('')"},
      {"text between children", "<a><c/> " + run + " <c/></a>",
       "a{}(''c{}('')' " + Collapse(run) + " 'c{}('')'')"},
      {"a preserved run", "<a xml:space='preserve'>" + preserved + "</a>",
       "a{xml:space=preserve;}('" + preserved + "')"},
      {"one long word", "<a>" + word + "</a>", "a{}('" + word + "')"},
      {"one other character in a long word", "<a>" + rare_word + "</a>", "a{}('" + rare_word + "')"},
      {"one other word among plain ones", "<a>" + rare_run + "</a>", "a{}('" + rare_run + "')"},
      {"one long preserved word", "<a xml:space='preserve'>" + word + "</a>",
       "a{xml:space=preserve;}('" + word + "')"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const LoadResult& r : LoadEveryWay(c.doc)) {
      EXPECT_TRUE(r.ok);
      EXPECT_EQ(Mismatch(r.dump, c.dump), "");
    }
  }
}

// The position LoadXml reports for byte `at` of `doc` (no tabs before it
// on its line).
std::pair<uint32_t, uint32_t> PositionOf(const std::string& doc, size_t at) {
  const size_t line_start = doc.rfind('\n', at - 1);
  return {1 + static_cast<uint32_t>(std::count(doc.begin(), doc.begin() + static_cast<std::ptrdiff_t>(at), '\n')),
          static_cast<uint32_t>(at - (line_start == std::string::npos ? 0 : line_start + 1) + 1)};
}

// Where a long run fails, the words before the faulty one are kept, and
// every failure is reported at its byte, wherever the reads cut the run.
TEST(LoadXml, FailuresInLongRunsAreReportedWhereTheyAre) {
  const std::string run = MakeRun(200000, kOtherWords, {" ", "  ", "\n", " \n "});
  // A faulty word after a few words past one read's length, its gap a
  // space or a line feed; the reads stop once on each byte near it, so that
  // the run is decoded in part right there.
  const auto gap = [](char c) { return c == ' ' || c == '\n'; };
  int words = 0;
  for (size_t at = 70000; words < 3; ++at) {
    if (!gap(run[at]) || gap(run[at - 1])) continue;
    ++words;
    for (const char* before : {" ", "\n"}) {
      const std::string doc = "<a>\n" + run.substr(0, at) + before + "w\xFF </a>";
      const size_t faulty = doc.size() - 6;
      const std::string kept = "a{}('" + Collapse(run.substr(0, at)) + "')";
      const auto [line, column] = PositionOf(doc, faulty);
      std::vector<LoadResult> results = LoadEveryWay(doc);
      for (size_t cut = faulty - 4; cut <= faulty + 3; ++cut) {
        CutInput input(doc, cut);
        results.push_back(LoadFrom(input));
      }
      for (const LoadResult& r : results) {
        SCOPED_TRACE(doc.substr(faulty - 8, 8));
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(Mismatch(r.dump, kept), "");
        EXPECT_EQ(r.line, line);
        EXPECT_EQ(r.column, column);
      }
    }
  }
  const struct {
    const char* what;
    std::string doc, dump;
    size_t at;  // the byte reported
  } cases[] = {
      {"text after the root", "<a/>\n  " + run, "a{}('')", 7},
      {"text before the root", "\n " + run + "<a/>", "null", 2},
      {"bad markup after a run", "<a>\n" + run + "<</a>", "a{}('" + Collapse(run) + "')", 4 + run.size()},
      {"a faulty first word", "<a>\nw\xFF " + run + "</a>", "a{}('')", 5},
      {"a faulty byte deep in one long word", "<a>\n" + std::string(150000, 'w') + "\xFF" + run + "</a>", "a{}('')",
       150004},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto [line, column] = PositionOf(c.doc, c.at);
    for (const LoadResult& r : LoadEveryWay(c.doc)) {
      EXPECT_FALSE(r.ok);
      EXPECT_EQ(Mismatch(r.dump, c.dump), "");
      EXPECT_EQ(r.line, line);
      EXPECT_EQ(r.column, column);
    }
  }
}

// A document on disk is read in large pieces, not a call per token.
TEST(LoadXml, FileOnDiskIsReadInLargePieces) {
  std::string doc = "<registry>";
  for (int i = 0; i < 20000; ++i) doc += "<value name='v" + std::to_string(i) + "' type='TString'>some words</value>";
  doc += "</registry>";
  SeekableInput input(doc);
  std::unique_ptr<XmlTag> root;
  uint32_t line, column;
  ASSERT_TRUE(LoadXml(root, input, line, column));
  EXPECT_EQ(root->Children.size(), 20000u);
  EXPECT_LE(input.reads, doc.size() / 65536 + 4) << doc.size() << " bytes";
}

}  // namespace

