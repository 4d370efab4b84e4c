/*
 * Writes an argument by its type tag alone, ignoring the placeholder's segments. Numbers and dates
 * go through format objects made on first use and reused afterwards; other tags are written
 * directly or as a fixed marker in angle brackets. An interface argument is asked for its property
 * set, then for the "Name" property, then for that property's value, and the references obtained
 * on the way are released when AppendInterface returns.
 */
#include "processor/format/subformat_simple.h"

#include "processor/factories.h"
#include "processor/format/error_format.h"

namespace Processor {

namespace {

constexpr char16_t kUnknown[] = u"<unknown>";

// Releases an interface reference when the scope ends.
struct Held {
  // Owns one reference, so a Held must not be copied: both copies would release it.
  InterfacePointer pointer;
  ~Held() {
    if (pointer.instance != nullptr) pointer.descriptor->Release(pointer.instance);
  }
};

// An object shown by its "Name" property: the name when it is a text, else
// what the object says about itself between angle brackets.
void AppendInterface(const Variant& argument, String& output) {
  void* instance = argument.GetInterfaceInstance();
  InterfaceObject* object = instance != nullptr ? argument.GetInterfaceDescriptor()->GetObject(instance) : nullptr;
  const Held properties{object != nullptr ? object->QueryInterface(kNamedPropertiesInterfaceId)
                                          : InterfacePointer{nullptr, nullptr}};
  if (properties.pointer.instance == nullptr) {
    output.append(u"<unknown interface>");
    return;
  }
  const Held property{static_cast<NamedProperties*>(properties.pointer.instance)->GetProperty("Name")};
  // A missing property, or one whose value cannot be queried below, writes nothing at all, unlike
  // the marker above.
  if (property.pointer.instance == nullptr) return;
  InterfaceObject* holder = property.pointer.descriptor->GetObject(property.pointer.instance);
  const Held value{holder != nullptr ? holder->QueryInterface(kPropertyValueInterfaceId)
                                     : InterfacePointer{nullptr, nullptr}};
  if (value.pointer.instance == nullptr) return;
  const Variant name = static_cast<PropertyValue*>(value.pointer.instance)->GetValue();
  if (name.GetType() == Variant::TString) {
    output.append(name.GetString());
    return;
  }
  // The object cannot be null here, since the property set was obtained from it.
  output.append(u'<').append(icu::UnicodeString(object->Describe().c_str())).append(u'>');
}

}  // namespace

SubformatSimple::SubformatSimple() = default;

SubformatSimple::~SubformatSimple() = default;

int32_t SubformatSimple::Format(const Variant& argument, String& output, const Segments&) {
  switch (argument.GetType()) {
    case Variant::TDate: {
      if (date_ == nullptr) date_ = CreateDateTimeFormat(0);
      String text;
      // A length of 0 counts as failure and becomes the marker.
      if (date_->Format(text, argument.GetDate()) == 0)
        output.append(kUnknown);
      else
        output.append(text);
      break;
    }
    case Variant::TDouble:
    case Variant::TLong:
    case Variant::TULong:
    case Variant::TLong64:
    case Variant::TULong64: {
      if (number_ == nullptr) number_ = CreateNumberFormat(kNumberFormatLocale);
      // NumberFormat::Format replaces its destination, so it gets a temporary; passing the output
      // would wipe the message written so far.
      String text;
      if (number_->Format(text, argument, 0) == 0)
        output.append(kUnknown);
      else
        output.append(text);
      break;
    }
    case Variant::TString:
      output.append(argument.GetString());
      break;
    case Variant::TBinary:
      output.append(u"<binary data>");
      break;
    case Variant::TIdentifier:
      // The default converter of the Unicode library reads the bytes.
      output.append(icu::UnicodeString(argument.GetIdentifier().c_str()));
      break;
    case Variant::TBool:
      output.append(argument.GetBool() ? u"true" : u"false");
      break;
    case Variant::TEmpty:
      output.append(u"<void>");
      break;
    case Variant::TError:
      output.append(RenderError(argument.GetError()));
      break;
    case Variant::TInterface:
      AppendInterface(argument, output);
      break;
    default:
      output.append(kUnknown);
      break;
  }
  // The length includes text that was in the output before the call.
  return output.length();
}

}  // namespace Processor
