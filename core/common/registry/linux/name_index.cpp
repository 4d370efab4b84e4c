/*
 * Finds, adds and removes names by linear probing over small cells that point into a list of
 * entries. The caller computes the hash once with HashOf and passes it in. An entry's id stays the
 * same while the table grows or cells shift, until Erase frees it for reuse. FindOrAdd leaves
 * Count at 0, and the caller must raise it, since ForEach and the guess in Find take a zero for a
 * free entry.
 */
#include "core/common/registry/linux/name_index.h"

#include <functional>
#include <string_view>

namespace Common::Registry {

uint32_t NameIndex::HashOf(const std::u16string& key) {
  // Folds the upper half into the lower, as Home uses just the low bits: 0x0000000100000003
  // becomes 3 ^ 1 = 2.
  const uint64_t h = std::hash<std::u16string_view>{}(key);
  return static_cast<uint32_t>(h ^ (h >> 32));
}

uint32_t NameIndex::Find(const std::u16string& key, uint32_t hash, uint32_t guess) const {
  if (guess < Entries_.size()) {
    const Entry& entry = Entries_[guess];
    if (entry.Count != 0 && entry.Hash == hash && entry.Key == key) return guess;
  }
  if (Cells_.empty()) return kNoEntry;
  const size_t mask = Cells_.size() - 1;
  // Ends because the table is at most half full, so an empty cell is always reached.
  for (size_t i = Home(hash);; i = (i + 1) & mask) {
    const Cell& cell = Cells_[i];
    if (cell.Id == kNoEntry) return kNoEntry;
    if (cell.Hash == hash && Entries_[cell.Id].Key == key) return cell.Id;
  }
}

uint32_t NameIndex::FindOrAdd(const std::u16string& key, uint32_t hash, XmlTag* first, uint32_t slot) {
  if (const uint32_t found = Find(key, hash); found != kNoEntry) return found;
  // Grows before the probe below, as Home depends on the table size. Sixteen cells take 8 names;
  // the ninth gives 18 > 16 and doubles them.
  if ((Used_ + 1) * 2 > Cells_.size()) Rehash(Cells_.empty() ? 16 : Cells_.size() * 2);
  uint32_t id;
  if (!Free_.empty()) {
    id = Free_.back();
    Free_.pop_back();
  } else {
    id = static_cast<uint32_t>(Entries_.size());
    Entries_.emplace_back();
  }
  Entry& entry = Entries_[id];
  entry.Key = key;
  entry.First = first;
  entry.Slot = slot;
  entry.Count = 0;
  entry.Hash = hash;
  const size_t mask = Cells_.size() - 1;
  size_t i = Home(hash);
  while (Cells_[i].Id != kNoEntry) i = (i + 1) & mask;
  Cells_[i] = {hash, id};
  ++Used_;
  return id;
}

// The id must be in use: the search for its cell stops only when it finds it.
void NameIndex::Erase(uint32_t id) {
  Entry& entry = Entries_[id];
  const size_t mask = Cells_.size() - 1;
  size_t hole = Home(entry.Hash);
  while (Cells_[hole].Id != id) hole = (hole + 1) & mask;
  // Linear probing without tombstones: each later cell of the run moves
  // back into the hole unless that would put it before its home.
  for (size_t next = (hole + 1) & mask; Cells_[next].Id != kNoEntry; next = (next + 1) & mask) {
    const size_t home = Home(Cells_[next].Hash);
    // The second form is for a run that wraps. In 16 cells with the hole at 14 and next at 1, home
    // 15 stays, while home 14 moves back.
    const bool stays = hole <= next ? (hole < home && home <= next) : (hole < home || home <= next);
    if (stays) continue;
    Cells_[hole] = Cells_[next];
    hole = next;
  }
  Cells_[hole] = {0, kNoEntry};
  entry = Entry();
  Free_.push_back(id);
  --Used_;
}

void NameIndex::Clear() {
  Cells_.clear();
  Entries_.clear();
  Free_.clear();
  Used_ = 0;
}

// For 100 names the table gets 256 cells, the first doubling of 16 to reach 200. It never shrinks.
void NameIndex::Reserve(size_t names) {
  size_t cells = 16;
  while (cells < names * 2) cells *= 2;
  if (cells > Cells_.size()) Rehash(cells);
  Entries_.reserve(names);
}

// The size must be a power of two for the mask to work. Hashes come from the cells, so no key is
// read.
void NameIndex::Rehash(size_t cells) {
  std::vector<Cell> old = std::move(Cells_);
  Cells_.assign(cells, Cell{0, kNoEntry});
  const size_t mask = cells - 1;
  for (const Cell& cell : old) {
    if (cell.Id == kNoEntry) continue;
    size_t i = Home(cell.Hash);
    while (Cells_[i].Id != kNoEntry) i = (i + 1) & mask;
    Cells_[i] = cell;
  }
}

}  // namespace Common::Registry
