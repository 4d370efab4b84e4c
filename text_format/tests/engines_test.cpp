// The two message engines over one table: each row is a pattern, its
// arguments, and per engine the text and the number of internal assertions
// it reports. Rows where the engines differ carry both expectations; rows
// that only one engine can take carry one.
#include "text_format/tests/engine_rows.h"

namespace {

using namespace EngineRows;

// Most differences follow from two habits. An index that cannot be used is put back as text by
// both engines, but TextFormat also reports an assertion. Processor stops reading an index at the
// first unit that does not fit, so "0x1" is 0 and "1abc" is 1, while TextFormat reads the whole
// field: "0x1" is 1 and "1abc" is refused.
TEST(MessageEngines, SyntaxAndItsDocumentedDifferences) {
  // Has to stand before the table, because IcuNumber formats its expected texts while the rows are
  // being built, and has to live until Check returns, so that the engines format under the same
  // locale.
  ProcessorTest::ScopedIcuLocale locale("en_US", "Europe/Berlin");
  // Two different texts show which index was read: "zero" for 0 and "one" for 1. Index 7 is past
  // the end of both.
  const std::vector<Arg> two = {Text(u"zero"), Text(u"one")};
  // In "{0,number,integer,#,##0.00}" four commas already make five segments, and 1234.5 comes out
  // as "1234.50" without a grouping comma. In "0#|0#zero" both clauses match 0: Processor settles
  // for the first, which is empty, while TextFormat goes on to the second.
  Check({
      Both("empty pattern", u"", {}, {u"", 0}),
      Row{"{0} without arguments", u"{0}", {}, Expect{u"{0}", 0}, Expect{u"{0}", 1}},
      Row{"{-1}", u"{-1}", {Int(1)}, Expect{u"{-1}", 0}, Expect{u"{-1}", 1}},
      Row{"{} reads as 0 in Processor", u"{}", two, Expect{u"zero", 1}, Expect{u"{}", 1}},
      Row{"{7,number} drops its type", u"{7,number}", two, Expect{u"{7}", 0}, Expect{u"{7}", 1}},
      Both("a space before the type", u"{0, number}", {Int(1234)}, {IcuNumber(1234), 0}),
      Both("the type is case-sensitive", u"a{0,Number}b", {Int(1234)}, {u"ab", 1}),
      Both("a quoted brace", kQuote + u"{" + kQuote + u"0}", {Int(1)}, {u"{0}", 0}),
      Both("quotes vanish outside placeholders", u"it" + kQuote + u"'" + kQuote + u"s {0}", {Text(u"x")},
           {u"it's x", 0}),
      Both("nested placeholder inside a choice", u"{0,choice,0<{0} items}", {Int(5)}, {u"5 items", 0}),
      Both("commas past the fourth join the extra field", u"{0,number,integer,#,##0.00}", {Dbl(1234.5)},
           {u"1234.50", 0}),
      Both("an unknown type with five commas", u"{0,a,b,c,d,e}", {Int(1)}, {u"", 1}),
      Both("unterminated placeholder", u"ab{0,number", {Int(1)}, {u"ab{0,number", 0}),
      Both("unterminated nested placeholder", u"x{0,choice,1#{0", {Int(1)}, {u"x{0,choice,1#{0", 0}),
      Both("brace and comma outside", u"a},b", {}, {u"a},b", 0}),
      Row{"hexadecimal index", u"{0x1}", two, Expect{u"zero", 0}, Expect{u"one", 0}},
      Row{"index with an h suffix", u"{1h}", two, Expect{u"one", 0}, Expect{u"one", 0}},
      Row{"index with trailing letters", u"{1abc}", two, Expect{u"one", 0}, Expect{u"{1abc}", 1}},
      Row{"index with a plus sign", u"{+1}", two, Expect{u"one", 0}, Expect{u"{+1}", 1}},
      Row{"index with spaces", u"{ 1 }", two, Expect{u"one", 0}, Expect{u"one", 0}},
      Row{"index past 32 bits", u"{99999999999999999999}", two, Expect{u"{99999999999999999999}", 0},
          Expect{u"{99999999999999999999}", 1}},
      Row{"a tab before the type", u"{0,\tnumber}", {Int(1234)}, Expect{IcuNumber(1234), 0}, Expect{u"", 1}},
      Row{"spaces around the style", u"{0,number, hex }", {Int(255)}, Expect{IcuNumber(255), 0},
          Expect{u"FF", 0}},
      Row{"a matching clause with an empty text", u"x{0,choice,0#|0#zero}", {Int(0)}, Expect{u"x", 0},
          Expect{u"xzero", 0}},
  });
}

TEST(MessageEngines, FormatToBufferCopiesOnlyWholeTexts) {
  std::unique_ptr<Processor::MessageFormat> engine = Processor::CreateMessageFormat();
  const Processor::Variant argument(u"abc");
  char16_t buffer[8];
  // The filler makes untouched units visible, so the checks can tell a skipped write from a short
  // one.
  std::fill(std::begin(buffer), std::end(buffer), u'#');
  // "x abc" is 5 units: below that nothing is written.
  EXPECT_EQ(engine->FormatToBuffer(buffer, 4, u"x {0}", -1, &argument, 1), 5);
  EXPECT_EQ(U16String(buffer, 8), u"########");
  // The result is the length of the full text whether or not it was copied, so a caller can learn
  // the size needed from a failed call. A length of -1 reads the pattern up to its terminator.
  EXPECT_EQ(engine->FormatToBuffer(buffer, 5, u"x {0}", -1, &argument, 1), 5);
  EXPECT_EQ(U16String(buffer, 6), u"x abc#");  // no room for the terminator
  // A pattern length of 5 ends the pattern after "x {0}", so "yz" is not formatted. With 8 units
  // there is room for a terminator, which replaces the '#' left at index 5.
  EXPECT_EQ(engine->FormatToBuffer(buffer, 8, u"x {0}yz", 5, &argument, 1), 5);
  // The explicit count of 6 keeps the terminator in the compared string; without it the literal
  // would end at "abc".
  EXPECT_EQ(U16String(buffer, 6), U16String(u"x abc\0", 6));
}

TEST(MessageEngines, RegistrationReplacesInProcessorAndKeepsTheFirstInTextFormat) {
  // One class serves both engines: the two Format overrides differ in their parameter types, so
  // each base finds its own.
  struct Fixed final : Processor::SubformatBase, TextFormat::Subformat {
    int32_t Format(const Processor::Variant&, Processor::String& output, const Processor::Segments&) override {
      output.append(u"fixed");
      return output.length();
    }
    void Format(U16String& output, const TextFormat::Argument&, const TextFormat::Segments&) override {
      output += u"fixed";
    }
  };
  Processor::MessageFormatImpl processor;
  processor.RegisterSubformat(u"number", std::make_unique<Fixed>());
  const Processor::Variant five = Processor::Variant::Long(5);
  Processor::String output;
  processor.Format(output, u"{0,number}", &five, 1);
  EXPECT_EQ(U16(output), u"fixed");

  // Registered by plain pointer, unlike the unique_ptr handed to Processor above, so it is
  // declared before the engine and outlives it.
  Fixed fixed;
  TextFormat::MessageFormatImpl text_format;
  text_format.Register(u"number", &fixed);
  const TextFormat::Argument argument(int64_t{5});
  // Had the second registration won, this would be "fixed" as it is for Processor.
  EXPECT_EQ(text_format.Format(u"{0,number,simple}", &argument, 1), u"5");

  // The consistency check of a placeholder opened inside another names the
  // engine's own expression.
  AssertionWatch watch;
  // Any part other than 0 breaks the checked condition. The last assertion is read after each
  // call, before the next one takes its place.
  processor.CheckOutside(1);
  EXPECT_NE(ProcessorTest::LastAssertion().find("part==0, file processor/format/form_msi"), std::string::npos);
  text_format.CheckOutside(1);
  EXPECT_NE(ProcessorTest::LastAssertion().find("part == 0, file text_format/message_format"), std::string::npos);
  EXPECT_EQ(watch.Count(), 2);
}

}  // namespace
