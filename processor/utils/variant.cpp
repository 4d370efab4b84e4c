/*
 * Builds, copies, releases and converts tagged values whose payload may be owned. The factories
 * fill the payload first and set the tag last, and the tag alone decides what CopyFrom duplicates
 * and what Clear gives back. Copying goes through CopyFrom, which builds a full duplicate and
 * moves it in, so move assignment drops the old payload. Typed reads demand the exact tag, while
 * AsString and AsDouble convert and may ask a value provider behind an interface. Text payloads
 * come from a shared pool and return to it.
 */
#include "processor/utils/variant.h"

#include <cstring>
#include <new>
#include <utility>

#include "enterprise/common/strings/base64.h"
#include "processor/factories.h"
#include "processor/format/date_format.h"
#include "processor/singleton.h"

namespace Processor {

namespace {

using Pool = SingletonRef<Variant::Allocator>;

// The pool reference is a temporary that lasts for this call, while the string stays with the
// variant until Clear hands it back through FreeString.
String* PooledString(const icu::UnicodeString& text) { return Pool()->AllocString(text); }

std::string* PooledIdentifier(const char* bytes, size_t length) {
  return Pool()->AllocIdentifier(bytes, length);
}

// Releases a provider's reference when the scope ends.
struct ProviderRef {
  // May be null, since QueryValueProvider returns null when it finds none. Its reference belongs
  // to the caller, and this holder gives it back even when ProvideValue or a type check throws.
  ValueProvider* provider;
  ~ProviderRef() {
    if (provider != nullptr) provider->Release();
  }
};

}  // namespace

BinaryData* BinaryData::Create(const void* bytes, uint32_t size) {
  // Size 0 still gets an array of one byte, and the copy is then skipped, so `bytes` may be null
  // for an empty buffer.
  auto* copy = new uint8_t[size == 0 ? 1 : size];
  if (size != 0) std::memcpy(copy, bytes, size);
  // Until the object exists nothing owns the array, so a throwing allocation has to free it here.
  try {
    return new BinaryData(copy, size);
  } catch (...) {
    delete[] copy;
    throw;
  }
}

BinaryData::~BinaryData() { delete[] bytes_; }

Variant::Variant(const char16_t* text) : tag_(TString) {
  payload_.ulong64 = 0;
  payload_.string = PooledString(icu::UnicodeString(text));
}

Variant::Variant(const Variant& other) : tag_(TEmpty) {
  // Starts as TEmpty because CopyFrom ends in a move assignment, which clears this object first
  // and must find a valid tag.
  payload_.ulong64 = 0;
  CopyFrom(other);
}

Variant& Variant::operator=(const Variant& other) {
  if (this != &other) CopyFrom(other);
  return *this;
}

Variant::Variant(Variant&& other) noexcept : payload_(other.payload_), tag_(other.tag_) {
  other.tag_ = TEmpty;
  other.payload_.ulong64 = 0;
}

Variant& Variant::operator=(Variant&& other) noexcept {
  // Without this test a self-move would clear the payload and then take over the emptied remains.
  if (this != &other) {
    Clear();
    payload_ = other.payload_;
    tag_ = other.tag_;
    other.tag_ = TEmpty;
    other.payload_.ulong64 = 0;
  }
  return *this;
}

// Adds no reference and copies no text. With an owning tag such as TString, Clear would later
// treat the bits as a pointer it owns.
Variant Variant::Bits(int32_t tag, uint64_t bits) {
  Variant v;
  v.payload_.ulong64 = bits;
  v.tag_ = tag;
  return v;
}

Variant Variant::Date(double milliseconds) {
  Variant v;
  v.payload_.number = milliseconds;
  v.tag_ = TDate;
  return v;
}

Variant Variant::Double(double value) {
  Variant v;
  v.payload_.number = value;
  v.tag_ = TDouble;
  return v;
}

Variant Variant::Long(int32_t value) {
  Variant v;
  v.payload_.long32 = value;
  v.tag_ = TLong;
  return v;
}

Variant Variant::ULong(uint32_t value) {
  Variant v;
  v.payload_.ulong32 = value;
  v.tag_ = TULong;
  return v;
}

Variant Variant::Long64(int64_t value) { return Bits(TLong64, static_cast<uint64_t>(value)); }

Variant Variant::ULong64(uint64_t value) { return Bits(TULong64, value); }

Variant Variant::Bool(bool value) {
  Variant v;
  v.payload_.boolean = value ? 1 : 0;
  v.tag_ = TBool;
  return v;
}

Variant Variant::FromString(const icu::UnicodeString& text) {
  Variant v;
  v.payload_.string = PooledString(text);
  v.tag_ = TString;
  return v;
}

Variant Variant::Identifier(const char* bytes, size_t length) {
  Variant v;
  v.payload_.identifier = PooledIdentifier(bytes, length);
  v.tag_ = TIdentifier;
  return v;
}

Variant Variant::Identifier(const char* text) { return Identifier(text, text ? std::strlen(text) : 0); }

Variant Variant::Binary(BinaryData* data) {
  Variant v;
  // The caller keeps its own reference. A buffer fresh from Create has one, this makes two, and
  // after the caller's Release the variant holds the last.
  if (data != nullptr) data->AddRef();
  v.payload_.binary = data;
  v.tag_ = TBinary;
  return v;
}

Variant Variant::FromError(const Common::Error& error) {
  Variant v;
  // Record() gives a const pointer, yet counting a reference changes the record, hence the cast. A
  // success has no record and becomes a TError with a null payload.
  auto* record = const_cast<Common::ErrorRecord*>(error.Record());
  if (record != nullptr) Common::AddErrorRecordRef(record);
  v.payload_.error = record;
  v.tag_ = TError;
  return v;
}

Variant Variant::Interface(void* instance, const InterfaceDescriptor* descriptor) {
  Variant v;
  if (instance != nullptr) descriptor->AddRef(instance);
  v.payload_.iface.instance = instance;
  v.payload_.iface.descriptor = descriptor;
  v.tag_ = TInterface;
  return v;
}

void Variant::CopyFrom(const Variant& source) {
  if (this == &source) return;
  // The duplicate is built apart and moved in at the end, so this variant keeps its old value if
  // an allocation throws. The duplicate stays TEmpty until its payload is complete.
  Variant copy;
  switch (source.tag_) {
    case TString:
      copy.payload_.string = PooledString(*source.payload_.string);
      break;
    case TIdentifier:
      copy.payload_.identifier =
          PooledIdentifier(source.payload_.identifier->data(), source.payload_.identifier->size());
      break;
    case TInterface:
      if (source.payload_.iface.instance != nullptr)
        source.payload_.iface.descriptor->AddRef(source.payload_.iface.instance);
      copy.payload_ = source.payload_;
      break;
    case TBinary:
      if (source.payload_.binary != nullptr) source.payload_.binary->AddRef();
      copy.payload_ = source.payload_;
      break;
    case TError:
      if (source.payload_.error != nullptr) Common::AddErrorRecordRef(source.payload_.error);
      copy.payload_ = source.payload_;
      break;
    default:
      copy.payload_ = source.payload_;
      break;
  }
  copy.tag_ = source.tag_;
  *this = std::move(copy);
}

void Variant::Clear() {
  switch (tag_) {
    case TString:
      Pool()->FreeString(payload_.string);
      break;
    case TIdentifier:
      Pool()->FreeIdentifier(payload_.identifier);
      break;
    case TInterface:
      if (payload_.iface.instance != nullptr) payload_.iface.descriptor->Release(payload_.iface.instance);
      break;
    case TBinary:
      if (payload_.binary != nullptr) payload_.binary->Release();
      break;
    case TError:
      Common::ReleaseErrorChain(payload_.error);
      break;
    default:
      break;
  }
  tag_ = TEmpty;
  payload_.ulong64 = 0;
}

// No conversion takes place: a TLong of 5 fails GetDouble, while AsDouble returns 5.
void Variant::CheckType(int32_t requested) const {
  if (tag_ != requested) throw Error(FormatGetValueError(*this, requested));
}

double Variant::GetDate() const {
  CheckType(TDate);
  return payload_.number;
}

double Variant::GetDouble() const {
  CheckType(TDouble);
  return payload_.number;
}

int32_t Variant::GetLong() const {
  CheckType(TLong);
  return payload_.long32;
}

uint32_t Variant::GetULong() const {
  CheckType(TULong);
  return payload_.ulong32;
}

int64_t Variant::GetLong64() const {
  CheckType(TLong64);
  return payload_.long64;
}

uint64_t Variant::GetULong64() const {
  CheckType(TULong64);
  return payload_.ulong64;
}

bool Variant::GetBool() const {
  CheckType(TBool);
  return payload_.boolean != 0;
}

const String& Variant::GetString() const {
  CheckType(TString);
  return *payload_.string;
}

const std::string& Variant::GetIdentifier() const {
  CheckType(TIdentifier);
  return *payload_.identifier;
}

const BinaryData* Variant::GetBinary() const {
  CheckType(TBinary);
  return payload_.binary;
}

const Common::ErrorRecord* Variant::GetError() const {
  CheckType(TError);
  return payload_.error;
}

void* Variant::GetInterfaceInstance() const {
  CheckType(TInterface);
  return payload_.iface.instance;
}

const InterfaceDescriptor* Variant::GetInterfaceDescriptor() const {
  CheckType(TInterface);
  return payload_.iface.descriptor;
}

// A plain TLong64 goes to FormatPlainInteger, other plain numbers to the decimal formatter, and
// the rest to the locale formatter. Dates and booleans ignore `plain`.
String Variant::NumberToString(bool plain) const {
  String result;
  if (tag_ == TDate) {
    const double date = GetDate();
    // A date of exactly 0, the start of 1970, is shown as an empty text.
    if (date == 0) return result;
    CreateDateTimeFormat(0)->Format(result, date);
    return result;
  }
  if (tag_ == TBool) {
    result.setTo(GetBool() ? u"true" : u"false", -1);
    return result;
  }
  SingletonRef<FormatersHolder> formatters;
  if (plain && tag_ == TLong64)
    FormatPlainInteger(result, *this, 0);
  else
    (plain ? formatters->Decimal() : formatters->Locale()).Format(result, *this, 0);
  return result;
}

// 64-bit integers are written plain, the smaller ones and doubles in locale form. TError, TVariant
// and unknown tags leave the switch and end in the conversion error.
String Variant::AsString() const {
  switch (tag_) {
    case TDate:
    case TDouble:
    case TLong:
    case TULong:
    case TBool:
      return NumberToString(false);
    case TLong64:
    case TULong64:
      return NumberToString(true);
    case TString:
      return *payload_.string;
    case TIdentifier:
      return StringFromLatin1(payload_.identifier->c_str());
    case TEmpty:
      return String();
    case TBinary: {
      String result;
      const BinaryData* data = payload_.binary;
      if (data == nullptr || data->Size() == 0) return result;
      // Each started group of three bytes takes four characters: 4 bytes give (4 + 2) / 3 * 4 = 8.
      const auto capacity = static_cast<int32_t>((static_cast<uint64_t>(data->Size()) + 2) / 3 * 4);
      char16_t* buffer = result.getBuffer(capacity);
      if (buffer == nullptr) throw std::bad_alloc();
      const char16_t* end = Common::Base64EncodeWide(data->Bytes(), data->Bytes() + data->Size(),
                                                     Common::kBase64Alphabet, true, buffer);
      // ICU keeps the string unusable until its buffer is released with the real length.
      result.releaseBuffer(static_cast<int32_t>(end - buffer));
      return result;
    }
    case TInterface: {
      ProviderRef provider{QueryValueProvider()};
      if (provider.provider == nullptr) break;
      // `value` is declared after `provider` and so destroyed before it, and the text is copied
      // out before either goes.
      const Variant value = provider.provider->ProvideValue(TString);
      value.CheckType(TString);
      return value.GetString();
    }
    default:
      break;
  }
  throw Error(FormatConversionError(*this, TString));
}

double Variant::AsDouble() const {
  switch (tag_) {
    case TDate:
    case TDouble:
      return payload_.number;
    case TLong:
      return payload_.long32;
    case TULong:
      return payload_.ulong32;
    case TLong64:
      return static_cast<double>(payload_.long64);
    case TULong64:
      return static_cast<double>(payload_.ulong64);
    case TString:
      return StringToDouble(*payload_.string);
    case TIdentifier:
      return StringToDouble(StringFromLatin1(payload_.identifier->c_str()));
    case TBool:
      return payload_.boolean != 0 ? 1 : 0;
    case TInterface: {
      ProviderRef provider{QueryValueProvider()};
      if (provider.provider == nullptr) break;
      const Variant value = provider.provider->ProvideValue(TDouble);
      value.CheckType(TDouble);
      return value.GetDouble();
    }
    default:
      break;
  }
  throw Error(FormatConversionError(*this, TDouble));
}

ValueProvider* Variant::QueryValueProvider() const {
  // This call also checks the tag, so a variant of another kind throws here and the iface member
  // read next is the active one.
  void* instance = GetInterfaceInstance();
  const InterfaceDescriptor* descriptor = payload_.iface.descriptor;
  if (instance == nullptr) return nullptr;
  if (descriptor->GetInterfaceId() == kValueProviderInterfaceId) {
    auto* provider = static_cast<ValueProvider*>(instance);
    provider->AddRef();
    return provider;
  }
  InterfaceObject* object = descriptor->GetObject(instance);
  if (object == nullptr) return nullptr;
  const InterfacePointer found = object->QueryInterface(kValueProviderInterfaceId);
  if (found.instance == nullptr) return nullptr;
  if (found.descriptor->GetInterfaceId() == kValueProviderInterfaceId)
    return static_cast<ValueProvider*>(found.instance);
  const InterfacePointer cast = found.descriptor->CastInterface(found.instance, kValueProviderInterfaceId);
  // The cast result has a reference of its own, so the one from QueryInterface is dropped, even
  // when the cast gives null.
  found.descriptor->Release(found.instance);
  return static_cast<ValueProvider*>(cast.instance);
}

}  // namespace Processor
