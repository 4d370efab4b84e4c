// The errors of variant reads and conversions, and the record kind that
// names an enumeration value.
#include <cstring>

#include "core/common/message_catalog.h"
#include "processor/string_enum.h"
#include "processor/utils/variant.h"

namespace Processor {

namespace {

// Catalogue ids. The argument order in the two functions at the end has to fit the texts behind
// them.
constexpr Common::MessageId kConversionMessage = 2133;
constexpr Common::MessageId kGetValueMessage = 2135;
constexpr Common::ErrorCode kConversionCode = 0xF0001;
constexpr Common::ErrorCode kGetValueCode = 0xF0002;
constexpr Common::ErrorSite kConversionSite{0x2A7A70F8, 0x511E870E, "processor/utils/variant",
                                            "FormatConversionError", 39};
constexpr Common::ErrorSite kGetValueSite{0x2A7A70FF, 0x511E870E, "processor/utils/variant",
                                          "FormatGetValueError", 46};

// Any other name, null included, goes on to the module parameter lookup, which is where "$module"
// ends up.
const char* VariantErrorAnsi(const Common::ErrorRecord* record, const char* name) {
  if (name != nullptr) {
    if (std::strcmp(name, "ErrorValue") == 0)
      return static_cast<const char*>(record->Resolve(record->Slots()[0]));
    if (std::strcmp(name, "EnumTypeName") == 0)
      return static_cast<const char*>(record->Resolve(record->Slots()[1]));
  }
  return Common::ErrorRecordModuleParam(name);
}

std::string VariantErrorNames(const Common::ErrorRecord*) { return "ErrorValue,EnumTypeName,$module"; }

// Identifier copies the bytes into the pool, so the temporary string may die with this statement.
Variant TypeName(int32_t tag) { return Variant::Identifier(ToString(GetTypeEnumTable(), tag).c_str()); }

// A record of the plain wide-text kind holding the formatted catalogue text.
Common::Error MakeError(const Common::ErrorSite& site, Common::ErrorCode code, Common::MessageId message,
                        const Variant* arguments, int32_t count) {
  const String text = FormatMessage(String(Common::GetMessageTextW(message)), arguments, count);
  // A named local keeps the characters alive while the error is constructed from the bare pointer.
  const std::u16string copy = text.ToU16String();
  return Common::Error(site, code, copy.c_str());
}

}  // namespace

// The entries are positional. The 8-bit lookup and the name list are this kind's own functions;
// the others come from ErrorOps.
const Common::ErrorRecordOps kVariantErrorOps = {
    Common::ErrorOps::Destroy,  Common::ErrorOps::Clone, Common::ErrorOps::WideText,
    Common::ErrorOps::NoNumber, VariantErrorAnsi,        Common::ErrorOps::NoWide,
    VariantErrorNames};

// The order is requested tag, actual tag, value: GetDouble on a TLong of 5 passes the names of
// TDouble and TLong, then 5.
Common::Error FormatGetValueError(const Variant& value, int32_t requested) {
  const Variant arguments[] = {TypeName(requested), TypeName(value.GetType()), Variant(value)};
  return MakeError(kGetValueSite, kGetValueCode, kGetValueMessage, arguments, 3);
}

// Here the order is actual tag, value, target: AsDouble on an empty variant passes the name of
// TEmpty, the empty value and the name of TDouble.
Common::Error FormatConversionError(const Variant& value, int32_t target) {
  const Variant arguments[] = {TypeName(value.GetType()), Variant(value), TypeName(target)};
  return MakeError(kConversionSite, kConversionCode, kConversionMessage, arguments, 3);
}

}  // namespace Processor
