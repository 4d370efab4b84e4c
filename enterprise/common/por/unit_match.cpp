/*
 * Decides whether a source unit satisfies a pattern by running the pattern's traits as operators
 * from a table, then descending into composite properties. UnitMatch is the centre:
 * GetPatternByName yields the handler for a trait, Not and Or call UnitMatch again on their
 * operands, and the property matchers call it for pairs of properties, so patterns nest. The
 * visitor and processor classes borrow the units they are given and leave their answer in a
 * `result` or `matched` member, read once the walk ends.
 */
#include "enterprise/common/por/unit_match.h"

#include <string>

#include "core/common/message_catalog.h"
#include "enterprise/common/por/array_access.h"
#include "enterprise/common/por/const_data_accessor.h"
#include "enterprise/common/por/module_error.h"
#include "enterprise/common/por/types_mismatch.h"
#include "enterprise/common/por/unit_compare.h"
#include "enterprise/common/por/unit_util.h"
#include "enterprise/common/strings/placeholders.h"
#include "enterprise/common/strings/wildcard.h"

namespace Por {
namespace {

constexpr Common::ErrorModule kModule{0x7579DF73, 0xE32DA0C3, "enterprise/common/por/unit_match"};
constexpr Common::MessageId kRangeMessage = 1083;
constexpr Common::MessageId kStructureMessage = 1084;
constexpr Common::MessageId kUnknownPatternMessage = 1085;

[[noreturn]] void Raise(const char* function, uint32_t line, Common::MessageId message) {
  throw ModuleError(Common::Error(kModule.Site(function, line), kPorPatternError, Common::GetMessageTextW(message)));
}

bool IsString(const View::Unit& unit) { return Util::GetValueTypeIndex(unit) == kStringKind; }
bool IsArray(const View::Unit& unit) { return Util::GetValueTypeIndex(unit) == kArrayKind; }

// The reference points at the string held by the unit and is valid while that unit lives. Callers
// test IsString first, because another kind throws ModuleError.
const std::u16string& StringOf(const View::Unit& unit) {
  return Util::GetStringValue(ConstDataAccessor(unit).GetUnit());
}

bool Always(const View::Unit&, const View::Unit&) { return true; }
bool EqualValue(const View::Unit& source, const View::Unit& operand) { return Util::UnitValuesEqual(source, operand); }
// The kind test comes first because CompareUnits would order different kinds by index, making a
// string greater than nil. With equal values the trait sets decide.
bool Greater(const View::Unit& source, const View::Unit& operand) {
  return Util::SameValueType(source, operand) && Util::CompareUnits(source, operand) == 1;
}
bool GreaterEqual(const View::Unit& source, const View::Unit& operand) {
  return Util::SameValueType(source, operand) && Util::CompareUnits(source, operand) != -1;
}
bool Less(const View::Unit& source, const View::Unit& operand) {
  return Util::SameValueType(source, operand) && Util::CompareUnits(source, operand) == -1;
}
bool LessEqual(const View::Unit& source, const View::Unit& operand) {
  return Util::SameValueType(source, operand) && Util::CompareUnits(source, operand) != 1;
}
bool IncludedInArray(const View::Unit& source, const View::Unit& operand) { return ArrayIncludesUnit(source, operand); }
bool ValueIncludedInArray(const View::Unit& source, const View::Unit& operand) {
  return ArrayIncludesValue(source, operand);
}
// The arguments are swapped against IncludedInArray: here the operand is the array and the source
// is the element sought.
bool In(const View::Unit& source, const View::Unit& operand) { return ArrayIncludesUnit(operand, source); }
bool ValueIn(const View::Unit& source, const View::Unit& operand) { return ArrayIncludesValue(operand, source); }
bool Is(const View::Unit& source, const View::Unit& operand) { return Util::HasTraitWithValue(source, "Is", operand); }
// The operand is a whole pattern of its own; an unknown operator name reached inside it still
// throws instead of counting as a failed match.
bool Not(const View::Unit& source, const View::Unit& operand) { return !UnitMatch(source, operand); }
bool Or(const View::Unit& source, const View::Unit& operand) {
  const uint32_t count = GetArraySize(operand);
  // An array without alternatives puts no restriction on the source. Null elements are skipped
  // below, so an array of nulls alone gives false.
  if (count == 0) return true;
  for (uint32_t i = 0; i < count; ++i) {
    const View::Unit* alternative = GetArrayElement(operand, i);
    if (alternative != nullptr && UnitMatch(source, *alternative)) return true;
  }
  return false;
}
bool Source(const View::Unit& source, const View::Unit& operand) {
  // An operand carrying the AnyValue trait asks only that the source has some Source trait,
  // whatever its value.
  if (Util::HasTrait(operand, "AnyValue")) return Util::HasTrait(source, "Source");
  return Util::HasTraitWithValue(source, "Source", operand);
}
bool PrimaryKey(const View::Unit& source, const View::Unit& operand) {
  return Util::HasTraitWithValue(source, "PrimaryKey", operand);
}
bool ForeignKey(const View::Unit& source, const View::Unit& operand) {
  return Util::HasTraitWithValue(source, "ForeignKey", operand);
}

// Built before main, one entry per operator; read-only afterwards.
const PatternTable kPatternTable = {
    {"AnyValue", Always},
    {"Between", ValidateBetweenPattern},
    {"EqualValue", EqualValue},
    {"Greater", Greater},
    {"GreaterEqual", GreaterEqual},
    {"IncludedInArray", IncludedInArray},
    {"ValueIncludedInArray", ValueIncludedInArray},
    {"In", In},
    {"ValueIn", ValueIn},
    {"Is", Is},
    {"Less", Less},
    {"LessEqual", LessEqual},
    {"Like", ValidateLikePattern},
    {"Not", Not},
    {"Or", Or},
    {"Source", Source},
    {"PrimaryKey", PrimaryKey},
    {"ForeignKey", ForeignKey},
    {"DirectRelative", DirectRelativePattern},
    {"HasIntersection", HasIntersectionPattern},
};

class PatternTraitProcessor final : public ItemProcessor<View::Trait const> {
 public:
  explicit PatternTraitProcessor(const View::Unit& source) : source_(source) {}
  bool Process(const View::Trait& trait) override {
    // Returning true from Process stops the walk, so names after the first failing trait are not
    // looked up, and an unknown one among them does not throw. Without traits `result` keeps its
    // initial true.
    result = GetPatternByName(trait.GetName())(source_, trait.GetUnit());
    return !result;
  }
  bool result = true;

