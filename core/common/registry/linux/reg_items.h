// The storage behind registry entries: an Item lists an entry's subkeys and
// values, opens, creates and deletes them, and holds a value's attributes
// and text. Items have no locks of their own: every call comes under the
// lock of the registry node that owns the item.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/common/error.h"

namespace Common::Registry {

enum Sort { KEY = 0, VALUE = 1 };

class Item;

// How a loaded entry is deleted: keys of the fixed tree are refused before
// anything is touched; a file is removed before its loaded key is dropped
// (so a file that cannot be removed leaves the key as it was); an element
// is removed after the items that refer into it.
enum class DeleteOrder { Refuse, RemoveFirst, InvalidateFirst };

class ItemIterator {
 public:
  ItemIterator() = default;
  ItemIterator(const ItemIterator&) = delete;
  ItemIterator& operator=(const ItemIterator&) = delete;
  virtual ~ItemIterator() = default;
  virtual void Next() = 0;
  virtual bool IsValid() = 0;
  virtual std::u16string GetName() = 0;
  virtual Sort GetSort() = 0;
  virtual Error Open(std::unique_ptr<Item>& item) = 0;
  virtual Error Delete() = 0;
  virtual DeleteOrder Order() { return DeleteOrder::InvalidateFirst; }
};

class ItemProps {
 public:
  ItemProps() = default;
  ItemProps(const ItemProps&) = delete;
  ItemProps& operator=(const ItemProps&) = delete;
  virtual ~ItemProps() = default;
  virtual std::u16string getString(const std::u16string& name) = 0;
  virtual void setString(const std::u16string& name, const std::u16string& value) = 0;
  virtual std::u16string GetText() = 0;
  virtual void SetText(const std::u16string& text) = 0;
};

class Item {
 public:
  Item() = default;
  Item(const Item&) = delete;
  Item& operator=(const Item&) = delete;
  virtual ~Item() = default;
  virtual std::unique_ptr<ItemIterator> GetIterator() = 0;
  virtual std::unique_ptr<ItemProps> GetProps() = 0;
  virtual void MarkDeleted() = 0;
  virtual Error CreateSubitem(Sort sort, const std::u16string& name,
                              std::unique_ptr<Item>& item) = 0;
  // An iterator standing on the first entry (in storage order) of this
  // sort whose name equals `name` without case, or null when there is none.
  // The base scans; items with many entries keep an index.
  virtual std::unique_ptr<ItemIterator> Find(Sort sort, const std::u16string& name);
};

// Where the first-level keys of a mount point live: file prefix + key name
// + suffix in `directory`.
struct MountPoint {
  std::u16string directory;
  std::u16string prefix;
  std::u16string suffix;
};

// A node of the fixed tree above the mount points: either a list of
// children or a mount point.
struct TreeNode {
  std::u16string Name;
  std::vector<std::unique_ptr<TreeNode>> Children;
  std::unique_ptr<MountPoint> Mount;
  bool IsLeaf() const { return Mount != nullptr; }
};

class ItemFab {
 public:
  ItemFab() = default;
  ItemFab(const ItemFab&) = delete;
  ItemFab& operator=(const ItemFab&) = delete;
  virtual ~ItemFab() = default;
  virtual Error Create(const MountPoint& mount, std::unique_ptr<Item>& item) = 0;
};

// The standard tree below `base` ("/etc/Corvane"), without HKEY_CURRENT_USER.
std::unique_ptr<TreeNode> BuildStandardTree(const std::u16string& base);
void AddMount(TreeNode& node, const std::u16string& path, const MountPoint& mount);

// The item of the internal root: owns the tree and the factory.
std::unique_ptr<Item> MakeRootItem(std::unique_ptr<TreeNode> tree, std::unique_ptr<ItemFab> fab);
// The factory that makes a mount point's directory exist below `root`
// (an absolute directory path, normally "/").
std::unique_ptr<ItemFab> MakeCommonDirItemFab(const std::string& root);

// A first-level key stored in `path`: loads the file now and saves it when
// destroyed (when modified and not deleted). A file that exists but cannot
// be read or parsed gives an error and no item.
Error MakeFileItem(const std::u16string& name, const std::string& path,
                   std::unique_ptr<Item>& item);

// Records a failed save for TakeRegistrySaveError.
void RecordSaveError(const Error& error);

// The catalogue word used in the mount paths and the per-user directory.
std::u16string ProductWord();

}  // namespace Common::Registry
