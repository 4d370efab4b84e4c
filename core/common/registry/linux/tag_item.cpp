#include "core/common/registry/linux/tag_item.h"

#include <vector>

#include "core/common/registry/linux/reg_errors.h"
#include "core/common/registry/linux/reg_names.h"
#include "core/include/common/registry/registry.h"

namespace Common::Registry {
namespace {

const std::string kAttrName = "name";
const std::string kTagValue = "value";
const std::string kTagKey = "key";

std::atomic<uint64_t> g_index_builds{0};

Sort SortOf(const XmlTag& child) { return child.Name == kTagValue ? VALUE : KEY; }

// The index key: the sort, then the name upper-cased as NameEquals compares it.
std::u16string IndexKey(Sort sort, const std::u16string& name) {
  return (sort == VALUE ? u"v" : u"k") + UpperCaseName(name);
}

std::u16string IndexKey(const XmlTag& child) { return IndexKey(SortOf(child), child.getString(kAttrName, u"")); }

constexpr uint32_t kNone = UINT32_MAX;

class TagIterator final : public ItemIterator {
 public:
  explicit TagIterator(TagItem& item) : Item_(item) {}
  // Standing on `child` in `slot`, as found through the index; its
  // position is looked up only if the iteration goes on.
  TagIterator(TagItem& item, XmlTag* child, uint32_t slot, uint32_t entry)
      : Item_(item), Pinned_(child), PinnedSlot_(slot), PinnedEntry_(entry) {}
  void Next() override {
    Resolve();
    ++Position_;
  }
  bool IsValid() override { return Current() != nullptr; }
  std::u16string GetName() override {
    XmlTag* child = Current();
    return child ? child->getString(kAttrName, u"") : u"";
  }
  // Any element that is not a value is listed as a key.
  Sort GetSort() override {
    XmlTag* child = Current();
    return child ? SortOf(*child) : KEY;
  }
  Error Open(std::unique_ptr<Item>& item) override {
    item = std::make_unique<TagItem>(*Current(), Item_.Modified);
    return Error();
  }
  Error Delete() override {
    Item_.Modified = true;
    XmlTag* child = Current();
    const auto slot = static_cast<uint32_t>(Pinned_ ? PinnedSlot_ : Position_);
    const uint32_t entry = Pinned_ ? PinnedEntry_ : NameIndex::kNoEntry;
    if (child == nullptr || !Item_.Remove(child, slot, entry))
      return RegError(kRegModule.Site("Delete", 1788), kRegTagRemoveFailed, 3738, u"Failed to remove the tag.");
    delete child;  // the tree hands detached children over by raw pointer
    Pinned_ = nullptr;
    return Error();
  }

 private:
  void Resolve() {
    if (!Pinned_) return;
    Position_ = Item_.PositionOf(Pinned_);
    Pinned_ = nullptr;
  }
  XmlTag* Current() {
    if (Pinned_) return Pinned_;
    Item_.Compact();
    return Position_ < Item_.E.Children.size() ? Item_.E.Children[Position_] : nullptr;
  }

  TagItem& Item_;
  XmlTag* Pinned_ = nullptr;
  uint32_t PinnedSlot_ = 0;
  uint32_t PinnedEntry_ = NameIndex::kNoEntry;
  size_t Position_ = 0;
};

class TagProps final : public ItemProps {
 public:
  explicit TagProps(TagItem& item) : Item_(item) {}
  std::u16string getString(const std::u16string& name) override {
    return Item_.E.getString(NarrowName(name), u"");
  }
  void setString(const std::u16string& name, const std::u16string& value) override {
    Item_.E.setString(NarrowName(name), value);
    Item_.Modified = true;
  }
  std::u16string GetText() override {
    Item_.Compact();
    return Item_.E.Text.empty() ? u"" : Item_.E.Text.front();
  }
  void SetText(const std::u16string& text) override {
    Item_.Compact();
    if (Item_.E.Text.empty())
      Item_.E.Text.push_back(text);
    else
      Item_.E.Text.front() = text;
    Item_.Modified = true;
  }

