// The index of a key's children by name: the upper-cased names in a flat
// open-addressing table of (hash, entry) pairs, eight bytes each, beside a
// dense list of entries. A look-up reads one short run of the table and
// the one entry it names; names are compared only when the hashes agree.
// A key of many values no longer fits in the cache, so what a look-up
// touches, not what it computes, is what its time depends on.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class XmlTag;

namespace Common::Registry {

class NameIndex {
 public:
  static constexpr uint32_t kNoEntry = UINT32_MAX;

  struct Entry {
    std::u16string Key;
    XmlTag* First = nullptr;  // the first child of the name in document order
    uint32_t Slot = 0;        // and its slot
    uint32_t Count = 0;       // children of the name; 0 for a free entry
    uint32_t Hash = 0;
  };

  static uint32_t HashOf(const std::u16string& key);

  // The entry of `key`, or kNoEntry. `guess` (an entry found before) is
  // tried first and taken only while it still holds `key`.
  uint32_t Find(const std::u16string& key, uint32_t hash, uint32_t guess = kNoEntry) const;
  // The entry of `key`; a new one (Count 0, standing on `first` in `slot`)
  // when there was none.
  uint32_t FindOrAdd(const std::u16string& key, uint32_t hash, XmlTag* first, uint32_t slot);
  void Erase(uint32_t id);
  void Clear();
  void Reserve(size_t names);

  Entry& operator[](uint32_t id) { return Entries_[id]; }
  // The entries in use, in no particular order.
  template <typename F>
  void ForEach(F&& f) {
    for (Entry& entry : Entries_)
      if (entry.Count != 0) f(entry);
  }

 private:
  struct Cell {
    uint32_t Hash;
    uint32_t Id;  // kNoEntry: empty
  };

  size_t Home(uint32_t hash) const { return hash & (Cells_.size() - 1); }
  void Rehash(size_t cells);

  std::vector<Cell> Cells_;  // a power of two long, at most half full
  std::vector<Entry> Entries_;
  std::vector<uint32_t> Free_;
  size_t Used_ = 0;
};

}  // namespace Common::Registry
