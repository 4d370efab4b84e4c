// Variants: their text and double forms, the errors of failed reads and
// conversions, the number parser, interface values and the payload pool.
#include <gtest/gtest.h>
#include <unicode/datefmt.h>
#include <unicode/numfmt.h>

#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/common/error.h"
#include "processor/format/error_format.h"
#include "processor/singleton.h"
#include "processor/string_enum.h"
#include "processor/tests/support/processor_test_support.h"
#include "processor/utils/variant.h"

namespace {

using Processor::String;
using Processor::Variant;
using ProcessorTest::U16;

// ICU's own texts for the current default locale.
std::u16string IcuNumber(double value) {
  // A new formatter on each call picks up the default locale of that moment, so one table of
  // expectations serves both the English and the German test.
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::NumberFormat> format(icu::NumberFormat::createInstance(status));
  icu::UnicodeString text;
  format->format(value, text);
  return U16(text);
}

std::u16string IcuDateTime(double value) {
  // The styles, a short date with a medium time, must stay those in which a date variant writes
  // itself, or the "date" row fails.
  std::unique_ptr<icu::DateFormat> format(
      icu::DateFormat::createDateTimeInstance(icu::DateFormat::kShort, icu::DateFormat::kMedium));
  icu::UnicodeString text;
  format->format(value, text);
  return U16(text);
}

// The error a call throws: its code and first record's text.
struct Thrown {
  Common::ErrorCode code = 0;
  std::u16string text;
  uint64_t tag = 0;
};

// Runs the call and turns a thrown Common::Error into a value the test can inspect; nullopt means
// that nothing was thrown. Exceptions of other types pass through and fail the test. The record is
// read without a null check, so the error must carry one.
template <class F>
std::optional<Thrown> Catch(F&& call) {
  try {
    call();
  } catch (const Common::Error& error) {
    const Common::ErrorRecord* record = error.Record();
    // The two halves become one number with tag_high on top: 0x511E870E and 0x2A7A70F8 give
    // 0x511E870E2A7A70F8, the form the tests below compare with.
    return Thrown{error.Code(), record->Text(), (uint64_t{record->tag_high} << 32) | record->tag_low};
  }
  return std::nullopt;
}

// A value provider with a fixed text and number.
class Provider : public Processor::ValueProvider {
 public:
  // Answers differ by the requested tag, so "provided" and 2.5 show which conversion asked. Any
  // other tag gets an empty variant.
  Variant ProvideValue(int32_t tag) override {
    if (tag == Variant::TString) return Variant(u"provided");
    if (tag == Variant::TDouble) return Variant::Double(2.5);
    return Variant();
  }
};

// The provider seen directly as the provider interface.
class ProviderDescriptor : public Processor::InterfaceDescriptor {
 public:
  // With the default id the descriptor stands for the provider interface itself. Another id makes
  // a variant look for the provider through GetObject or a cast.
  explicit ProviderDescriptor(uint32_t id = Processor::kValueProviderInterfaceId) : id_(id) {}
  uint32_t GetInterfaceId() const override { return id_; }
  // The requested id is ignored: the answer is the same instance under this descriptor. The
  // reference is taken first because the receiver of the pointer has to release it.
  Processor::InterfacePointer CastInterface(void* instance, uint32_t) const override {
    AddRef(instance);
    return {instance, this};
  }
  Processor::InterfaceObject* GetObject(void*) const override { return object_; }
  void AddRef(void* instance) const override {
    // The counters are mutable since the interface's methods are const. They record calls made
    // through this descriptor, while the provider's own count covers references from every source.
    ++adds;
    static_cast<Processor::ValueProvider*>(instance)->AddRef();
  }
  void Release(void* instance) const override {
    ++releases;
    static_cast<Processor::ValueProvider*>(instance)->Release();
  }
  Processor::InterfaceObject* object_ = nullptr;
  mutable int adds = 0;
  mutable int releases = 0;

 private:
  uint32_t id_;
};

// An object that answers the provider interface through another descriptor.
class ProviderObject : public Processor::InterfaceObject {
 public:
  // Both pointers are borrowed, so the provider and the descriptor must outlive this object.
  ProviderObject(Processor::ValueProvider* provider, const ProviderDescriptor* answer)
      : provider_(provider), answer_(answer) {}
  Processor::InterfacePointer QueryInterface(uint32_t id) override {
    // A null provider plays an object that lacks the interface, as does a request for any other
    // id.
    if (provider_ == nullptr || id != Processor::kValueProviderInterfaceId) return {nullptr, nullptr};
    // The reference goes out with the answer, and whoever asked has to release it.
    answer_->AddRef(provider_);
    return {provider_, answer_};
  }