 private:
  TagItem& Item_;
};

}  // namespace

// The children still in the element's lists, as a list of slots: each
// removal unlinks its slot and moves the joined text into the run before
// the next child, so that compacting only gathers what is left.
struct TagItem::Removals {
  std::vector<uint32_t> Prev, Next;
  uint32_t First = kNone;
  uint32_t Last = kNone;
  size_t Alive = 0;

  explicit Removals(size_t slots) : Prev(slots), Next(slots), Alive(slots) {
    for (size_t i = 0; i < slots; ++i) {
      Prev[i] = i == 0 ? kNone : static_cast<uint32_t>(i - 1);
      Next[i] = i + 1 == slots ? kNone : static_cast<uint32_t>(i + 1);
    }
    if (slots != 0) {
      First = 0;
      Last = static_cast<uint32_t>(slots - 1);
    }
  }
  void Append(uint32_t slot) {
    Prev.push_back(Last);
    Next.push_back(kNone);
    if (Last != kNone) {
      Next[Last] = slot;
    } else {
      First = slot;
    }
    Last = slot;
    ++Alive;
  }
  void Unlink(uint32_t slot) {
    const uint32_t prev = Prev[slot], next = Next[slot];
    (prev != kNone ? Next[prev] : First) = next;
    (next != kNone ? Prev[next] : Last) = prev;
    --Alive;
  }
};

TagItem::TagItem(XmlTag& element, std::atomic<bool>& modified) : E(element), Modified(modified) {}

TagItem::~TagItem() { Compact(); }

std::unique_ptr<ItemIterator> TagItem::GetIterator() { return std::make_unique<TagIterator>(*this); }

std::unique_ptr<ItemProps> TagItem::GetProps() { return std::make_unique<TagProps>(*this); }

Error TagItem::CreateSubitem(Sort sort, const std::u16string& name, std::unique_ptr<Item>& item) {
  auto element = std::make_unique<XmlTag>(sort == VALUE ? kTagValue : kTagKey);
  element->setString(kAttrName, name);
  XmlTag& added = *element;
  // Appending keeps every slot where it is, pending removals or not.
  E.AddChild(element.release());
  const auto slot = static_cast<uint32_t>(E.Children.size() - 1);
  if (SlotsBuilt) Slots.emplace(&added, slot);
  if (Pending) Pending->Append(slot);
  Modified = true;
  if (IndexBuilt) {
    const std::u16string key = IndexKey(sort, name);
    ++Index[Index.FindOrAdd(key, NameIndex::HashOf(key), &added, slot)].Count;  // the first of a name stays
  }
  item = std::make_unique<TagItem>(added, Modified);
  return Error();
}

std::unique_ptr<ItemIterator> TagItem::Find(Sort sort, const std::u16string& name) {
  if (!IndexBuilt) {
    ++g_index_builds;
    Index.Reserve(E.Children.size());
    for (size_t i = 0; i < E.Children.size(); ++i) {
      XmlTag* child = E.Children[i];
      if (child == nullptr) continue;  // removed, not yet compacted
      const std::u16string key = IndexKey(*child);
      ++Index[Index.FindOrAdd(key, NameIndex::HashOf(key), child, static_cast<uint32_t>(i))].Count;
    }
    IndexBuilt = true;
  }
  const std::u16string key = IndexKey(sort, name);
  const uint32_t found = Index.Find(key, NameIndex::HashOf(key));
  if (found == NameIndex::kNoEntry) return nullptr;
  return std::make_unique<TagIterator>(*this, Index[found].First, Index[found].Slot, found);
}

void TagItem::BuildSlots() {
  if (SlotsBuilt) return;
  Slots.reserve(E.Children.size());
  for (size_t i = 0; i < E.Children.size(); ++i)
    if (E.Children[i] != nullptr) Slots.emplace(E.Children[i], static_cast<uint32_t>(i));
  SlotsBuilt = true;
}

size_t TagItem::PositionOf(const XmlTag* child) {
  Compact();
  BuildSlots();
  auto found = Slots.find(child);
  return found == Slots.end() ? E.Children.size() : found->second;
}

void TagItem::IndexRemove(XmlTag* child, uint32_t slot, uint32_t hint) {
  if (!IndexBuilt) return;
  const std::u16string key = IndexKey(*child);
  const uint32_t hash = NameIndex::HashOf(key);
  // The entry the child was found through saves a second probe.
  const uint32_t id = Index.Find(key, hash, hint);
  if (id == NameIndex::kNoEntry) {
    // The child's name changed since it was indexed: the index is made
    // again at the next look-up, so that no entry goes on pointing at it.
    Index.Clear();
    IndexBuilt = false;
    return;
  }
  NameIndex::Entry& entry = Index[id];
  if (--entry.Count == 0) {
    Index.Erase(id);
    return;
  }
  if (entry.First != child) return;
  // Names that differ only in case are rare: the next of them is looked
  // for among the children after this one.
  for (uint32_t next = Pending->Next[slot]; next != kNone; next = Pending->Next[next]) {
    if (IndexKey(*E.Children[next]) == entry.Key) {
      entry.First = E.Children[next];
      entry.Slot = next;
      return;
    }
  }
}

bool TagItem::Remove(XmlTag* child, uint32_t slot, uint32_t entry) {
  if (slot >= E.Children.size() || E.Children[slot] != child) {
    BuildSlots();
    auto found = Slots.find(child);
    if (found == Slots.end()) return false;
    slot = found->second;
  }
  if (!Pending) Pending = std::make_unique<Removals>(E.Children.size());
  IndexRemove(child, slot, entry);
  Removals& r = *Pending;
  const uint32_t prev = r.Prev[slot];
  const uint32_t next = r.Next[slot];
  // The run before the child and the one after it (the next child's, or
  // the last run), joined as the reader would have read the document
  // without the child.
  std::u16string& before = E.Text[slot];
  std::u16string& after = E.Text[next == kNone ? E.Children.size() : next];
  if (!before.empty() || !after.empty()) {
    const bool after_is_last = next == kNone;
    if (!before.empty() && before.back() == u' ' &&
        ((!after.empty() && after.front() == u' ') || (after.empty() && after_is_last))) {
      before.pop_back();
      before += after;
    } else if (before.empty() && prev == kNone && !after.empty() && after.front() == u' ') {
      before.append(after, 1);
    } else {
      before += after;
    }
    after = std::move(before);
    before.clear();
  }
  r.Unlink(slot);
  E.Children[slot] = nullptr;
  if (SlotsBuilt) Slots.erase(child);
  return true;
}

void TagItem::Compact() {
  if (!Pending) return;
  std::vector<XmlTag*> children;
  std::vector<std::u16string> text;
  children.reserve(Pending->Alive);
  text.reserve(Pending->Alive + 1);
  // Where each slot that stays goes, for the slots the index keeps.
  std::vector<uint32_t>& moved_to = Pending->Prev;
  for (uint32_t slot = Pending->First; slot != kNone; slot = Pending->Next[slot]) {
    moved_to[slot] = static_cast<uint32_t>(children.size());
    children.push_back(E.Children[slot]);
    text.push_back(std::move(E.Text[slot]));
  }
  text.push_back(std::move(E.Text.back()));
  Index.ForEach([&](NameIndex::Entry& entry) { entry.Slot = moved_to[entry.Slot]; });
  E.Children = std::move(children);
  E.Text = std::move(text);
  Pending.reset();
  // Positions moved.
  Slots.clear();
  SlotsBuilt = false;
}

uint64_t NameIndexBuilds() { return g_index_builds; }

}  // namespace Common::Registry
