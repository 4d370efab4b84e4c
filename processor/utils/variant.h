// Processor::Variant: the tagged value in which every argument of a message
// travels to the formatters: a 64-bit payload (two words on 32-bit builds)
// and a tag. Copies follow the tag's copy rule (a pooled copy of a text, a
// new reference on a buffer, an error or an interface); Clear releases the
// payload and leaves an empty variant, and a variant clears itself when it
// goes out of scope.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/common/error.h"
#include "processor/ref/ref.h"
#include "processor/string.h"

namespace Processor {

class InterfaceDescriptor;
class ValueProvider;

// A reference-counted byte buffer (the payload of TBinary).
class BinaryData : public RefObject {
 public:
  // A new buffer holding a copy of the bytes, with one reference.
  static BinaryData* Create(const void* bytes, uint32_t size);
  ~BinaryData() override;
  uint32_t Size() const { return size_; }
  const uint8_t* Bytes() const { return bytes_; }

 private:
  BinaryData(uint8_t* bytes, uint32_t size) : size_(size), bytes_(bytes) {}
  uint32_t size_;
  uint8_t* bytes_;
};

class Variant {
 public:
  // The tags; their names are the table "Type" (string_enum.h).
  enum Type : int32_t {
    TDate = 0,
    TDouble = 1,
    TLong = 2,
    TULong = 3,
    TString = 4,
    TLong64 = 5,
    TULong64 = 6,
    TInterface = 7,
    TBinary = 8,
    TIdentifier = 9,
    TBool = 10,
    TVariant = 11,
    TError = 12,
    TEmpty = 13,
  };

  class Allocator;
  // A failed typed read or conversion; thrown by value.
  class Error : public Common::Error {
   public:
    explicit Error(const Common::Error& error) : Common::Error(error) {}
  };

  union Payload {
    uint32_t words[2];  // words[0] is the low word
    double number;      // TDate (milliseconds since 1970 UTC), TDouble
    int32_t long32;
    uint32_t ulong32;
    int64_t long64;
    uint64_t ulong64;
    String* string;
    std::string* identifier;
    BinaryData* binary;
    Common::ErrorRecord* error;
    uint8_t boolean;
    struct {
      void* instance;
      const InterfaceDescriptor* descriptor;
    } iface;
  };

  // TEmpty.
  Variant() : tag_(TEmpty) { payload_.ulong64 = 0; }
  // TString holding a pooled copy of the NUL-terminated text.
  explicit Variant(const char16_t* text);
  Variant(const Variant& other);
  Variant& operator=(const Variant& other);
  // Moves leave the source as a TEmpty that owns nothing.
  Variant(Variant&& other) noexcept;
  Variant& operator=(Variant&& other) noexcept;
  ~Variant() { Clear(); }

  static Variant Date(double milliseconds);
  static Variant Double(double value);
  static Variant Long(int32_t value);
  static Variant ULong(uint32_t value);
  static Variant Long64(int64_t value);
  static Variant ULong64(uint64_t value);
  static Variant Bool(bool value);
  static Variant Empty() { return Variant(); }
  static Variant FromString(const icu::UnicodeString& text);
  // TIdentifier: a pooled copy of `length` bytes.
  static Variant Identifier(const char* bytes, size_t length);
  static Variant Identifier(const char* text);
  // TBinary: adds a reference to `data`.
  static Variant Binary(BinaryData* data);
  // TError: adds a reference to the error's first record (success: null).
  static Variant FromError(const Common::Error& error);
  // TInterface: the descriptor's add-reference on a non-null instance.
  static Variant Interface(void* instance, const InterfaceDescriptor* descriptor);
  // Any tag with a payload taken as bits (for tags without a payload of
  // their own, such as TVariant, and tags outside the table).
  static Variant Bits(int32_t tag, uint64_t bits);

  // Replaces this value with a copy of `source` (after clearing it).
  void CopyFrom(const Variant& source);
  // Releases the payload by the tag's clear rule; the variant is TEmpty
  // afterwards.
  void Clear();

  int32_t GetType() const { return tag_; }
  // Returns when the tag is `requested`; else throws Variant::Error.
  void CheckType(int32_t requested) const;

  // Typed reads, each through CheckType.
  double GetDate() const;
  double GetDouble() const;
  int32_t GetLong() const;
  uint32_t GetULong() const;
  int64_t GetLong64() const;
  uint64_t GetULong64() const;
  bool GetBool() const;
  const String& GetString() const;
  const std::string& GetIdentifier() const;
  const BinaryData* GetBinary() const;
  const Common::ErrorRecord* GetError() const;
  void* GetInterfaceInstance() const;
  const InterfaceDescriptor* GetInterfaceDescriptor() const;