 private:
  Processor::ValueProvider* provider_;
  const ProviderDescriptor* answer_;
};

// One conversion case. The value is made by a function, so it is built in the loop, under the
// locale of the running test, and a fresh one is used for each row.
struct Row {
  const char* what;
  std::function<Variant()> make;
  std::function<std::u16string()> text;  // null: AsString throws `text_error`
  Common::ErrorCode text_error;
  std::optional<double> value;  // none: AsDouble throws `value_error`
  Common::ErrorCode value_error;
};

constexpr Common::ErrorCode kConversion = 0xF0001;
constexpr Common::ErrorCode kEnumeration = 0x10073;

// The text is captured by value, because the parameter is gone by the time the row is checked.
std::function<std::u16string()> Fixed(std::u16string text) {
  return [text] { return text; };
}

// Checks both conversions for each row under whatever locale and zone the caller has set; expected
// numbers and dates come from ICU in that same setting. The caller must therefore set the locale
// first.
void CheckConversionTable() {
  // Each Create and the new below leave one reference with this function, given back at the end.
  // The rows capture these locals by reference, so they must live as long as the table.
  auto* binary = Processor::BinaryData::Create("hello", 5);
  auto* no_bytes = Processor::BinaryData::Create(nullptr, 0);
  Processor::ValueProvider* provider = new Provider;
  ProviderDescriptor direct;
  const double when = 1717243200000.0;  // 2024-06-01 12:00 UTC
  const std::vector<Row> rows = {
      {"date 0", [] { return Variant::Date(0); }, Fixed(u""), 0, 0.0, 0},
      {"date", [&] { return Variant::Date(when); }, [&] { return IcuDateTime(when); }, 0, when, 0},
      {"double 0", [] { return Variant::Double(0); }, [] { return IcuNumber(0); }, 0, 0.0, 0},
      {"double", [] { return Variant::Double(1234.5); }, [] { return IcuNumber(1234.5); }, 0, 1234.5, 0},
      {"long", [] { return Variant::Long(-5); }, [] { return IcuNumber(-5); }, 0, -5.0, 0},
      {"ulong", [] { return Variant::ULong(4294967295u); }, [] { return IcuNumber(4294967295.0); }, 0,
       4294967295.0, 0},
      {"long64 plain", [] { return Variant::Long64(1234567); }, Fixed(u"1234567"), 0, 1234567.0, 0},
      {"negative long64", [] { return Variant::Long64(-42); }, Fixed(u"-42"), 0, -42.0, 0},
      {"ulong64 top bit", [] { return Variant::ULong64(UINT64_MAX); }, Fixed(u"18446744073709551615"), 0,
       18446744073709551615.0, 0},
      {"string", [] { return Variant(u"12"); }, Fixed(u"12"), 0, 12.0, 0},
      {"string not a number", [] { return Variant(u"abc"); }, Fixed(u"abc"), 0, std::nullopt, kConversion},
      {"identifier up to NUL", [] { return Variant::Identifier("0x1F\0z", 6); }, Fixed(u"0x1F"), 0, 31.0, 0},
      {"bool true", [] { return Variant::Bool(true); }, Fixed(u"true"), 0, 1.0, 0},
      {"bool false", [] { return Variant::Bool(false); }, Fixed(u"false"), 0, 0.0, 0},
      {"binary of 5", [&] { return Variant::Binary(binary); }, Fixed(u"aGVsbG8="), 0, std::nullopt, kConversion},
      {"binary of 0", [&] { return Variant::Binary(no_bytes); }, Fixed(u""), 0, std::nullopt, kConversion},
      {"empty", [] { return Variant(); }, Fixed(u""), 0, std::nullopt, kConversion},
      {"variant", [] { return Variant::Bits(Variant::TVariant, 7); }, nullptr, kConversion, std::nullopt,
       kConversion},
      {"error", [] { return Variant::FromError(Common::Error(1, 2, "f", "g", 3, 0x99, "boom")); }, nullptr,
       kConversion, std::nullopt, kConversion},
      {"interface", [&] { return Variant::Interface(provider, &direct); }, Fixed(u"provided"), 0, 2.5, 0},
      {"interface without instance", [&] { return Variant::Interface(nullptr, &direct); }, nullptr, kConversion,
       std::nullopt, kConversion},
      {"tag 20", [] { return Variant::Bits(20, 0); }, nullptr, kEnumeration, std::nullopt, kEnumeration},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // The variant lives for one pass of the loop, so the references it took are gone before the
    // counts are checked below.
    const Variant value = row.make();
    // An empty function marks a row whose AsString must throw. An expected empty text is written
    // as Fixed(u"") instead.
    if (row.text) {
      EXPECT_EQ(U16(value.AsString()), row.text());
    } else {
      const auto thrown = Catch([&] { (void)value.AsString(); });
      ASSERT_TRUE(thrown.has_value());
      EXPECT_EQ(thrown->code, row.text_error);
    }
    if (row.value) {
      EXPECT_EQ(value.AsDouble(), *row.value);
    } else {
      const auto thrown = Catch([&] { (void)value.AsDouble(); });
      ASSERT_TRUE(thrown.has_value());
      EXPECT_EQ(thrown->code, row.value_error);
    }
  }
  // Each reference a variant took through the descriptor must have been returned, which leaves the
  // provider with the one from its creation.
  EXPECT_EQ(direct.adds, direct.releases);
  EXPECT_EQ(provider->GetRefCount(), 1);
  provider->Release();
  binary->Release();
  no_bytes->Release();
}

TEST(VariantConversions, TextAndDoubleOfEveryTagInEnglish) {
  // The zone matters to the "date" row: 12:00 UTC is 14:00 in Berlin in June.
  ProcessorTest::ScopedIcuLocale locale("en_US", "Europe/Berlin");
  CheckConversionTable();
}

// The same table with other separators and another zone: 1234.5 is written 1.234,5, and 12:00 UTC
// is 17:30 in Kolkata. A formatter already made for English in this process would give the wrong
// texts, hence the child process.
TEST(VariantConversions, TextAndDoubleOfEveryTagInGerman) {
  // The shared formatters keep the locale they were made in.
  PROCESSOR_IN_FRESH_PROCESS({
    ProcessorTest::ScopedIcuLocale locale("de_DE", "Asia/Kolkata");
    CheckConversionTable();
  });
}

TEST(VariantErrors, ConversionAndTypedReadTexts) {
  auto* binary = Processor::BinaryData::Create("\x01\x02", 2);
  const Variant bytes = Variant::Binary(binary);
  // The variant holds its own reference, so the buffer outlives this release.
  binary->Release();
  auto thrown = Catch([&] { (void)bytes.AsDouble(); });
  ASSERT_TRUE(thrown);
  EXPECT_EQ(thrown->code, 0xF0001u);
  EXPECT_EQ(thrown->text, u"Failed to convert from TBinary('<binary data>') to TDouble.");
  EXPECT_EQ(thrown->tag, 0x511E870E2A7A70F8u);

  thrown = Catch([] { Variant::Long(5).CheckType(Variant::TString); });
  ASSERT_TRUE(thrown);
  EXPECT_EQ(thrown->code, 0xF0002u);
  EXPECT_EQ(thrown->text, u"Failed to get value of type 'TString' from value TLong('5').");
  // The tag differs from the one above in its last byte, FF against F8, so the two throwing places
  // can be told apart.
  EXPECT_EQ(thrown->tag, 0x511E870E2A7A70FFu);

  // Thrown as Variant::Error, which is a Common::Error.
  EXPECT_THROW(Variant::Long(5).GetString(), Variant::Error);
  EXPECT_NO_THROW(Variant::Long(5).CheckType(Variant::TLong));

  // The variant's own text in the message is its default placeholder text:
  // an error shows its whole rendering.
  const Common::Error error(1, 2, "file", "function", 3, 0x1234, "boom");
  thrown = Catch([&] { (void)Variant::FromError(error).AsString(); });
  ASSERT_TRUE(thrown);
  EXPECT_EQ(thrown->text,
            u"Failed to convert from TError('" + U16(Processor::RenderError(error)) + u"') to TString.");
  thrown = Catch([] { (void)Variant::Bits(Variant::TVariant, 0).AsString(); });
  ASSERT_TRUE(thrown);
  EXPECT_EQ(thrown->text, u"Failed to convert from TVariant('<unknown>') to TString.");

  // A tag outside the table cannot even be named.
  thrown = Catch([] { Variant::Bits(20, 0).CheckType(Variant::TLong); });
  ASSERT_TRUE(thrown);
  EXPECT_EQ(thrown->code, 0x10073u);
  EXPECT_EQ(thrown->text, u"Failed to convert value '20' of enumerator 'Type' to a string value.");
}

TEST(VariantNumbers, StringToDoubleReadsPlainHexAndSizes) {
  ProcessorTest::ScopedIcuLocale locale("en_US");
  // Size units count in steps of 1024, in either letter case: 1.5 KB is 1.5 * 1024 = 1536 and 2 mb
  // is 2 * 1024 * 1024 = 2097152. The last two rows expect the same double, since 2^64 - 1 rounds
  // to 2^64.
  struct Case {
    const char16_t* text;
    double value;
  } cases[] = {
      {u"0x1F", 31},
      {u"12 ", 12},
      {u"1.5 KB", 1536},
      {u"2 mb", 2097152},
      // One digit past 64 bits: the plain parser stops, the size parser reads it.
      {u"18446744073709551616", 18446744073709551616.0},
      {u"18446744073709551615", 18446744073709551615.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ProcessorTest::Utf8(icu::UnicodeString(c.text)));
    EXPECT_EQ(Processor::StringToDouble(icu::UnicodeString(c.text)), c.value);
  }
  // Signs, blanks and an empty text have no leading digit. "12abc" and "1.5 XB" do start with one
  // but end in something that is no size unit.
  for (const char16_t* text : {u"-1", u"", u"  ", u"+5", u"12abc", u"1.5 XB"}) {
    SCOPED_TRACE(ProcessorTest::Utf8(icu::UnicodeString(text)));
    const auto thrown = Catch([&] { (void)Processor::StringToDouble(icu::UnicodeString(text)); });
    ASSERT_TRUE(thrown);
    EXPECT_EQ(thrown->code, 0xF0001u);
    // The message quotes the input unchanged, even when it is empty or blank.
    EXPECT_EQ(thrown->text, u"Failed to convert from TString('" + std::u16string(text) + u"') to TDouble.");
  }
  // The out value is left alone when the text does not start with a digit.
  double value = 99;
  // ParseNumber reports a failure through its result, where StringToDouble throws.
  EXPECT_FALSE(Processor::ParseNumber(icu::UnicodeString(u"-1"), value));
  EXPECT_EQ(value, 99);
}

TEST(VariantInterfaces, ValueProviderFoundDirectlyByQueryOrByCast) {
  Processor::ValueProvider* provider = new Provider;
  // Three descriptors steer the search. The variant carries "queried", whose id is not the
  // provider's, so it has to ask the object; "answer" has the provider's id and ends the search,
  // while "other_answer" has not and calls for a cast.
  ProviderDescriptor answer;
  ProviderDescriptor other_answer(0x1234);
  ProviderDescriptor queried(0x5555);
  ProviderObject object(provider, &answer);
  ProviderObject cast_object(provider, &other_answer);
  ProviderObject empty_object(nullptr, &answer);
  struct Case {
    const char* what;
    Processor::InterfaceObject* object;
    bool found;
  } cases[] = {
      {"query answers the provider interface", &object, true},
      {"query answers another interface, cast", &cast_object, true},
      {"object without the interface", &empty_object, false},
      {"no object", nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The descriptor is shared by the cases, so the object it hands out is set before each variant
    // is made.
    queried.object_ = c.object;
    const Variant value = Variant::Interface(provider, &queried);
    Processor::ValueProvider* found = value.QueryValueProvider();
    EXPECT_EQ(found != nullptr, c.found);
    if (found != nullptr) {
      EXPECT_EQ(found, provider);
      // In the cast case both the query and the cast take a reference, so the one from the query
      // has to be given back for the count to be 3 and not 4.
      EXPECT_EQ(provider->GetRefCount(), 3);  // ours, the variant's, the answer's
      // The found provider comes with a reference that the caller owns; without this release the
      // count after the loop would not be 1.
      found->Release();
      EXPECT_EQ(U16(value.AsString()), u"provided");
    }
  }
  EXPECT_EQ(provider->GetRefCount(), 1);
  // A copy takes a reference through the descriptor, a clear gives it back.
  ProviderDescriptor direct;
  Variant original = Variant::Interface(provider, &direct);
  Variant copy(original);
  // One reference was taken when the original was made and one by the copy.
  EXPECT_EQ(direct.adds, 2);
  copy.Clear();
  original.Clear();
  EXPECT_EQ(direct.releases, 2);
  EXPECT_EQ(copy.GetType(), Variant::TEmpty);
  // This drops the last reference while both variants still exist. Their destructors run later, so
  // Clear must have made them forget the instance.
  provider->Release();
}

TEST(VariantPayloads, CopiesShareBuffersAndErrorsAndCopyTexts) {
  auto* binary = Processor::BinaryData::Create("abc", 3);
  {
    const Variant a = Variant::Binary(binary);
    const Variant b(a);
    // One reference is from Create and one is held by each variant, so the buffer itself was not
    // copied.
    EXPECT_EQ(binary->GetRefCount(), 3);
    EXPECT_EQ(b.GetBinary(), binary);
  }
  EXPECT_EQ(binary->GetRefCount(), 1);
  binary->Release();

  const Common::Error error(1, 2, "file", "function", 3, 0x1234, "text");
  {
    const Variant a = Variant::FromError(error);
    Variant b;
    b.CopyFrom(a);
    // The local error and the two variants share one record, which makes 3; at the end of the
    // block the count is back to 1.
    EXPECT_EQ(error.Record()->refcount.load(), 3);
    EXPECT_EQ(b.GetError(), error.Record());
  }
  EXPECT_EQ(error.Record()->refcount.load(), 1);

  const Variant text(u"pooled text");
  const Variant copy(text);
  // Texts are copied, unlike buffers and errors: the addresses differ and the contents are equal.
  EXPECT_NE(&copy.GetString(), &text.GetString());
  EXPECT_EQ(copy.GetString(), text.GetString());
  const Variant name = Variant::Identifier("name");
  EXPECT_EQ(Variant(name).GetIdentifier(), "name");
}

TEST(VariantPool, ReusesFreedStringsNewestFirstAndKeepsTen) {
  Processor::SingletonRef<Variant::Allocator> pool;
  // The pool is shared by the whole process and may hold strings from earlier tests. Emptying it
  // first makes the addresses below predictable.
  std::vector<String*> drained;
  while (pool->StringCount() > 0) drained.push_back(pool->AllocString(u"x"));
  std::vector<String*> freed;
  // Eleven is one more than the pool keeps. All are allocated before the first is freed, so they
  // have different addresses.
  for (int i = 0; i < 11; ++i) freed.push_back(pool->AllocString(u"some text"));
  for (String* s : freed) pool->FreeString(s);  // the eleventh is deleted
  EXPECT_EQ(pool->StringCount(), 10u);
  // The pool works as a stack, so index 9, the last string it kept, comes out first. The pointer
  // at index 10 is dead and must not be used.
  for (int i = 9; i >= 0; --i) {
    String* again = pool->AllocString(u"new");
    EXPECT_EQ(again, freed[static_cast<size_t>(i)]);
    EXPECT_EQ(U16(*again), u"new");
    drained.push_back(again);
  }
  EXPECT_EQ(pool->StringCount(), 0u);
  // Strings taken from the pool belong to the caller. Deleting them, and not freeing them into the
  // pool, leaves it empty.
  for (String* s : drained) delete s;

  // Identifiers have a pool of their own, which is emptied in the same way first.
  std::vector<std::string*> names;
  while (pool->IdentifierCount() > 0) names.push_back(pool->AllocIdentifier("x", 1));
  std::string* first = pool->AllocIdentifier("abc", 3);
  std::string* second = pool->AllocIdentifier("def", 3);
  pool->FreeIdentifier(first);
  pool->FreeIdentifier(second);
  // "second" was freed last and so returns first; "first" follows with its old text "abc" replaced
  // by "h".
  EXPECT_EQ(pool->AllocIdentifier("g", 1), second);
  EXPECT_EQ(pool->AllocIdentifier("h", 1), first);
  EXPECT_EQ(*first, "h");
  delete first;
  delete second;
  for (std::string* s : names) delete s;
}

TEST(VariantMessages, PlaceholdersAndErrorTexts) {
  ProcessorTest::ScopedIcuLocale locale("en_US");
  const Variant arguments[] = {Variant(u"disk"), Variant::Long(3), Variant::Bool(true), Variant(),
                               Variant::Identifier("id")};
  // Five arguments fill {0} to {4}. The empty variant shows as <void>, and {5}, past the last
  // argument, stays as written.
  EXPECT_EQ(U16(Processor::FormatMessage(u"{0} has {1} parts: {2} {3} {4} {5}", arguments, 5)),
            u"disk has 3 parts: true <void> id {5}");
  EXPECT_EQ(U16(Processor::FormatVariantMessage(u"[{0}] [{1}]", Variant::Double(1.5))), u"[1.5] [{1}]");

  // A record without its own text takes the catalogue's text for its code; 0x40018 has no entry
  // and gives an empty string.
  const Common::Error no_text = Common::Error(1, 2, "f", "g", 3, 0x40013);
  EXPECT_EQ(U16(Processor::GetErrorMessageText(no_text)), u"The file or folder already exists.");
  EXPECT_EQ(U16(Processor::GetErrorMessageText(Common::Error(1, 2, "f", "g", 3, 0x40018))), u"");
  EXPECT_EQ(U16(Processor::GetErrorMessageText(Common::Error(1, 2, "f", "g", 3, 0x40013, "own text"))),
            u"own text");
  EXPECT_EQ(U16(Processor::GetErrorMessageText(Common::Error())), u"");
}

}  // namespace
