// Keys and values inside a registry file: views onto the elements of the
// file's tree, and the file item that loads the tree and saves it, merged
// with what other writers saved meanwhile.
#include <algorithm>
#include <atomic>
#include <map>
#include <string_view>
#include <unordered_map>
#include <memory>
#include <thread>
#include <utility>

#include "core/common/registry/linux/file_accessor.h"
#include "core/common/registry/linux/reg_errors.h"
#include "core/common/registry/linux/reg_items.h"
#include "core/common/registry/linux/reg_linux.h"
#include "core/common/registry/linux/reg_names.h"
#include "core/file/unix/fs_name.h"
#include "core/include/common/registry/registry.h"
#include "core/xml/xml.h"
#include "enterprise/common/strings/narrow.h"

namespace Common::Registry {
namespace {

const std::string kAttrName = "name";
const std::string kAttrType = "type";
const std::string kTagValue = "value";
const std::string kTagKey = "key";
const std::string kTagRegistry = "registry";

// Attribute names are 8-bit in the element tree: each unit's low byte.
std::string NarrowName(const std::u16string& name) {
  char* narrow = nullptr;
  Common::WideToNarrow(&narrow, name.c_str());
  std::string out(narrow);
  delete[] narrow;  // WideToNarrow hands out an array
  return out;
}

Sort SortOf(const XmlTag& child) { return child.Name == kTagValue ? VALUE : KEY; }

// The index key: the sort, then the name upper-cased as NameEquals compares it.
std::u16string IndexKey(Sort sort, const std::u16string& name) {
  return (sort == VALUE ? u"v" : u"k") + UpperCaseName(name);
}

class TagItem final : public Item {
 public:
  TagItem(XmlTag& element, std::atomic<bool>& modified) : E(element), Modified(modified) {}
  std::unique_ptr<ItemIterator> GetIterator() override;
  std::unique_ptr<ItemProps> GetProps() override;
  void MarkDeleted() override {}
  Error CreateSubitem(Sort sort, const std::u16string& name, std::unique_ptr<Item>& item) override {
    auto element = std::make_unique<XmlTag>(sort == VALUE ? kTagValue : kTagKey);
    element->setString(kAttrName, name);
    XmlTag& added = *element;
    E.AddChild(element.release());
    Modified = true;
    if (IndexBuilt) Index.emplace(IndexKey(sort, name), &added);  // the first of a name stays
    item = std::make_unique<TagItem>(added, Modified);
    return Error();
  }
  // A key may hold many values: look-ups by name go through an index of
  // the element's children, built at the first look-up.
  std::unique_ptr<ItemIterator> Find(Sort sort, const std::u16string& name) override;
  void ChildRemoved() {
    Index.clear();
    IndexBuilt = false;
  }

  XmlTag& E;
  // Set from the items of several nodes, each under its own node's lock.
  std::atomic<bool>& Modified;

 private:
  std::unordered_map<std::u16string, XmlTag*> Index;
  bool IndexBuilt = false;
};

class TagIterator final : public ItemIterator {
 public:
  explicit TagIterator(TagItem& item) : Item_(item) {}
  // Standing on `child`, as found through the index; its position is
  // looked up only if the iteration goes on.
  TagIterator(TagItem& item, XmlTag* child) : Item_(item), Pinned_(child) {}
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
    if (child == nullptr || !Item_.E.RemoveChild(child))
      return RegError(kRegModule.Site("Delete", 1788), kRegTagRemoveFailed, 3738, u"Failed to remove the tag.");
    Item_.ChildRemoved();
    delete child;  // the tree hands detached children over by raw pointer
    Pinned_ = nullptr;
    return Error();
  }

 private:
  void Resolve() {
    if (!Pinned_) return;
    const std::vector<XmlTag*>& children = Item_.E.Children;
    Position_ = static_cast<size_t>(std::find(children.begin(), children.end(), Pinned_) - children.begin());
    Pinned_ = nullptr;
  }
  XmlTag* Current() {
    if (Pinned_) return Pinned_;
    return Position_ < Item_.E.Children.size() ? Item_.E.Children[Position_] : nullptr;
  }

  TagItem& Item_;
  XmlTag* Pinned_ = nullptr;
  size_t Position_ = 0;
};

std::unique_ptr<ItemIterator> TagItem::Find(Sort sort, const std::u16string& name) {
  if (!IndexBuilt) {
    Index.reserve(E.Children.size());
    for (XmlTag* child : E.Children) Index.emplace(IndexKey(SortOf(*child), child->getString(kAttrName, u"")), child);
    IndexBuilt = true;
  }
  auto found = Index.find(IndexKey(sort, name));
  if (found == Index.end()) return nullptr;
  return std::make_unique<TagIterator>(*this, found->second);
}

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
  std::u16string GetText() override { return Item_.E.Text.empty() ? u"" : Item_.E.Text.front(); }
  void SetText(const std::u16string& text) override {
    if (Item_.E.Text.empty())
      Item_.E.Text.push_back(text);
    else
      Item_.E.Text.front() = text;
    Item_.Modified = true;
  }

