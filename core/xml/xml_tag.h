// The in-memory form of every XML document: a tree of elements, each with a
// name, attributes, child elements and the text runs between the children.
// There are no separate node kinds for comments, instructions or namespaces.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core/xml/xml_arena.h"

// The attributes of an element: one block of (name, value) pairs kept in
// the names' byte order, with the look-ups of the ordered map it stands
// for. An element has few attributes, so a search of the block beats a
// tree of nodes, and the block is one allocation instead of one a pair.
class XmlAttributes {
 public:
  using key_type = std::string;
  using mapped_type = std::u16string;
  using value_type = std::pair<std::string, std::u16string>;
  using Storage = std::vector<value_type, XmlMemory::Allocator<value_type>>;
  using iterator = Storage::iterator;
  using const_iterator = Storage::const_iterator;
  using size_type = size_t;

  iterator begin() { return items_.begin(); }
  iterator end() { return items_.end(); }
  const_iterator begin() const { return items_.begin(); }
  const_iterator end() const { return items_.end(); }
  size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  void clear() { items_.clear(); }
  void reserve(size_t n) { items_.reserve(n); }

  iterator find(const std::string& name) {
    iterator at = LowerBound(name);
    return at != items_.end() && at->first == name ? at : items_.end();
  }
  const_iterator find(const std::string& name) const {
    return const_cast<XmlAttributes*>(this)->find(name);
  }
  size_t count(const std::string& name) const { return find(name) != end() ? 1 : 0; }
  std::u16string& at(const std::string& name);
  const std::u16string& at(const std::string& name) const { return const_cast<XmlAttributes*>(this)->at(name); }
  std::u16string& operator[](const std::string& name) { return try_emplace(name).first->second; }
  template <class... Value>
  std::pair<iterator, bool> try_emplace(const std::string& name, Value&&... value) {
    iterator at = LowerBound(name);
    if (at != items_.end() && at->first == name) return {at, false};
    return {items_.emplace(at, std::piecewise_construct, std::forward_as_tuple(name),
                           std::forward_as_tuple(std::forward<Value>(value)...)),
            true};
  }
  size_t erase(const std::string& name) {
    iterator at = find(name);
    if (at == items_.end()) return 0;
    items_.erase(at);
    return 1;
  }
  iterator erase(const_iterator at) { return items_.erase(at); }

  // Takes over pairs that are already in name order, each name once (a
  // reader that collects an element's attributes and orders them once).
  void TakeSorted(Storage&& items) { items_ = std::move(items); }

  bool operator==(const XmlAttributes& other) const { return items_ == other.items_; }

 private:
  // Byte order of the names, as the map's std::less compares them.
  iterator LowerBound(const std::string& name) {
    return std::lower_bound(items_.begin(), items_.end(), name,
                            [](const value_type& item, const std::string& wanted) { return item.first < wanted; });
  }

  Storage items_;
};

class XmlTag {
 public:
  explicit XmlTag(std::string name);
  // Deep copy; the copy is a root (no parent).
  XmlTag(const XmlTag& other);
  XmlTag& operator=(const XmlTag&) = delete;
  // Destroys the whole subtree. It does not detach itself from a parent.
  ~XmlTag();
  // Elements come from the memory of the document being loaded, if any.
  static void* operator new(size_t size) { return XmlMemory::Allocate(size); }
  static void operator delete(void* block) noexcept { XmlMemory::Free(block); }

  // A copy of the attribute's value, or of `def` when there is none.
  std::u16string getString(const std::string& name, const std::u16string& def) const;
  // The value cut to the low byte of each unit, or `def` when absent.
  std::string getAnsiString(const std::string& name, const std::string& def) const;
  // The value parsed as strtoul does (so "abc" gives 0), or `def` when absent.
  uint32_t getUInt(const std::string& name, uint32_t def) const;
  void setString(const std::string& name, const std::u16string& value);

  // The first child with exactly this name, or null.
  XmlTag* FindChild(const std::string& name) const;
  // Appends `child` (taking ownership) and an empty text run after it.
  void AddChild(XmlTag* child);
  // Inserts `child` (taking ownership) before the child at `position`, with
  // an empty text run before it; a position at the end appends.
  void InsertChild(size_t position, XmlTag* child);
  // Detaches `child` and joins the text runs around it; false when it is not
  // a child. The caller owns the detached child afterwards.
  bool RemoveChild(XmlTag* child);
  // RemoveChild, then destroys the child.
  bool DeleteChild(XmlTag* child);

  std::string Name;
  XmlAttributes Attributes;
  // Each child is owned by this element (raw pointers: callers walk and
  // compare them, and the tree hands children over by pointer).
  std::vector<XmlTag*> Children;
  // Text[i] precedes Children[i]; the last run follows the last child.
  // There is always exactly one more run than there are children.
  std::vector<std::u16string> Text;
  XmlTag* Parent = nullptr;
};

// Each UTF-16 unit cut to its low byte.
std::string XmlTextToNarrow(const std::u16string& text);
// Each byte zero-extended to one UTF-16 unit.
void WidenXmlText(std::u16string& text, const std::string& narrow);

// Base-10 parses with the semantics of strtol, strtoul, strtoll, strtoull.
int32_t XmlTextToInt(const std::u16string& text);
uint32_t XmlTextToUInt(const std::u16string& text);
int64_t XmlTextToInt64(const std::u16string& text);
uint64_t XmlTextToUInt64(const std::u16string& text);

// Decimal text of a number.
void IntToXmlText(std::u16string& text, int32_t value);
void UIntToXmlText(std::u16string& text, uint32_t value);
void Int64ToXmlText(std::u16string& text, int64_t value);
void UInt64ToXmlText(std::u16string& text, uint64_t value);
