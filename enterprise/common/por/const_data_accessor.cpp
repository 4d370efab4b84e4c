/*
 * Looks up named elements below a unit and puts off the failure until the value is needed.
 * GetElement goes through Util::FindElement, whose visitor asks a composite for a property and
 * scans an array for an entry with the right key. A miss becomes an accessor with a null unit and
 * the name sought; later lookups pass that name along, and GetUnit finally throws it through
 * EnsureUnitIsValid. Units are pointed to, not copied, so the viewed data must outlive the
 * accessors.
 */
#include "enterprise/common/por/const_data_accessor.h"

#include <cstring>
#include <string>

#include "core/common/message_catalog.h"
#include "core/common/utf8_codec.h"
#include "enterprise/common/por/module_error.h"
#include "enterprise/common/por/types_mismatch.h"
#include "enterprise/common/strings/placeholders.h"

namespace Por {
namespace {

constexpr Common::ErrorModule kModule{0xA4727478, 0x88EECDE4 - 94, "enterprise/common/por/const_data_accessor"};
constexpr Common::MessageId kElementNotFoundMessage = 1087;

class ConstPropertyResolver final : public ItemProcessor<View::Property const> {
 public:
  // Answering true ends the walk, so the first property of the name wins.
  bool Process(const View::Property& property) override {
    found = &property;
    return true;
  }
  const View::Property* found = nullptr;
};

// Keeps the value of the first "second" of a matching entry.
class ResultObserver final : public ItemProcessor<View::Property const> {
 public:
  bool Process(const View::Property& property) override {
    found = &property.GetUnit();
    return true;
  }
  const View::Unit* found = nullptr;
};

// Tells whether one "first" of an entry reads, as a string, as the key.
class KeyMatcher final : public ItemProcessor<View::Property const> {
 public:
  explicit KeyMatcher(const char* key) : key_(key) {}
  bool Process(const View::Property& property) override {
    static const std::u16string kNoKey;
    std::string utf8;
    // The key is UTF-8 while string values are UTF-16, so the value is converted before the byte
    // comparison, which is exact and case-sensitive.
    Common::Utf16ToUtf8(Util::GetStringValue(property.GetUnit(), kNoKey).c_str(), -1, utf8);
    matched = std::strcmp(utf8.c_str(), key_) == 0;
    // False lets the walk go on to a further "first" of the same entry, should it have one.
    return matched;
  }
  bool matched = false;

 private:
  const char* key_;
};

// One array entry: a composite whose "first" is the key; other kinds are
// passed over.
class KeyValueAccessor final : public View::NullVisitor {
 public:
  explicit KeyValueAccessor(const ItemName& name) : name_(name) {}
  using NullVisitor::Visit;
  void Visit(const View::CompositeValue& entry) override {
    KeyMatcher key(name_.Text());
    entry.ForEachNamed("first", key);
    if (!key.matched) return;
    // Set before "second" is looked for, so that an entry with the right key but no value still
    // counts as the match, with a null result.
    matched = true;
    ResultObserver value;
    entry.ForEachNamed("second", value);
    result = value.found;
  }
  bool matched = false;
  const View::Unit* result = nullptr;

 private:
  const ItemName& name_;
};

// Ends the walk at the first entry whose key matches, found value or not.
class ArrayItemsProcessor final : public ItemProcessor<View::Unit const> {
 public:
  explicit ArrayItemsProcessor(const ItemName& name) : name_(name) {}
  bool Process(const View::Unit& element) override {
    KeyValueAccessor accessor(name_);
    element.Accept(accessor);
    result = accessor.result;
    // With two entries of key "a", the first decides even when it has no "second"; the later one
    // is not consulted.
    return accessor.matched;
  }
  const View::Unit* result = nullptr;

 private:
  const ItemName& name_;
};

// Units that are neither composite nor array leave the result null, which callers read as not
// found.
class MapElementFinder final : public View::NullVisitor {
 public:
  explicit MapElementFinder(const ItemName& name) : name_(name) {}
  using NullVisitor::Visit;
  void Visit(const View::CompositeValue& composite) override {
    const View::Property* property = Util::FindProperty(composite, name_);
    result = property != nullptr ? &property->GetUnit() : nullptr;
  }
  void Visit(const View::ArrayValue& array) override {
    ArrayItemsProcessor entries(name_);
    array.ForEach(entries);
    result = entries.result;
  }
  const View::Unit* result = nullptr;

 private:
  const ItemName& name_;
};

}  // namespace

ConstDataAccessor ConstDataAccessor::GetElement(const ItemName& name) const {
  // Passes on the earlier name, not the new one: if "a" is missing,
  // GetElement("a").GetElement("b") reports "a".
  if (unit_ == nullptr) return ConstDataAccessor(nullptr, nullptr, name_);
  // The owner travels with the element, because the element pointer leads into data that the owner
  // may be keeping alive.
  if (const View::Unit* element = Util::FindElement(unit_, name)) return ConstDataAccessor(owner_, element, ItemName());
  return ConstDataAccessor(nullptr, nullptr, name);
}

const View::Unit& ConstDataAccessor::GetUnit() const {
  EnsureUnitIsValid(*this);
  return *unit_;
}

void EnsureUnitIsValid(const ConstDataAccessor& accessor) {
  if (accessor.HasUnit()) return;
  std::u16string name;
  Common::Utf8ToUtf16(accessor.MissingName().Text(), -1, name);
  const std::u16string text =
      Common::SubstitutePlaceholders(Common::GetMessageTextW(kElementNotFoundMessage), {name});
  // Wrapped as ModuleError so that callers can catch it by type.
  throw ModuleError(Common::Error(kModule.Site("EnsureUnitIsValid", 94), kPorElementNotFound, text.c_str()));
}

namespace Util {

const View::Unit* FindElement(const View::Unit* unit, const ItemName& name) {
  if (unit == nullptr) return nullptr;
  MapElementFinder finder(name);
  unit->Accept(finder);
  return finder.result;
}

const View::Property* FindProperty(const View::CompositeValue& composite, const ItemName& name) {
  ConstPropertyResolver resolver;
  composite.ForEachNamed(name, resolver);
  return resolver.found;
}

}  // namespace Util
}  // namespace Por
