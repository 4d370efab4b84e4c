/*
 * Turns two units into -1, 0 or 1 by dispatching on the kinds of both values, and looks at traits
 * only when the values tie. CompareUnits calls CompareUnitValues, which has BinaryValueOperation
 * pick the matching cell of PerformValueCompare; the error cell goes on to CompareErrors, which
 * walks two chains of records. Helpers report a tie as 0, so a caller returns the first non-zero
 * result and otherwise goes on to the next criterion.
 */
#include "enterprise/common/por/unit_compare.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "enterprise/common/por/binary_value_operation.h"
#include "enterprise/common/por/structural_compare.h"

namespace Por::Util {
namespace {

// Needs only < and !=, and keeps the result to exactly -1, 0 or 1, which IsUnitLess relies on when
// it tests for -1.
template <typename T>
int32_t Order(const T& left, const T& right) {
  if (left < right) return -1;
  return left != right ? 1 : 0;
}

// Lexicographic over unsigned elements; at equal prefixes the shorter first.
template <typename T>
int32_t OrderSequences(const T& left, const T& right) {
  const size_t common = std::min(left.size(), right.size());
  for (size_t i = 0; i < common; ++i)
    if (left[i] != right[i]) return left[i] < right[i] ? -1 : 1;
  return Order(left.size(), right.size());
}

int32_t OrderGuids(const Common::Guid& left, const Common::Guid& right) {
  if (int32_t r = Order(left.data1, right.data1)) return r;
  if (int32_t r = Order(left.data2, right.data2)) return r;
  if (int32_t r = Order(left.data3, right.data3)) return r;
  for (int i = 0; i < 8; ++i)
    if (int32_t r = Order(left.data4[i], right.data4[i])) return r;
  return 0;
}

// The ordering cells: different kinds order by kind index alone.
struct PerformValueCompare {
  using Result = int32_t;
  // The branch is chosen at compile time for each pair of kinds. Nil (index 0) against composite
  // (index 16) gives -1 and the swapped pair gives 1, without reading either value.
  template <typename L, typename R>
  int32_t operator()(const L& left, const R& right) const {
    if constexpr (!std::is_same_v<L, R>) {
      return View::kKindOf<L> >= View::kKindOf<R> ? 1 : -1;
    } else if constexpr (std::is_same_v<L, View::NilValue>) {
      return 0;
    } else if constexpr (std::is_same_v<L, View::DoubleValue>) {
      const double l = left.GetValue();
      const double r = right.GetValue();
      if (l < r) return -1;
      return l == r ? 0 : 1;  // a NaN on either side gives 1
    } else if constexpr (View::kIsScalarView<L>) {
      return Order(left.GetValue(), right.GetValue());
    } else if constexpr (std::is_same_v<L, View::BlobValue> || std::is_same_v<L, View::StringValue>) {
      return OrderSequences(left.GetValue(), right.GetValue());
    } else if constexpr (std::is_same_v<L, View::GuidValue>) {
      return OrderGuids(left.GetValue(), right.GetValue());
    } else if constexpr (std::is_same_v<L, View::ErrorValue>) {
      return CompareErrors(left.GetValue(), right.GetValue());
    } else if constexpr (std::is_same_v<L, View::ArrayValue>) {
      return CompareArrays(left, right);
    } else {
      return CompareComposites(left, right);
    }
  }
};

struct GetValueTypeIndexVisitor {
  template <typename V>
  void operator()(const V&) {
    index = View::kKindOf<V>;
  }
  int32_t index = kNoKind;
};

// Steps 1 to 4 of the error order for one level of two chains; `descend`
// is set when the codes are equal and not 0, so the causes decide next.
int32_t CompareRecordCodes(const Common::ErrorRecord* left, const Common::ErrorRecord* right, bool& descend) {
  descend = false;
  // A missing record counts like a code of 0: null against code 0 ties, null against code 5 gives
  // -1. In both cases `descend` stays false, so nothing deeper is compared.
  if (left == nullptr) return right != nullptr && right->code != 0 ? -1 : 0;
  if (right == nullptr) return left->code != 0 ? 1 : 0;
  if (left->code != right->code) return left->code < right->code ? -1 : 1;
  descend = left->code != 0;
  return 0;
}

// Unsigned bytes over the common length, then the shorter first.
int32_t CompareNameBytes(const std::string& left, const std::string& right) {
  const int r = std::memcmp(left.data(), right.data(), std::min(left.size(), right.size()));
  if (r != 0) return r < 0 ? -1 : 1;
  return Order(left.size(), right.size());
}

// Texts of equal length order by their stored bytes, terminating zero unit
// included, 16-bit units in little-endian byte order; a longer text orders
// first.
int32_t CompareWideParams(const char16_t* left, const char16_t* right) {
  const size_t left_units = std::char_traits<char16_t>::length(left);
  const size_t right_units = std::char_traits<char16_t>::length(right);
  if (left_units != right_units) return left_units > right_units ? -1 : 1;
  for (size_t i = 0; i <= left_units; ++i) {
    // The low byte comes first, so 0x0100 is read as 00 01 and 0x0001 as 01 00; the first byte
    // already gives -1 although 0x0100 is the larger number.
    const unsigned char l[2] = {static_cast<unsigned char>(left[i] & 0xFF), static_cast<unsigned char>(left[i] >> 8)};
    const unsigned char r[2] = {static_cast<unsigned char>(right[i] & 0xFF), static_cast<unsigned char>(right[i] >> 8)};
    for (int b = 0; b < 2; ++b)
      if (l[b] != r[b]) return l[b] < r[b] ? -1 : 1;
  }
  return 0;
}

// Tries the wide text, then the ANSI text, then the number. A record that lacks a text the other
// has orders first; equal texts do not settle the matter, so the next form is still compared.
int32_t CompareParamValues(const Common::ErrorRecord* left, const Common::ErrorRecord* right, const char* name) {
  const char16_t* left_wide = left->WideParam(name);
  const char16_t* right_wide = right->WideParam(name);
  if (left_wide != nullptr || right_wide != nullptr) {
    if (left_wide == nullptr) return -1;
    if (right_wide == nullptr) return 1;
    if (int32_t r = CompareWideParams(left_wide, right_wide)) return r;
  }
  const char* left_ansi = left->AnsiParam(name);
  const char* right_ansi = right->AnsiParam(name);
  if (left_ansi != nullptr || right_ansi != nullptr) {
    if (left_ansi == nullptr) return -1;
    if (right_ansi == nullptr) return 1;
    const int r = std::strcmp(left_ansi, right_ansi);
    if (r != 0) return r < 0 ? -1 : 1;
  }
  // The subtraction runs right minus left, so left 2 and right 5 give 3 and the result 1: the
  // larger number orders first here.
  const uint64_t difference = right->NumberParam(name) - left->NumberParam(name);
  const auto d = static_cast<int64_t>(difference);
  return d < 0 ? -1 : (d > 0 ? 1 : 0);
}

// A missing record is treated as one with an empty name list. Two empty lists tie, and an empty
// list orders before a filled one.
int32_t CompareRecordParams(const Common::ErrorRecord* left, const Common::ErrorRecord* right) {
  const std::string left_names = left != nullptr ? left->ParamNames() : std::string();
  const std::string right_names = right != nullptr ? right->ParamNames() : std::string();
  if (left_names.empty() || right_names.empty()) {
    if (left_names.empty() == right_names.empty()) return 0;
    return left_names.empty() ? -1 : 1;
  }
  size_t left_start = 0;
  size_t right_start = 0;
  for (;;) {
    const size_t left_comma = left_names.find(',', left_start);
    const size_t right_comma = right_names.find(',', right_start);
    const bool left_more = left_comma != std::string::npos;
    const bool right_more = right_comma != std::string::npos;
    // With the lists "a,b," and "a," the first pass compares a; on the second only the left list
    // has another comma, so the result is 1.
    if (!left_more || !right_more) {
      if (left_more == right_more) return 0;
      return left_more ? 1 : -1;
    }
    const std::string left_name = left_names.substr(left_start, left_comma - left_start);
    const std::string right_name = right_names.substr(right_start, right_comma - right_start);
    if (int32_t r = CompareNameBytes(left_name, right_name)) return r;
    // The names are equal at this point, so the left one serves for the lookup in both records.
    if (int32_t r = CompareParamValues(left, right, left_name.c_str())) return r;
    left_start = left_comma + 1;
    right_start = right_comma + 1;
  }
}

}  // namespace

int32_t CompareUnits(const View::Unit& left, const View::Unit& right) {
  // The shortcut also affects the result: a unit holding a NaN ties with itself here, while
  // CompareUnitValues would give 1.
  if (&left == &right) return 0;
  if (int32_t r = CompareUnitValues(left, right)) return r;
  return CompareUnitTraits(left, right);
}

bool IsUnitLess(const View::Unit& left, const View::Unit& right) { return CompareUnits(left, right) == -1; }

int32_t CompareUnitValues(const View::Unit& left, const View::Unit& right) {
  int32_t result = 0;
  BinaryValueOperation::Apply<PerformValueCompare>(left, right, result);
  return result;
}

int32_t GetValueTypeIndex(const View::Unit& unit) {
  GetValueTypeIndexVisitor index;
  View::Detail::UnitVisitorAdaptor<GetValueTypeIndexVisitor> reader(index);
  unit.Accept(reader);
  return index.index;
}

int32_t CompareErrors(const Common::Error& left, const Common::Error& right) {
  // The chains are walked down while the codes agree; then the parameters
  // decide level by level on the way back up. The callers' handles keep
  // both chains alive throughout.
  std::vector<std::pair<const Common::ErrorRecord*, const Common::ErrorRecord*>> levels;
  const Common::ErrorRecord* l = left.Record();
  const Common::ErrorRecord* r = right.Record();
  bool descend = false;
  int32_t result = CompareRecordCodes(l, r, descend);
  // `descend` is true only when both records exist, so their `next` pointers can be read. When
  // both chains end together, the two nulls tie and stop the loop.
  while (descend) {
    levels.emplace_back(l, r);
    l = l->next;
    r = r->next;
    result = CompareRecordCodes(l, r, descend);
  }
  // For two chains with codes 5 then 7, the parameters of the 7 records are compared before those
  // of the 5 records. If the deeper codes are 7 and 9, the result is already -1 and no parameters
  // are read.
  while (result == 0 && !levels.empty()) {
    result = CompareRecordParams(levels.back().first, levels.back().second);
    levels.pop_back();
  }
  return result;
}

int32_t CompareErrorParams(const Common::Error& left, const Common::Error& right) {
  return CompareRecordParams(left.Record(), right.Record());
}

}  // namespace Por::Util