 private:
  TagItem& Item_;
};

std::unique_ptr<ItemIterator> TagItem::GetIterator() { return std::make_unique<TagIterator>(*this); }
std::unique_ptr<ItemProps> TagItem::GetProps() { return std::make_unique<TagProps>(*this); }

// An input stream over bytes already read, for the XML reader.
class BytesInput final : public si_file {
 public:
  explicit BytesInput(const std::string& bytes) : Bytes_(bytes) {}
  using i_file::Read;
  void Read(void* buffer, uint32_t size, uint32_t& done) override {
    size_t left = Bytes_.size() - Position_;
    done = static_cast<uint32_t>(left < size ? left : size);
    std::copy(Bytes_.data() + Position_, Bytes_.data() + Position_ + done, static_cast<char*>(buffer));
    Position_ += done;
  }
  void Rewind() override { Position_ = 0; }
  uint64_t Size() override { return Bytes_.size(); }

 private:
  const std::string& Bytes_;
  size_t Position_ = 0;
};

// An output stream that collects the XML writer's bytes.
class BytesOutput final : public o_file {
 public:
  using o_file::Write;
  void Write(const void* data, uint32_t size, uint32_t& done) override {
    Bytes.append(static_cast<const char*>(data), size);
    done = size;
  }
  std::string Bytes;
};

std::unique_ptr<XmlTag> ParseXml(const std::string& bytes) {
  BytesInput input(bytes);
  std::unique_ptr<XmlTag> root;
  uint32_t line = 0, column = 0;
  if (!LoadXml(root, input, line, column)) return nullptr;
  return root;
}

std::unique_ptr<XmlTag> NewRegistryTag(const std::u16string& name) {
  auto tag = std::make_unique<XmlTag>(kTagRegistry);
  tag->setString(kAttrName, name);
  return tag;
}

XmlTag& NewChildTag(XmlTag& parent, const std::string& kind, const std::u16string& name) {
  auto* tag = new XmlTag(kind);  // owned by `parent` once added
  tag->setString(kAttrName, name);
  parent.AddChild(tag);
  return *tag;
}

struct MergeEntry {
  const XmlTag* OriginalData = nullptr;
  const XmlTag* NewData = nullptr;
  const XmlTag* OnDiskData = nullptr;
  bool IsKey = false;
};

// The entries of one kind in name order (code units). Names point into the
// trees, which outlive the merge.
std::vector<std::pair<const std::u16string*, MergeEntry>> CollectMergeEntries(const std::string& kind,
                                                                             const XmlTag* o, const XmlTag* n,
                                                                             const XmlTag* d) {
  std::vector<std::pair<const std::u16string*, MergeEntry>> entries;
  std::unordered_map<std::u16string_view, size_t> slots;
  const XmlTag* trees[3] = {o, n, d};
  for (int slot = 0; slot < 3; ++slot) {
    if (trees[slot] == nullptr) continue;
    for (const XmlTag* child : trees[slot]->Children) {
      if (child->Name != kind) continue;
      auto name = child->Attributes.find(kAttrName);
      if (name == child->Attributes.end()) continue;
      auto [at, added] = slots.emplace(std::u16string_view(name->second), entries.size());
      if (added) entries.push_back({&name->second, MergeEntry{}});
      MergeEntry& entry = entries[at->second].second;
      entry.IsKey = kind == kTagKey;
      (slot == 0 ? entry.OriginalData : slot == 1 ? entry.NewData : entry.OnDiskData) = child;
    }
  }
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return *a.first < *b.first; });
  return entries;
}

std::u16string FirstText(const XmlTag* tag) { return tag->Text.empty() ? u"" : tag->Text.front(); }

const XmlTag* MergeItem(const MergeEntry& entry) {
  RegistryAssert(entry.OriginalData || entry.NewData || entry.OnDiskData,
                 "item.OriginalData != 0 || item.NewData != 0 || item.OnDiskData != 0", __LINE__);
  if (!entry.OriginalData) return entry.NewData ? entry.NewData : entry.OnDiskData;
  if (!entry.NewData) return nullptr;     // deleted here
  if (!entry.OnDiskData) return nullptr;  // deleted by another writer
  if (entry.IsKey) return entry.OnDiskData;
  bool changed_here = entry.NewData->getString(kAttrType, u"") != entry.OriginalData->getString(kAttrType, u"") ||
                      FirstText(entry.NewData) != FirstText(entry.OriginalData);
  return changed_here ? entry.NewData : entry.OnDiskData;
}

