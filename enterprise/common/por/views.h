// The Por object model seen through abstract views. A value is a tree of
// units; each unit holds one value of one of 17 kinds and a sorted set of
// traits (named metadata whose values are units again). A composite holds
// named properties, an array holds units in index order. Algorithms read
// units only through these interfaces, so they work on any representation.
//
// Walks hand items to an ItemProcessor one at a time; Process answering
// true stops the walk at once. Walks never copy items: a processor keeps
// what it needs in its own fields.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "core/common/error.h"
#include "core/common/guid.h"
#include "core/common/non_copyable.h"
#include "enterprise/common/por/item_name.h"

namespace Por {

using Blob = std::vector<uint8_t>;

template <typename T>
class ItemProcessor : Common::NonCopyable {
 public:
  virtual ~ItemProcessor() = default;
  // True stops the walk.
  virtual bool Process(T const& item) = 0;
};

namespace View {

class UnitReader;
class Traits;

class Unit : Common::NonCopyable {
 public:
  virtual ~Unit() = default;
  // Calls exactly one Visit of `reader`, the one of the value's kind.
  virtual void Accept(UnitReader& reader) const = 0;
  // Never absent; possibly empty.
  virtual const Traits& GetTraits() const = 0;
};

class Property : Common::NonCopyable {
 public:
  virtual ~Property() = default;
  virtual const ItemName& GetName() const = 0;
  virtual const Unit& GetUnit() const = 0;
};

class Trait : Common::NonCopyable {
 public:
  virtual ~Trait() = default;
  virtual const ItemName& GetName() const = 0;
  virtual const Unit& GetUnit() const = 0;
};

class Traits : Common::NonCopyable {
 public:
  virtual ~Traits() = default;
  // Every trait, in the collection's order.
  virtual void ForEach(ItemProcessor<Trait const>& processor) const = 0;
  // The traits of one name, in the collection's order.
  virtual void ForEachNamed(const ItemName& name, ItemProcessor<Trait const>& processor) const = 0;
};

class NilValue : Common::NonCopyable {
 public:
  virtual ~NilValue() = default;
};

template <typename T>
class ScalarValue : Common::NonCopyable {
 public:
  virtual ~ScalarValue() = default;
  virtual T GetValue() const = 0;
};

// A value kept as a member of the concrete class; GetValue refers to it.
template <typename T>
class ComplexValue : Common::NonCopyable {
 public:
  virtual ~ComplexValue() = default;
  virtual const T& GetValue() const = 0;
};

class ArrayValue : Common::NonCopyable {
 public:
  virtual ~ArrayValue() = default;
  virtual uint32_t GetSize() const = 0;
  // Offers the element at `index` (from 0), or nothing when there is none.
  virtual void ProcessAt(uint32_t index, ItemProcessor<Unit const>& processor) const = 0;
  // Offers the elements in index order.
  virtual void ForEach(ItemProcessor<Unit const>& processor) const = 0;
};

// A composite may hold several properties of one name.
class CompositeValue : Common::NonCopyable {
 public:
  virtual ~CompositeValue() = default;
  virtual void ForEach(ItemProcessor<Property const>& processor) const = 0;
  // The properties of one name; true exactly when the processor stopped
  // the walk.
  virtual bool ForEachNamed(const ItemName& name, ItemProcessor<Property const>& processor) const = 0;
};

}  // namespace View

// Trait collections that can change: Add takes over a trait, Remove
// destroys every trait of a name and tells how many there were.
namespace Modification {
class Traits : public View::Traits {
 public:
  virtual void Add(std::unique_ptr<View::Trait> trait) = 0;
};
}  // namespace Modification

namespace Construction {
class Traits : public Modification::Traits {
 public:
  virtual uint32_t Remove(const ItemName& name) = 0;
};
}  // namespace Construction

// The kinds in index order: the index orders values of different kinds,
// the Visit operations of UnitReader and the kind names of messages.
enum ValueKind : int32_t {
  kNilKind = 0,
  kBooleanKind = 1,
  kByteKind = 2,
  kSByteKind = 3,
  kWordKind = 4,
  kSWordKind = 5,
  kDWordKind = 6,
  kSDWordKind = 7,
  kQWordKind = 8,
  kSQWordKind = 9,
  kDoubleKind = 10,
  kBlobKind = 11,
  kGuidKind = 12,
  kStringKind = 13,
  kErrorKind = 14,
  kArrayKind = 15,
  kCompositeKind = 16,
  kNoKind = 17,  // a unit whose Accept calls no Visit
};

namespace View {

using BooleanValue = ScalarValue<bool>;
using ByteValue = ScalarValue<uint8_t>;
using SByteValue = ScalarValue<int8_t>;
using WordValue = ScalarValue<uint16_t>;
using SWordValue = ScalarValue<int16_t>;
using DWordValue = ScalarValue<uint32_t>;
using SDWordValue = ScalarValue<int32_t>;
using QWordValue = ScalarValue<uint64_t>;
using SQWordValue = ScalarValue<int64_t>;
using DoubleValue = ScalarValue<double>;
using BlobValue = ComplexValue<Blob>;
using GuidValue = ComplexValue<Common::Guid>;
using StringValue = ComplexValue<std::u16string>;
using ErrorValue = ComplexValue<Common::Error>;

class UnitReader : Common::NonCopyable {
 public:
  virtual ~UnitReader() = default;
  virtual void Visit(const NilValue& value) = 0;
  virtual void Visit(const BooleanValue& value) = 0;
  virtual void Visit(const ByteValue& value) = 0;
  virtual void Visit(const SByteValue& value) = 0;
  virtual void Visit(const WordValue& value) = 0;
  virtual void Visit(const SWordValue& value) = 0;
  virtual void Visit(const DWordValue& value) = 0;
  virtual void Visit(const SDWordValue& value) = 0;
  virtual void Visit(const QWordValue& value) = 0;
  virtual void Visit(const SQWordValue& value) = 0;
  virtual void Visit(const DoubleValue& value) = 0;
  virtual void Visit(const BlobValue& value) = 0;
  virtual void Visit(const GuidValue& value) = 0;
  virtual void Visit(const StringValue& value) = 0;
  virtual void Visit(const ErrorValue& value) = 0;
  virtual void Visit(const ArrayValue& value) = 0;
  virtual void Visit(const CompositeValue& value) = 0;
};

// A reader that ignores every kind; readers that care about a few kinds
// derive from it.
class NullVisitor : public UnitReader {
 public:
  void Visit(const NilValue&) override {}
  void Visit(const BooleanValue&) override {}
  void Visit(const ByteValue&) override {}
  void Visit(const SByteValue&) override {}
  void Visit(const WordValue&) override {}
  void Visit(const SWordValue&) override {}
  void Visit(const DWordValue&) override {}
  void Visit(const SDWordValue&) override {}
  void Visit(const QWordValue&) override {}
  void Visit(const SQWordValue&) override {}
  void Visit(const DoubleValue&) override {}
  void Visit(const BlobValue&) override {}
  void Visit(const GuidValue&) override {}
  void Visit(const StringValue&) override {}
  void Visit(const ErrorValue&) override {}
  void Visit(const ArrayValue&) override {}
  void Visit(const CompositeValue&) override {}
};

namespace Detail {

// A reader that hands each view to `handler(view)`, for handlers written
// as one overload (or one template) per view type.
template <typename Handler>
class UnitVisitorAdaptor : public UnitReader {
 public:
  explicit UnitVisitorAdaptor(Handler& handler) : handler_(handler) {}
  void Visit(const NilValue& v) override { handler_(v); }
  void Visit(const BooleanValue& v) override { handler_(v); }
  void Visit(const ByteValue& v) override { handler_(v); }
  void Visit(const SByteValue& v) override { handler_(v); }
  void Visit(const WordValue& v) override { handler_(v); }
  void Visit(const SWordValue& v) override { handler_(v); }
  void Visit(const DWordValue& v) override { handler_(v); }
  void Visit(const SDWordValue& v) override { handler_(v); }
  void Visit(const QWordValue& v) override { handler_(v); }
  void Visit(const SQWordValue& v) override { handler_(v); }
  void Visit(const DoubleValue& v) override { handler_(v); }
  void Visit(const BlobValue& v) override { handler_(v); }
  void Visit(const GuidValue& v) override { handler_(v); }
  void Visit(const StringValue& v) override { handler_(v); }
  void Visit(const ErrorValue& v) override { handler_(v); }
  void Visit(const ArrayValue& v) override { handler_(v); }
  void Visit(const CompositeValue& v) override { handler_(v); }