  const Payload& GetPayload() const { return payload_; }

  String AsString() const;
  double AsDouble() const;
  String NumberToString(bool plain) const;
  // The value provider behind a TInterface variant, with a reference for
  // the caller; null when there is none.
  ValueProvider* QueryValueProvider() const;

 private:
  Payload payload_;
  int32_t tag_;
};

// Interface references carried by TInterface variants.
struct InterfacePointer {
  void* instance;
  const InterfaceDescriptor* descriptor;
};

inline constexpr uint32_t kValueProviderInterfaceId = 0x28C08C89;
// The interfaces through which a message shows an object by its name.
inline constexpr uint32_t kNamedPropertiesInterfaceId = 0x1CF3BDE6;
inline constexpr uint32_t kPropertyValueInterfaceId = 0x1B0849E6;

// What a TInterface variant knows of an instance's object.
class InterfaceObject {
 public:
  // The object's interface `id`, with a reference; a null instance when it
  // has none.
  virtual InterfacePointer QueryInterface(uint32_t id) = 0;
  // A few words about the object, for texts that show it.
  virtual std::string Describe() { return std::string(); }

 protected:
  ~InterfaceObject() = default;
};

// The instance of kNamedPropertiesInterfaceId: an object's properties.
class NamedProperties {
 public:
  // The property (an interface reference with a reference of its own), or
  // a null instance when the object has no such property.
  virtual InterfacePointer GetProperty(const char* name) = 0;

 protected:
  ~NamedProperties() = default;
};

// The instance of kPropertyValueInterfaceId: a property's value.
class PropertyValue {
 public:
  virtual Variant GetValue() = 0;

 protected:
  ~PropertyValue() = default;
};

class InterfaceDescriptor {
 public:
  virtual ~InterfaceDescriptor() = default;
  virtual uint32_t GetInterfaceId() const = 0;
  // `instance` seen as interface `id`, with a reference of its own.
  virtual InterfacePointer CastInterface(void* instance, uint32_t id) const = 0;
  virtual InterfaceObject* GetObject(void* instance) const = 0;
  virtual void AddRef(void* instance) const = 0;
  virtual void Release(void* instance) const = 0;
};

// An object that supplies its value as a variant of a requested tag.
class ValueProvider : public virtual RefObject {
 public:
  virtual Variant ProvideValue(int32_t tag) = 0;
};

// The pool that recycles the payloads of TString and TIdentifier variants;
// a process-wide singleton (see singleton.h).
class Variant::Allocator : public RefObject, public ProtectedObject {
 public:
  static constexpr uint32_t kPoolSize = 10;

  Allocator();
  ~Allocator() override;

  String* AllocString(const icu::UnicodeString& text);
  void FreeString(String* string);
  std::string* AllocIdentifier(const char* bytes, size_t length);
  void FreeIdentifier(std::string* identifier);

  uint32_t StringCount() const { return string_count_.load(); }
  uint32_t IdentifierCount() const { return identifier_count_.load(); }

 private:
  std::atomic<uint32_t> string_count_{0};
  std::atomic<uint32_t> identifier_count_{0};
  String* strings_[kPoolSize] = {};
  std::string* identifiers_[kPoolSize] = {};
};

// The record kind of Variant::Error records that name an enumeration value:
// 8-bit parameters "ErrorValue" (slot 0) and "EnumTypeName" (slot 1).
extern const Common::ErrorRecordOps kVariantErrorOps;

// The errors of failed typed reads and conversions.
Common::Error FormatGetValueError(const Variant& value, int32_t requested);
Common::Error FormatConversionError(const Variant& value, int32_t target);

// Reads a number: plain digits (decimal, or hexadecimal after "0x") or a
// size with a unit; false when the text is empty, does not start with a
// digit once trimmed, or holds more than the number.
bool ParseNumber(const icu::UnicodeString& text, double& value);
// ParseNumber, or the conversion error of the text to TDouble.
double StringToDouble(const icu::UnicodeString& text);

// Formats `pattern` with the arguments through a fresh message format.
String FormatMessage(const icu::UnicodeString& pattern, const Variant* arguments, int32_t count);
// The same with one argument (a private copy of it).
String FormatVariantMessage(const icu::UnicodeString& pattern, const Variant& argument);

// The first record's own text, or for a record without one the catalogue
// text of its code; empty otherwise.
String GetErrorMessageText(const Common::Error& error);

}  // namespace Processor
