#include "core/common/registry/linux/name_index.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>

namespace {

using Common::Registry::NameIndex;

std::u16string KeyOf(int i) {
  std::string s = "K" + std::to_string(i);
  return std::u16string(s.begin(), s.end());
}

// Every key the model holds is found in its own entry, and no other.
void ExpectMatches(const NameIndex& index, const std::map<int, uint32_t>& model, int keys,
                   uint32_t (*hash)(int)) {
  for (int i = 0; i < keys; ++i) {
    const uint32_t found = index.Find(KeyOf(i), hash(i));
    auto it = model.find(i);
    if (it == model.end())
      EXPECT_EQ(found, NameIndex::kNoEntry) << "key " << i;
    else
      EXPECT_EQ(found, it->second) << "key " << i;
  }
}

// Inserting and erasing in a random order, with hashes made to collide,
// to share a home, and to run over the end of the table: the runs the
// erasures close up still lead to every key that is left.
TEST(RegistryNameIndex, ErasingKeepsEveryOtherKeyReachable) {
  struct Case {
    const char* what;
    uint32_t (*hash)(int);
  };
  const Case cases[] = {
      {"spread hashes", [](int i) { return NameIndex::HashOf(KeyOf(i)); }},
      {"one hash for all", [](int) { return 7u; }},
      {"eight homes around the end of the table", [](int i) { return static_cast<uint32_t>(i % 8) - 4u; }},
      {"hashes that differ only above the table's bits", [](int i) { return static_cast<uint32_t>(i % 5) << 24; }},
  };
  constexpr int kKeys = 200;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NameIndex index;
    std::map<int, uint32_t> model;
    std::mt19937 random(42);
    for (int step = 0; step < 3000; ++step) {
      const int i = static_cast<int>(random() % kKeys);
      if (auto it = model.find(i); it != model.end()) {
        index.Erase(it->second);
        model.erase(it);
      } else {
        const uint32_t id = index.FindOrAdd(KeyOf(i), c.hash(i), nullptr, static_cast<uint32_t>(i));
        ASSERT_EQ(index[id].Count, 0u);
        index[id].Count = 1;
        model[i] = id;
      }
      if (step % 97 == 0) ExpectMatches(index, model, kKeys, c.hash);
    }
    ExpectMatches(index, model, kKeys, c.hash);
    for (const auto& [i, id] : model) {
      EXPECT_EQ(index.FindOrAdd(KeyOf(i), c.hash(i), nullptr, 0), id);
      EXPECT_EQ(index[id].Slot, static_cast<uint32_t>(i));
    }
  }
}

// A guess is taken only while its entry still holds the key: after the
// entry is erased and given to another key, the key is looked up.
TEST(RegistryNameIndex, StaleGuessIsNotTaken) {
  NameIndex index;
  const std::u16string a = u"VA", b = u"VB";
  const uint32_t ha = NameIndex::HashOf(a), hb = NameIndex::HashOf(b);
  const uint32_t first = index.FindOrAdd(a, ha, nullptr, 0);
  index[first].Count = 1;
  EXPECT_EQ(index.Find(a, ha, first), first);
  index.Erase(first);
  EXPECT_EQ(index.Find(a, ha, first), NameIndex::kNoEntry);
  const uint32_t reused = index.FindOrAdd(b, hb, nullptr, 0);
  index[reused].Count = 1;
  EXPECT_EQ(index.Find(a, ha, reused), NameIndex::kNoEntry);
  EXPECT_EQ(index.Find(b, hb, 12345), reused);
}

}  // namespace