 private:
  Handler& handler_;
};

}  // namespace Detail

// The kind index of a view type.
template <typename V>
inline constexpr int32_t kKindOf = -1;
template <> inline constexpr int32_t kKindOf<NilValue> = kNilKind;
template <> inline constexpr int32_t kKindOf<BooleanValue> = kBooleanKind;
template <> inline constexpr int32_t kKindOf<ByteValue> = kByteKind;
template <> inline constexpr int32_t kKindOf<SByteValue> = kSByteKind;
template <> inline constexpr int32_t kKindOf<WordValue> = kWordKind;
template <> inline constexpr int32_t kKindOf<SWordValue> = kSWordKind;
template <> inline constexpr int32_t kKindOf<DWordValue> = kDWordKind;
template <> inline constexpr int32_t kKindOf<SDWordValue> = kSDWordKind;
template <> inline constexpr int32_t kKindOf<QWordValue> = kQWordKind;
template <> inline constexpr int32_t kKindOf<SQWordValue> = kSQWordKind;
template <> inline constexpr int32_t kKindOf<DoubleValue> = kDoubleKind;
template <> inline constexpr int32_t kKindOf<BlobValue> = kBlobKind;
template <> inline constexpr int32_t kKindOf<GuidValue> = kGuidKind;
template <> inline constexpr int32_t kKindOf<StringValue> = kStringKind;
template <> inline constexpr int32_t kKindOf<ErrorValue> = kErrorKind;
template <> inline constexpr int32_t kKindOf<ArrayValue> = kArrayKind;
template <> inline constexpr int32_t kKindOf<CompositeValue> = kCompositeKind;

// Whether a view type is one of the scalar kinds (boolean to double).
template <typename V>
inline constexpr bool kIsScalarView = false;
template <typename T>
inline constexpr bool kIsScalarView<ScalarValue<T>> = true;

}  // namespace View
}  // namespace Por
