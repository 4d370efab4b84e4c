// The file item: a first-level key stored in one registry file, that loads
// the file's tree and saves it, merged with what other writers saved
// meanwhile.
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
#include "core/common/registry/linux/tag_item.h"
#include "core/file/unix/fs_name.h"
#include "core/include/common/registry/registry.h"
#include "core/xml/xml.h"

namespace Common::Registry {
namespace {

const std::string kAttrName = "name";
const std::string kAttrType = "type";
const std::string kTagValue = "value";
const std::string kTagKey = "key";
const std::string kTagRegistry = "registry";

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

// What MergeTags makes of a tree when neither an original nor a copy on
// disk stands beside it, which is also what it makes of any tree merged
// with one original that is on disk unchanged: done in place, so that the
// save of a large file holds no second tree. Each level keeps its values,
// then its keys, each sorted by name, the last of an exact name winning;
// a value keeps its name, its type and its first text run; anything else
// goes.
void NormalizeInPlace(XmlTag& root, const std::u16string& name) {
  struct Entry {
    const std::u16string* name;
    size_t position;  // in document order
    XmlTag* tag;
    bool operator<(const Entry& other) const {
      return *name != *other.name ? *name < *other.name : position < other.position;
    }
  };
  root.Name = kTagRegistry;
  std::vector<XmlTag*> pending{&root};
  while (!pending.empty()) {
    XmlTag& level = *pending.back();
    pending.pop_back();
    std::vector<Entry> kept[2];  // values, keys
    for (size_t i = 0; i < level.Children.size(); ++i) {
      XmlTag* child = level.Children[i];
      const int kind = child->Name == kTagValue ? 0 : child->Name == kTagKey ? 1 : -1;
      auto named = kind < 0 ? child->Attributes.end() : child->Attributes.find(kAttrName);
      if (kind < 0 || named == child->Attributes.end()) {
        delete child;
        continue;
      }
      kept[kind].push_back({&named->second, i, child});
    }
    level.Children.clear();
    for (std::vector<Entry>& list : kept) {
      // A file this system wrote is in order already.
      if (!std::is_sorted(list.begin(), list.end())) std::sort(list.begin(), list.end());
      for (size_t i = 0; i < list.size(); ++i) {
        if (i + 1 < list.size() && *list[i + 1].name == *list[i].name) {
          delete list[i].tag;  // the later one of the name wins
          continue;
        }
        level.Children.push_back(list[i].tag);
      }
    }
    level.Text.assign(level.Children.size() + 1, std::u16string());
    for (XmlTag* child : level.Children) {
      std::u16string child_name = std::move(child->Attributes.at(kAttrName));
      const bool is_value = child->Name == kTagValue;
      std::u16string type = is_value ? child->getString(kAttrType, u"") : std::u16string();
      child->Attributes.clear();
      child->setString(kAttrName, child_name);
      if (!is_value) {
        pending.push_back(child);
        continue;
      }
      child->setString(kAttrType, type);
      std::u16string text = FirstText(child);
      for (XmlTag* inner : child->Children) delete inner;
      child->Children.clear();
      child->Text.assign(1, std::move(text));
    }
  }
  root.Attributes.clear();
  root.setString(kAttrName, name);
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
      // The bytes, not a copy of the tree: the original tree is wanted only
      // when another writer changed the file meanwhile.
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
  // Runs once, as the item goes: the tree is not used after it.
  Error Flush() {
    Tag.reset();  // brings the root's lists up to date
    std::string on_disk_bytes;
    bool unchanged = false;
    COMMON_TRY(Accessor.BeginWrite(on_disk_bytes, unchanged));
    BytesOutput output;
    output.Bytes.reserve(LoadedBytes.size() + LoadedBytes.size() / 8 + 4096);
    if (unchanged || on_disk_bytes == LoadedBytes) {
      // The file on disk is the one loaded: merged with it, the tree comes
      // out as it is, put in order.
      std::string().swap(LoadedBytes);
      NormalizeInPlace(*CurrentXmlData, Name);
      SaveXml(CurrentXmlData.get(), output, kXmlIndent | kXmlByteOrderMark);
    } else {
      std::unique_ptr<XmlTag> original = LoadedBytes.empty() ? nullptr : ParseXml(LoadedBytes);
      std::unique_ptr<XmlTag> on_disk;
      if (!on_disk_bytes.empty()) {
        on_disk = ParseXml(on_disk_bytes);
        // Someone put a file here that does not parse: it is not ours to
        // overwrite.
        if (!on_disk) return UnparsableFile(Accessor.Path());
      }
      std::unique_ptr<XmlTag> target = NewRegistryTag(Name);
      MergeTags(original.get(), CurrentXmlData.get(), on_disk.get(), *target);
      SaveXml(target.get(), output, kXmlIndent | kXmlByteOrderMark);
    }
    Error error = Accessor.ReplaceWith(output.Bytes);
    Accessor.EndWrite();
    return error;
  }

  std::u16string Name;
  FileAccessor Accessor;
  std::unique_ptr<XmlTag> CurrentXmlData;
  std::unique_ptr<TagItem> Tag;
  std::string LoadedBytes;  // the file as loaded, for the merge at save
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