// Level by level through a work list, not by recursion: a file may nest
// keys far deeper than the stack would take.
void MergeTags(const XmlTag* o, const XmlTag* n, const XmlTag* d, XmlTag& target) {
  struct Level {
    const XmlTag* o;
    const XmlTag* n;
    const XmlTag* d;
    XmlTag* target;
  };
  std::vector<Level> pending{{o, n, d, &target}};
  while (!pending.empty()) {
    Level level = pending.back();
    pending.pop_back();
    for (const auto& [name, entry] : CollectMergeEntries(kTagValue, level.o, level.n, level.d)) {
      const XmlTag* winner = MergeItem(entry);
      if (!winner) continue;
      XmlTag& value = NewChildTag(*level.target, kTagValue, *name);
      value.setString(kAttrType, winner->getString(kAttrType, u""));
      value.Text.front() = FirstText(winner);
    }
    for (const auto& [name, entry] : CollectMergeEntries(kTagKey, level.o, level.n, level.d)) {
      if (!MergeItem(entry)) continue;
      XmlTag& key = NewChildTag(*level.target, kTagKey, *name);
      pending.push_back({entry.OriginalData, entry.NewData, entry.OnDiskData, &key});
    }
  }
}

Error UnparsableFile(const std::string& path) {
  return RegParamError(kRegModule.Site("Load", __LINE__), kRegFileUnreadable,
                       u"The registry file is not a valid registry document; it is left as it is.",
                       RegParam::Path, FsNameToUnicode(path));
}

class FileItem final : public Item {
 public:
  FileItem(std::u16string name, std::string path) : Name(std::move(name)), Accessor(std::move(path)) {}

  Error Load() {
    std::string bytes;
    bool exists = false;
    COMMON_TRY(Accessor.Read(bytes, exists));
    // An empty file is what an interrupted first save leaves: an empty key.
    if (exists && !bytes.empty()) {
      CurrentXmlData = ParseXml(bytes);
      if (!CurrentXmlData) return UnparsableFile(Accessor.Path());
      OriginalXmlData = std::make_unique<XmlTag>(*CurrentXmlData);
      LoadedBytes = std::move(bytes);
    } else {
      CurrentXmlData = NewRegistryTag(Name);
      // A new key writes its file at release; an empty file that is only
      // read stays as it is.
      Modified = !exists;
    }
    RegistryAssert(CurrentXmlData->getString(kAttrName, std::u16string()) == Name,
                   "CurrentXmlData->getString(ATTR_NAME, String()) == name", __LINE__);
    Tag = std::make_unique<TagItem>(*CurrentXmlData, Modified);
    return Error();
  }

  ~FileItem() override {
    if (Modified && !Deleted) {
      Error error = Flush();
      if (error.Failed()) RecordSaveError(error);
    }
  }

  std::unique_ptr<ItemIterator> GetIterator() override { return Tag ? Tag->GetIterator() : nullptr; }
  std::unique_ptr<ItemProps> GetProps() override { return Tag ? Tag->GetProps() : nullptr; }
  void MarkDeleted() override { Deleted = true; }
  Error CreateSubitem(Sort sort, const std::u16string& name, std::unique_ptr<Item>& item) override {
    return Tag->CreateSubitem(sort, name, item);
  }
  std::unique_ptr<ItemIterator> Find(Sort sort, const std::u16string& name) override {
    return Tag ? Tag->Find(sort, name) : nullptr;
  }

 private:
  Error Flush() {
    std::string on_disk_bytes;
    COMMON_TRY(Accessor.BeginWrite(on_disk_bytes));
    std::unique_ptr<XmlTag> on_disk;
    const XmlTag* disk_tree = nullptr;
    if (!on_disk_bytes.empty() && OriginalXmlData && on_disk_bytes == LoadedBytes) {
      // Nobody changed the file since it was loaded: the loaded tree is it.
      disk_tree = OriginalXmlData.get();
    } else if (!on_disk_bytes.empty()) {
      on_disk = ParseXml(on_disk_bytes);
      disk_tree = on_disk.get();
      // Someone put a file here that does not parse: it is not ours to
      // overwrite.
      if (!on_disk) return UnparsableFile(Accessor.Path());
    }
    std::unique_ptr<XmlTag> target = NewRegistryTag(Name);
    MergeTags(OriginalXmlData.get(), CurrentXmlData.get(), disk_tree, *target);
    BytesOutput output;
    SaveXml(target.get(), output, kXmlIndent | kXmlByteOrderMark);
    Error error = Accessor.ReplaceWith(output.Bytes);
    Accessor.EndWrite();
    return error;
  }

  std::u16string Name;
  FileAccessor Accessor;
  std::unique_ptr<XmlTag> OriginalXmlData;
  std::unique_ptr<XmlTag> CurrentXmlData;
  std::unique_ptr<TagItem> Tag;
  std::string LoadedBytes;  // the file as loaded, to spot an unchanged file at save
  bool Deleted = false;
  std::atomic<bool> Modified{false};
};

thread_local Error t_save_error;

}  // namespace

Error MakeFileItem(const std::u16string& name, const std::string& path, std::unique_ptr<Item>& item) {
  auto file = std::make_unique<FileItem>(name, path);
  COMMON_TRY(file->Load());
  item = std::move(file);
  return Error();
}

void RecordSaveError(const Error& error) {
  if (!t_save_error.Failed()) t_save_error = error;
}

}  // namespace Common::Registry

namespace Common {

Error TakeRegistrySaveError() {
  Error error = std::move(Registry::t_save_error);
  Registry::t_save_error = Error();
  return error;
}

}  // namespace Common
