// The Processor engine's own parts: the default text of each tag, objects
// shown by their name, and what a subformat receives of its placeholder.
#include <gtest/gtest.h>
#include <unicode/datefmt.h>

#include <memory>
#include <string>

#include "processor/format/error_format.h"
#include "processor/format/message_format.h"
#include "processor/tests/support/processor_test_support.h"

namespace {

using Processor::InterfacePointer;
using Processor::String;
using Processor::Variant;
using ProcessorTest::U16;

// One object with a "Name" property: its name comes back as the variant
// the test sets; every interface is this object with a reference count.
class Named final : public Processor::InterfaceObject,
                    public Processor::NamedProperties,
                    public Processor::PropertyValue {
 public:
  // Counts references on the owner whatever instance pointer it is handed, so those taken through
  // any of the three descriptors add up in one number.
  struct Descriptor final : Processor::InterfaceDescriptor {
    uint32_t id;
    Named* owner;
    Descriptor(uint32_t interface_id, Named* object) : id(interface_id), owner(object) {}
    uint32_t GetInterfaceId() const override { return id; }
    // Every pointer given out carries a reference that the receiver must release, so a cast counts
    // as one more. The requested id is ignored.
    InterfacePointer CastInterface(void* instance, uint32_t) const override {
      AddRef(instance);
      return {instance, this};
    }
    Processor::InterfaceObject* GetObject(void*) const override { return owner; }
    void AddRef(void*) const override { ++owner->references; }
    void Release(void*) const override { --owner->references; }
  };

  // The two flags let a test switch abilities off one at a time. A refusal gives a null instance
  // and takes no reference, so there is nothing to release.
  InterfacePointer QueryInterface(uint32_t id) override {
    if (id == Processor::kNamedPropertiesInterfaceId && has_properties) {
      ++references;
      return {static_cast<Processor::NamedProperties*>(this), &properties_descriptor};
    }
    if (id == Processor::kPropertyValueInterfaceId) {
      ++references;
      return {static_cast<Processor::PropertyValue*>(this), &value_descriptor};
    }
    return {nullptr, nullptr};
  }
  InterfacePointer GetProperty(const char* name) override {
    if (!has_name || std::string(name) != "Name") return {nullptr, nullptr};
    ++references;
    return {static_cast<Processor::PropertyValue*>(this), &value_descriptor};
  }
  Variant GetValue() override { return Variant(name); }
  std::string Describe() override { return "disk 2"; }

  Variant name;
  bool has_properties = true;
  bool has_name = true;
  int references = 0;
  // The descriptors keep the address of this object, so it must stay where it was made: a copy's
  // descriptors would still point to the original.
  Descriptor object_descriptor{0x1111, this};
  Descriptor properties_descriptor{Processor::kNamedPropertiesInterfaceId, this};
  Descriptor value_descriptor{Processor::kPropertyValueInterfaceId, this};
};

std::u16string Format(const char16_t* pattern, const Variant& argument) {
  return U16(Processor::FormatMessage(pattern, &argument, 1));
}

TEST(ProcessorMessageFormat, DefaultTextOfEachTag) {
  ProcessorTest::ScopedIcuLocale locale("en_US", "UTC");
  // Made after the locale is set, as ICU takes the default one. The default text of a date is thus
  // a short date with a medium time.
  std::unique_ptr<icu::DateFormat> reference(
      icu::DateFormat::createDateTimeInstance(icu::DateFormat::kShort, icu::DateFormat::kMedium));
  icu::UnicodeString date;
  reference->format(86400000.0, date);
  auto* bytes = Processor::BinaryData::Create("xy", 2);
  const Common::Error error(1, 2, "f", "g", 3, 0x99, "boom");
  // A double gets the locale's grouping, "1,234.5", but a 64-bit integer does not, "-12345". The
  // empty variant has its own text, and tags without a text of their own share "<unknown>".
  struct Case {
    const char* what;
    Variant value;
    std::u16string text;
  } cases[] = {
      {"date", Variant::Date(86400000.0), U16(date)},
      {"double", Variant::Double(1234.5), u"1,234.5"},
      {"negative long64", Variant::Long64(-12345), u"-12345"},
      {"text", Variant(u"text"), u"text"},
      {"binary", Variant::Binary(bytes), u"<binary data>"},
      {"identifier", Variant::Identifier("name"), u"name"},
      {"true", Variant::Bool(true), u"true"},
      {"false", Variant::Bool(false), u"false"},
      {"empty", Variant(), u"<void>"},
      {"variant", Variant::Bits(Variant::TVariant, 1), u"<unknown>"},
      {"tag 30", Variant::Bits(30, 1), u"<unknown>"},
      {"error", Variant::FromError(error), U16(Processor::RenderError(error))},
  };
  // Gives back the reference held since Create. The loop below still formats the binary case, so
  // the variant has to hold one of its own.
  bytes->Release();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Format(u"{0}", c.value), c.text);
  }
}

