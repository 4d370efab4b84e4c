// The in-memory form of every XML document: a tree of elements, each with a
// name, attributes, child elements and the text runs between the children.
// There are no separate node kinds for comments, instructions or namespaces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

class XmlTag {
 public:
  explicit XmlTag(std::string name);
  // Deep copy; the copy is a root (no parent).
  XmlTag(const XmlTag& other);
  XmlTag& operator=(const XmlTag&) = delete;
  // Destroys the whole subtree. It does not detach itself from a parent.
  ~XmlTag();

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
  std::map<std::string, std::u16string> Attributes;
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
