// Readers that insist on one kind of value, and the error they raise when
// a unit holds another: "POR: There is a mismatch in object internal
// structure. Expected object type is '...', actual object type is '...'."
#pragma once

#include <cstdint>
#include <string>

#include "enterprise/common/por/module_error.h"
#include "enterprise/common/por/views.h"

namespace Por {

// A Common::Error with one traced record (code 0xFA000A) naming both kinds.
Common::Error MakeTypeMismatchError(uint32_t expected, uint32_t actual);

namespace Util {

// "nil" ... "composite" for 0 to 16; any other index in decimal.
std::u16string GetValueTypeName(uint32_t index);

// Throws the type mismatch for any visited kind, as a plain Common::Error.
struct TypeMismatchThrowingVisitor {
  template <typename V>
  void operator()(const V&) const {
    throw MakeTypeMismatchError(static_cast<uint32_t>(expected), static_cast<uint32_t>(View::kKindOf<V>));
  }
  int32_t expected;
};

}  // namespace Util

namespace View {

namespace Detail {
// Keeps the handler alive before the adaptor that refers to it is built.
struct TypeMismatchHandlerHolder {
  Util::TypeMismatchThrowingVisitor handler;
};
}  // namespace Detail

// A reader whose every Visit throws the type mismatch; derived readers
// override the Visit of the kind they accept.
class TypeMismatchThrowingVisitor : private Detail::TypeMismatchHandlerHolder,
                                    public Detail::UnitVisitorAdaptor<Util::TypeMismatchThrowingVisitor> {
 public:
  explicit TypeMismatchThrowingVisitor(int32_t expected)
      : Detail::TypeMismatchHandlerHolder{{expected}}, UnitVisitorAdaptor(handler) {}
};

// Accepts only arrays.
class ArrayVisitor : public TypeMismatchThrowingVisitor {
 public:
  ArrayVisitor() : TypeMismatchThrowingVisitor(kArrayKind) {}
  using TypeMismatchThrowingVisitor::Visit;
};

// Hands an array's elements to a processor.
class ForEachArrayElementVisitor : public ArrayVisitor {
 public:
  explicit ForEachArrayElementVisitor(ItemProcessor<Unit const>& processor) : processor_(processor) {}
  using ArrayVisitor::Visit;
  void Visit(const ArrayValue& array) override { array.ForEach(processor_); }

 private:
  ItemProcessor<Unit const>& processor_;
};

}  // namespace View

// Accepts only composites and finds the first property of a name.
class ConstCompositeReader : public View::TypeMismatchThrowingVisitor {
 public:
  explicit ConstCompositeReader(const ItemName& name) : TypeMismatchThrowingVisitor(kCompositeKind), name_(name) {}
  using TypeMismatchThrowingVisitor::Visit;
  void Visit(const View::CompositeValue& composite) override;
  // Null when the composite has no property of the name.
  const View::Property* Result() const { return result_; }

 private:
  ItemName name_;
  const View::Property* result_ = nullptr;
};

namespace Util {

// What a value getter does with a unit of another kind (`actual`, or
// kNoKind for a unit that visits none).
namespace TypeMismatchHandlers {
// Throws Por::ModuleError with the type mismatch.
template <typename T>
struct Throw {
  void operator()(int32_t actual, const T*&) const {
    throw ModuleError(MakeTypeMismatchError(static_cast<uint32_t>(View::kKindOf<View::ComplexValue<T>>),
                                            static_cast<uint32_t>(actual)));
  }
};
// Reads the caller's fail-safe value instead.
template <typename T>
struct ReturnFailSafeValue {
  explicit ReturnFailSafeValue(const T& value) : fail_safe(&value) {}
  void operator()(int32_t, const T*& result) const { result = fail_safe; }
  const T* fail_safe;
};
}  // namespace TypeMismatchHandlers

namespace Detail {

struct ComplexValueTag {};

template <typename T, typename Tag, typename Handler>
class UnitValueGetter;

// Reads a value kept by a View::ComplexValue<T> (a blob, GUID, string or
// error) by reference; other kinds go to the handler.
template <typename T, typename Handler>
class UnitValueGetter<T, ComplexValueTag, Handler> {
 public:
  explicit UnitValueGetter(Handler handler = Handler()) : handler_(handler) {}
  void operator()(const View::ComplexValue<T>& value) { result_ = &value.GetValue(); }
  template <typename V>
  void operator()(const V&) {
    handler_(View::kKindOf<V>, result_);
  }
  // The value, valid while the unit lives.
  const T& Read(const View::Unit& unit) {
    View::Detail::UnitVisitorAdaptor<UnitValueGetter> reader(*this);
    unit.Accept(reader);
    if (result_ == nullptr) handler_(kNoKind, result_);
    return *result_;
  }

 private:
  Handler handler_;
  const T* result_ = nullptr;
};

}  // namespace Detail

// The string of a unit; another kind throws Por::ModuleError.
inline const std::u16string& GetStringValue(const View::Unit& unit) {
  return Detail::UnitValueGetter<std::u16string, Detail::ComplexValueTag, TypeMismatchHandlers::Throw<std::u16string>>()
      .Read(unit);
}
// The string of a unit, or `fail_safe` for another kind.
inline const std::u16string& GetStringValue(const View::Unit& unit, const std::u16string& fail_safe) {
  using Getter = Detail::UnitValueGetter<std::u16string, Detail::ComplexValueTag,
                                         TypeMismatchHandlers::ReturnFailSafeValue<std::u16string>>;
  return Getter(TypeMismatchHandlers::ReturnFailSafeValue<std::u16string>(fail_safe)).Read(unit);
}

}  // namespace Util
}  // namespace Por
