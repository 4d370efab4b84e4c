#include "processor/format/subformat_simple.h"

#include "processor/factories.h"

namespace Processor {

namespace {

constexpr char16_t kUnknown[] = u"<unknown>";

}  // namespace

SubformatSimple::SubformatSimple() = default;

SubformatSimple::~SubformatSimple() = default;

int32_t SubformatSimple::Format(const Variant& argument, String& output, const Segments&) {
  switch (argument.GetType()) {
    case Variant::TDate: {
      if (date_ == nullptr) date_ = CreateDateTimeFormat(0);
      String text;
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
    default:
      output.append(kUnknown);
      break;
  }
  return output.length();
}

}  // namespace Processor