TEST(ProcessorMessageFormat, ObjectsShowTheirName) {
  // The steps below go down the fallbacks: a text name is shown as it is, a name of another type
  // gives Describe's "disk 2" in angle brackets, an object without the property gives nothing, and
  // one without properties, or a null instance, gives "<unknown interface>".
  Named object;
  object.name = Variant(u"Backup disk");
  // Declared after the object and so destroyed before it, while the descriptor it points to still
  // exists.
  const Variant argument = Variant::Interface(&object, &object.object_descriptor);
  EXPECT_EQ(Format(u"[{0}]", argument), u"[Backup disk]");
  object.name = Variant::Long(7);
  EXPECT_EQ(Format(u"[{0}]", argument), u"[<disk 2>]");
  object.has_name = false;
  EXPECT_EQ(Format(u"[{0}]", argument), u"[]");
  object.has_properties = false;
  EXPECT_EQ(Format(u"[{0}]", argument), u"[<unknown interface>]");
  EXPECT_EQ(Format(u"[{0}]", Variant::Interface(nullptr, &object.object_descriptor)), u"[<unknown interface>]");
  // Every reference taken along the way was given back; the variant holds one.
  EXPECT_EQ(object.references, 1);
}

TEST(ProcessorMessageFormat, SubformatsSeeStyleAndExtraField) {
  // Adds nothing to the output and returns its length unchanged, so the engine's result is only
  // the literal text, "x".
  struct Recording final : Processor::SubformatBase {
    Processor::Segments seen;
    int32_t Format(const Variant&, String& output, const Processor::Segments& segments) override {
      seen = segments;
      return output.length();
    }
  };
  Processor::MessageFormatImpl engine;
  auto owned = std::make_unique<Recording>();
  // The engine takes over ownership on the next line, so this plain pointer is kept to look
  // inside, and is good only while the engine lives.
  Recording* recording = owned.get();
  engine.RegisterSubformat(u"a", std::move(owned));
  const Variant argument = Variant::Long(1);
  String output;
  // Commas split the placeholder: the first three parts are argument, type and style, and the rest
  // is joined without its commas, so "c,d,e" becomes "cde". The spaces around the type stay in the
  // segment, yet it still finds the subformat "a".
  engine.Format(output, u"x{0, a ,b,c,d,e}", &argument, 1);
  EXPECT_EQ(U16(output), u"x");
  EXPECT_EQ(U16(recording->seen[Processor::SEGMENT_LITERAL]), u"x");
  EXPECT_EQ(U16(recording->seen[Processor::SEGMENT_ARGUMENT]), u"0");
  EXPECT_EQ(U16(recording->seen[Processor::SEGMENT_TYPE]), u" a ");
  EXPECT_EQ(U16(recording->seen[Processor::SEGMENT_STYLE]), u"b");
  EXPECT_EQ(U16(recording->seen[Processor::SEGMENT_EXTRA]), u"cde");

  // Quotes inside a placeholder stay for the subformat to read.
  engine.Format(output, u"{0,a,\uF800x|y\uF800}", &argument, 1);
  // Both U+F800 marks and the bar between them arrive untouched. The engine does not strip them,
  // so a subformat has to deal with quoting itself.
  EXPECT_EQ(U16(recording->seen[Processor::SEGMENT_STYLE]), u"\uF800x|y\uF800");
}

}  // namespace
