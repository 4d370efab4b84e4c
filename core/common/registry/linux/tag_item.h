// Keys and values inside a registry file: views onto the elements of the
// file's tree. A key may hold very many children, so look-ups by name go
// through an index that is kept exact as children come and go, and the
// children removed from a key leave its lists in one pass when the lists
// are next read, not one at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "core/common/registry/linux/name_index.h"
#include "core/common/registry/linux/reg_items.h"
#include "core/xml/xml_tag.h"

namespace Common::Registry {

class TagItem final : public Item {
 public:
  TagItem(XmlTag& element, std::atomic<bool>& modified);
  ~TagItem() override;

  std::unique_ptr<ItemIterator> GetIterator() override;
  std::unique_ptr<ItemProps> GetProps() override;
  void MarkDeleted() override {}
  Error CreateSubitem(Sort sort, const std::u16string& name, std::unique_ptr<Item>& item) override;
  std::unique_ptr<ItemIterator> Find(Sort sort, const std::u16string& name) override;

  // Takes `child` out of the element, joining the text runs around it as
  // XmlTag::RemoveChild would at this moment; false when it is no child.
  // `slot` is where the child stood when it was found (a guess: any other
  // slot is looked up), `entry` its index entry when it was found through
  // the index (a guess too: it is checked against the child's name). The
  // caller owns the child afterwards.
  bool Remove(XmlTag* child, uint32_t slot, uint32_t entry = NameIndex::kNoEntry);
  // Brings the element's lists up to date with the removals; whatever
  // reads them (iteration, the element's own text, the save) calls it.
  void Compact();
  // The position of a child in the compacted element.
  size_t PositionOf(const XmlTag* child);

  XmlTag& E;
  // Set from the items of several nodes, each under its own node's lock.
  std::atomic<bool>& Modified;

 private:
  struct Removals;

  void BuildSlots();
  void IndexRemove(XmlTag* child, uint32_t slot, uint32_t hint);

  // Children of one name without case share an entry.
  NameIndex Index;
  bool IndexBuilt = false;
  // Each child's slot: its position in the element's lists, which stay
  // where they are until the removals are compacted. The index knows the
  // slots of what it finds; this map is made only for other children.
  std::unordered_map<const XmlTag*, uint32_t> Slots;
  bool SlotsBuilt = false;
  std::unique_ptr<Removals> Pending;
};

// The name indexes built so far, in this process.
uint64_t NameIndexBuilds();

}  // namespace Common::Registry