 private:
  const View::Unit& source_;
};

// Takes the first source property of a pattern property's name.
class SourcePropertyMatcher final : public ItemProcessor<View::Property const> {
 public:
  explicit SourcePropertyMatcher(const View::Unit& pattern) : pattern_(pattern) {}
  bool Process(const View::Property& property) override {
    matched = UnitMatch(property.GetUnit(), pattern_);
    // Stops after the first property of the name even if it did not match; later duplicates get no
    // chance.
    return true;
  }
  bool matched = false;

 private:
  const View::Unit& pattern_;
};

class PatternPropertyMatcher final : public ItemProcessor<View::Property const> {
 public:
  explicit PatternPropertyMatcher(const View::CompositeValue& source) : source_(source) {}
  bool Process(const View::Property& property) override {
    SourcePropertyMatcher matcher(property.GetUnit());
    // `matched` starts false, so a property absent from the source fails the pattern. Extra source
    // properties are not asked about.
    result = source_.ForEachNamed(property.GetName(), matcher) && matcher.matched;
    return !result;
  }
  bool result = true;

 private:
  const View::CompositeValue& source_;
};

// A source of another kind would leave `result` true; UnitMatch rules that out by comparing the
// kinds beforehand.
class CompositeSourceVisitor final : public View::NullVisitor {
 public:
  explicit CompositeSourceVisitor(const View::CompositeValue& pattern) : pattern_(pattern) {}
  using NullVisitor::Visit;
  void Visit(const View::CompositeValue& source) override {
    PatternPropertyMatcher matcher(source);
    pattern_.ForEach(matcher);
    result = matcher.result;
  }
  bool result = true;

 private:
  const View::CompositeValue& pattern_;
};

// Leaves `result` true for a pattern that is not composite, so UnitMatch can run it on every kind.
// For a composite it visits the source too, which yields both sides as CompositeValue.
class PatternVisitor final : public View::NullVisitor {
 public:
  explicit PatternVisitor(const View::Unit& source) : source_(source) {}
  using NullVisitor::Visit;
  void Visit(const View::CompositeValue& pattern) override {
    CompositeSourceVisitor visitor(pattern);
    source_.Accept(visitor);
    result = visitor.result;
  }
  bool result = true;

 private:
  const View::Unit& source_;
};

class ArrayElementsLikeMatcher final : public ItemProcessor<View::Unit const> {
 public:
  explicit ArrayElementsLikeMatcher(std::u16string pattern) : pattern_(std::move(pattern)) {}
  bool Process(const View::Unit& element) override {
    if (!IsString(element)) return false;
    result = Common::MatchWildcard(StringOf(element), pattern_, u'%', u'_');
    return result;
  }
  bool result = false;

