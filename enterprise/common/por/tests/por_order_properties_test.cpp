// Properties of the unit order over random trees: antisymmetry, a sort
// that is ordered pair by pair, and CompareUnits answering 0 exactly for
// UnitsEqual units.
//
// The trees leave out what the order deliberately does not rank
// consistently: NaN (compares 1 both ways), empty property names (one-sided
// ones record nothing), repeated property names (each pairs with the first
// of its name on the other side), and composites or trait sets whose names
// are not drawn as a prefix of one fixed list (a one-sided name against the
// other side's first one-sided name is not transitive: {c} < {a, c} < {b} <
// {c}). Names therefore come in one order, as the first k of a list.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "enterprise/common/por/tests/unit_kit.h"
#include "enterprise/common/por/unit_compare.h"
#include "enterprise/common/por/unit_util.h"

namespace {

class TreeMaker {
 public:
  explicit TreeMaker(uint32_t seed) : random_(seed) {}

  std::string Unit(int depth) {
    std::string unit = Value(depth);
    // Traits: the first k of p, q, one per name.
    const int traits = depth > 0 ? Below(3) : 0;
    for (int i = 0; i < traits; ++i)
      unit += std::string(i == 0 ? "{" : ", ") + "pq"[i] + "=" + Unit(depth - 1);
    if (traits > 0) unit += "}";
    return unit;
  }

 private:
  int Below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }
  std::string Small(const char* kind) { return std::string(kind) + ":" + std::to_string(Below(3)); }

  std::string Value(int depth) {
    // Few distinct values per kind, so that equal units turn up often.
    switch (Below(depth > 0 ? 18 : 15)) {
      case 0: return "nil";
      case 1: return Below(2) ? "boolean:true" : "boolean:false";
      case 2: return Small("byte");
      case 3: return "sbyte:" + std::to_string(Below(3) - 1);
      case 4: return Small("word");
      case 5: return "sword:" + std::to_string(Below(3) - 1);
      case 6: return Small("dword");
      case 7: return "sdword:" + std::to_string(Below(3) - 1);
      case 8: return Small("qword");
      case 9: return "sqword:" + std::to_string(Below(3) - 1);
      case 10: {
        const char* doubles[] = {"double:-0", "double:0", "double:1.5", "double:-inf"};
        return doubles[Below(4)];
      }
      case 11: {
        const char* blobs[] = {"blob:", "blob:00", "blob:ff", "blob:0001"};
        return blobs[Below(4)];
      }
      case 12: return "guid:0000000" + std::to_string(Below(2)) + "-0000-0000-0000-00000000000" + std::to_string(Below(2));
      case 13: {
        const char* strings[] = {"string:\"\"", "string:\"a\"", "string:\"B\"", "string:\"ab\""};
        return strings[Below(4)];
      }
      case 14: {
        const char* errors[] = {"error:0", "error:5", "error:6"};
        return errors[Below(3)];
      }
      case 15:
      case 16: {
        std::string array = "array[";
        for (int n = Below(3), i = 0; i < n; ++i) array += (i ? ", " : "") + Unit(depth - 1);
        return array + "]";
      }
      default: {
        std::string composite = "composite(";
        for (int n = Below(4), i = 0; i < n; ++i)
          composite += std::string(i ? ", " : "") + "abc"[i] + "=" + Unit(depth - 1);
        return composite + ")";
      }
    }
  }

  std::mt19937 random_;
};

TEST(PorOrderProperties, RandomTreesAreTotallyOrdered) {
  for (uint32_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    TreeMaker maker(seed);
    std::vector<PorKit::UnitPtr> units;
    for (int i = 0; i < 150; ++i) {
      const std::string notation = maker.Unit(3);
      units.push_back(PorKit::Parse(notation));
      if (i % 10 == 0) units.push_back(PorKit::Parse(notation));  // an equal twin
    }

    int equal_pairs = 0;
    for (size_t i = 0; i < units.size(); ++i) {
      for (size_t j = 0; j < units.size(); ++j) {
        const int32_t order = Por::Util::CompareUnits(*units[i], *units[j]);
        const int32_t reverse = Por::Util::CompareUnits(*units[j], *units[i]);
        ASSERT_EQ(order, -reverse) << PorKit::Format(*units[i]) << " / " << PorKit::Format(*units[j]);
        ASSERT_EQ(order == 0, Por::Util::UnitsEqual(*units[i], *units[j]))
            << PorKit::Format(*units[i]) << " / " << PorKit::Format(*units[j]);
        if (order == 0 && i != j) ++equal_pairs;
      }
    }
    EXPECT_GT(equal_pairs, 0);

    // Insertion sort: it needs nothing of the order to finish.
    std::vector<const Por::View::Unit*> sorted;
    for (const auto& unit : units) {
      auto position = sorted.end();
      while (position != sorted.begin() && Por::Util::IsUnitLess(*unit, **(position - 1))) --position;
      sorted.insert(position, unit.get());
    }
    for (size_t i = 0; i < sorted.size(); ++i)
      for (size_t j = i + 1; j < sorted.size(); ++j)
        ASSERT_NE(Por::Util::CompareUnits(*sorted[i], *sorted[j]), 1)
            << PorKit::Format(*sorted[i]) << " / " << PorKit::Format(*sorted[j]);
  }
}

}  // namespace