 private:
  std::u16string pattern_;
};

class ArrayElementsMatcher final : public ItemProcessor<View::Unit const> {
 public:
  explicit ArrayElementsMatcher(const View::Unit& operand) : operand_(operand) {}
  bool Process(const View::Unit& element) override {
    result = ArrayIncludesValue(operand_, element);
    return result;
  }
  bool result = false;

 private:
  const View::Unit& operand_;
};

}  // namespace

bool UnitMatch(const View::Unit& source, const View::Unit& pattern) {
  const bool has_traits = Util::HasTraits(pattern);
  // A bare nil pattern is the wildcard: it accepts a source of any kind.
  if (Util::GetValueTypeIndex(pattern) == kNilKind && !has_traits) return true;
  // This applies to patterns with operators too: a string pattern carrying Greater fails for a
  // source of another kind before the operator runs.
  if (!Util::SameValueType(source, pattern)) return false;
  bool result;
  // With traits, a non-composite pattern's own value is not compared: the string x with the trait
  // Like a% accepts abc. A composite takes this branch even without traits, since its properties
  // are checked one by one below instead of by equality.
  if (has_traits || Util::IsComposite(pattern)) {
    PatternTraitProcessor traits(source);
    pattern.GetTraits().ForEach(traits);
    result = traits.result;
  } else {
    result = Util::UnitValuesEqual(source, pattern);
  }
  if (!result) return false;
  PatternVisitor properties(source);
  pattern.Accept(properties);
  return properties.result;
}

PatternHandler GetPatternByName(const ItemName& name) {
  auto entry = kPatternTable.find(name);
  if (entry != kPatternTable.end()) return entry->second;
  std::u16string widened;
  // The cast to unsigned char keeps a byte such as 0xE9 at 0x00E9; a signed char would widen to
  // 0xFFE9.
  for (const char* p = name.Text(); *p != 0; ++p) widened.push_back(static_cast<unsigned char>(*p));
  const std::u16string text = Common::SubstitutePlaceholders(Common::GetMessageTextW(kUnknownPatternMessage), {widened});
  throw ModuleError(Common::Error(kModule.Site("GetPatternByName", 312), kPorPatternError, text.c_str()));
}

bool ValidateBetweenPattern(const View::Unit& source, const View::Unit& operand) {
  ConstDataAccessor range(operand);
  const View::Unit& to = range.GetElement("To").GetUnit();
  const View::Unit& from = range.GetElement("From").GetUnit();
  // Checked before the source, so a range with ends of two kinds throws whatever the source is.
  if (!Util::SameValueType(from, to)) Raise("ValidateBetweenPattern", 60, kRangeMessage);
  if (!Util::SameValueType(source, to)) return false;
  // Both ends belong to the range: with From 1, To 5 and no traits, the sources 1 and 5 pass and 6
  // fails. At an end, where the values tie, the trait sets decide.
  if (Util::CompareUnits(source, from) == -1) return false;
  return Util::CompareUnits(source, to) != 1;
}

bool ValidateLikePattern(const View::Unit& source, const View::Unit& operand) {
  if (!IsString(operand)) Raise("ValidateLikePattern", 144, kStructureMessage);
  // An array counts only with the Searchable trait, and then one matching string element suffices;
  // elements of other kinds are passed over.
  if (Util::IsSearchableArray(source)) {
    ArrayElementsLikeMatcher matcher(StringOf(operand));
    ForEachArrayElement(source, matcher);
    return matcher.result;
  }
  if (IsString(source)) return Common::MatchWildcard(StringOf(source), StringOf(operand), u'%', u'_');
  return false;
}

bool DirectRelativePattern(const View::Unit& source, const View::Unit& operand) {
  if (!IsString(operand)) Raise("DirectRelativePattern", 201, kStructureMessage);
  if (!IsString(source)) return false;
  const std::u16string& text = StringOf(source);
  const std::u16string& prefix = StringOf(operand);
  // A plain prefix test on 16-bit units: docs accepts docs, docs/a and docsx alike.
  return prefix.size() <= text.size() && text.compare(0, prefix.size(), prefix) == 0;
}

bool HasIntersectionPattern(const View::Unit& source, const View::Unit& operand) {
  // Unlike DirectRelativePattern, this throws for a source of the wrong kind instead of returning
  // false.
  if (!IsArray(source)) Raise("HasIntersectionPattern", 264, kStructureMessage);
  if (!IsArray(operand)) Raise("HasIntersectionPattern", 267, kStructureMessage);
  // For source 1, 4 and operand 4, 9 the walk stops at 4 with true; an empty source gives false.
  ArrayElementsMatcher matcher(operand);
  ForEachArrayElement(source, matcher);
  return matcher.result;
}

}  // namespace Por
