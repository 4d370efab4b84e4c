// The keys above the files: the fixed tree of mount points held in memory,
// and each mount point's directory, in which every file is a first-level key.
#include <dirent.h>
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "core/common/registry/linux/reg_errors.h"
#include "core/common/registry/linux/reg_items.h"
#include "core/common/registry/linux/reg_linux.h"
#include "core/common/registry/linux/reg_names.h"
#include "core/file/unix/fs_name.h"
#include "core/file/unix/posix_dir.h"
#include "core/include/file/file.h"

namespace Common::Registry {
namespace {

// A key above the mount points. It owns nothing: node and factory are references into what
// RootItem holds, so the root item must outlive every MemItem and MemIterator made from it.
class MemItem : public Item {
 public:
  MemItem(const TreeNode& node, ItemFab& fab) : Node_(node), Fab_(fab) {}
  std::unique_ptr<ItemIterator> GetIterator() override;
  std::unique_ptr<ItemProps> GetProps() override { return nullptr; }
  void MarkDeleted() override {}
  // The levels above the mounts are fixed when the tree is built, so a new key or value here is
  // refused whatever its sort or name.
  Error CreateSubitem(Sort, const std::u16string&, std::unique_ptr<Item>&) override {
    return NotSupported(1636, "CreateSubitem");
  }

 private:
  const TreeNode& Node_;
  ItemFab& Fab_;
};

class MemIterator final : public ItemIterator {
 public:
  MemIterator(const TreeNode& node, ItemFab& fab) : Node_(node), Fab_(fab) {}
  void Next() override { ++Position_; }
  bool IsValid() override { return Position_ < Node_.Children.size(); }
  // Past the end this gives an empty name, while Open indexes the children unchecked, so a caller
  // tests IsValid before opening.
  std::u16string GetName() override { return IsValid() ? Node_.Children[Position_]->Name : u""; }
  Sort GetSort() override { return KEY; }
  Error Open(std::unique_ptr<Item>& item) override {
    const TreeNode& child = *Node_.Children[Position_];
    // A leaf crosses from memory to disk: the factory turns its mount into a directory item,
    // creating missing directories on the way. An inner node just becomes another MemItem over the
    // same tree, which touches no file.
    if (child.IsLeaf()) return Fab_.Create(*child.Mount, item);
    item = std::make_unique<MemItem>(child, Fab_);
    return Error();
  }
  Error Delete() override { return NotSupported(1628, "Delete"); }
  DeleteOrder Order() override { return DeleteOrder::Refuse; }

 private:
  const TreeNode& Node_;
  ItemFab& Fab_;
  size_t Position_ = 0;
};

std::unique_ptr<ItemIterator> MemItem::GetIterator() {
  return std::make_unique<MemIterator>(Node_, Fab_);
}

class RootItem final : public MemItem {
 public:
  // The base is initialised before the members, so its references are taken while the parameters
  // still own the objects. Moving a unique_ptr leaves the object at its address, so the references
  // stay good afterwards.
  RootItem(std::unique_ptr<TreeNode> tree, std::unique_ptr<ItemFab> fab)
      : MemItem(*tree, *fab), StandardTreeHolder(std::move(tree)), Fab(std::move(fab)) {
    RegistryAssert(StandardTreeHolder && Fab, "StandardTreeHolder.get() && Fab.get()", __LINE__);
  }

 private:
  std::unique_ptr<TreeNode> StandardTreeHolder;
  std::unique_ptr<ItemFab> Fab;
};

// Adds a slash only where dir does not end in one: "/" and "etc" give "/etc", "/etc" and "x" give
// "/etc/x". An empty dir gives a path from the file system root, "/x".
std::string JoinPath(const std::string& dir, const std::string& name) {
  return (!dir.empty() && dir.back() == '/') ? dir + name : dir + "/" + name;
}

// A mount point's directory. It copies the path, prefix and suffix, so unlike MemItem it does not
// depend on the tree or the factory once made.
class CommonDirItem final : public Item {
 public:
  CommonDirItem(std::string dir, std::u16string prefix, std::u16string suffix)
      : Dir_(std::move(dir)), Prefix_(std::move(prefix)), Suffix_(std::move(suffix)) {}
  std::unique_ptr<ItemIterator> GetIterator() override;
  std::unique_ptr<ItemProps> GetProps() override { return nullptr; }
  void MarkDeleted() override {}
  Error CreateSubitem(Sort sort, const std::u16string& name, std::unique_ptr<Item>& item) override {
    // Each entry of the directory stands for a key, so there is no place to keep a value directly
    // under a mount point.
    if (sort == VALUE) return NotSupported(1991, "CreateSubitem");
    // Nothing is written until the new key's save creates the file.
    return MakeFileItem(name, JoinPath(Dir_, UnicodeToFsName(Prefix_ + name + Suffix_)), item);
  }

  const std::string& Dir() const { return Dir_; }
  const std::u16string& Prefix() const { return Prefix_; }
  const std::u16string& Suffix() const { return Suffix_; }

 private:
  std::string Dir_;
  std::u16string Prefix_;
  std::u16string Suffix_;
};

// Lists the directory as it is when the iteration starts.
class DirIterator final : public ItemIterator {
 public:
  // Only the names are read here; no file is opened until Open. A directory that cannot be opened
  // yields an empty list, the same as one without entries. The item is held by reference and must
  // outlive the iterator.
  explicit DirIterator(const CommonDirItem& item) : Item_(item) {
    if (DIR* dir = opendir(item.Dir().c_str())) {
      while (struct dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") Names_.push_back(name);
      }
      closedir(dir);
    }
  }
  void Next() override { ++Position_; }
  bool IsValid() override { return Position_ < Names_.size(); }
  // Turns a file name back into a key name, the reverse of what CreateSubitem builds. With an
  // empty prefix and the suffix ".config", "App.config" has 10 units and keeps 10 - 0 - 7 = 3,
  // "App". A name that does not fit the pattern, such as "notes.txt", is listed whole.
  std::u16string GetName() override {
    if (!IsValid()) return u"";
    std::u16string whole = FsNameToUnicode(Names_[Position_]);
    const std::u16string& prefix = Item_.Prefix();
    const std::u16string& suffix = Item_.Suffix();
    // The length test comes first: it keeps the subtraction for the suffix from wrapping below
    // zero, and keeps prefix and suffix from matching the same characters of a short name.
    if (whole.size() >= prefix.size() + suffix.size() && whole.compare(0, prefix.size(), prefix) == 0 &&
        whole.compare(whole.size() - suffix.size(), suffix.size(), suffix) == 0)
      return whole.substr(prefix.size(), whole.size() - prefix.size() - suffix.size());
    return whole;
  }
  Sort GetSort() override { return KEY; }
  Error Open(std::unique_ptr<Item>& item) override {
    // The path is built from the name as readdir gave it, not from the key name, so a file outside
    // the prefix and suffix pattern is still found under its real name.
    return MakeFileItem(GetName(), JoinPath(Item_.Dir(), Names_[Position_]), item);
  }
  // A file that cannot be removed is reported (the directory's own error);
  // one already gone is not.
  Error Delete() override {
    posix_dir dir(Item_.Dir());
    dir.Remove(FsNameToUnicode(Names_[Position_]).c_str());
    Error error = dir.TakeLastError();
    if (error.Failed() && !ErrorChainHasCode(error, kFileNotFound)) return error;
    return Error();
  }
  DeleteOrder Order() override { return DeleteOrder::RemoveFirst; }

 private:
  const CommonDirItem& Item_;
  std::vector<std::string> Names_;
  size_t Position_ = 0;
};

std::unique_ptr<ItemIterator> CommonDirItem::GetIterator() { return std::make_unique<DirIterator>(*this); }

class CommonDirItemFab final : public ItemFab {
 public:
  explicit CommonDirItemFab(std::string root) : Root_(std::move(root)) {}
  // Makes the mount directory exist (mode 0755 for what is created), for
  // reading as well as for writing.
  Error Create(const MountPoint& mount, std::unique_ptr<Item>& item) override {
    // Walks the mount's directory one component at a time from Root_, with dir growing to the path
    // reached so far. For Root_ "/r" and "a/b" it checks "/r/a", then "/r/a/b". Directories made
    // before a failure stay.
    std::string dir = Root_;
    std::u16string rest = mount.directory;
    while (!rest.empty()) {
      auto [head, tail] = SplitPath(rest, u'/');
      rest = tail;
      // Leading or doubled slashes give empty components, which add nothing to the path.
      if (head.empty()) continue;
      // Kept before dir moves on to the child, because the child is created through an object
      // opened on its parent.
      const std::string parent_dir = dir;
      dir = JoinPath(dir, UnicodeToFsName(head));
      struct stat st;
      // stat follows symbolic links, so a link to a directory is accepted as the directory.
      if (stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
      // Made through the directory object, so a failure is the file
      // system's own error (an unprivileged user and "/etc/Corvane").
      posix_dir parent(parent_dir);
      parent.CreateDir(head.c_str(), nullptr);
      Common::Error made = parent.TakeLastError();
      if (!made.Failed()) continue;
      // Only "already exists" deserves a second look, since another process may have created the
      // directory after the stat above. Any other failure goes to the caller unchanged.
      if (!ErrorChainHasCode(made, kFileExists)) return made;
      // Made meanwhile by someone else is fine; a file in the way is not.
      if (stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
      return RegError(kRegModule.Site("Create", 2064), kRegDirCreateFailed, 3735, u"Failed to create the directory.")
          .AddPosixError(ENOTDIR);
    }
    item = std::make_unique<CommonDirItem>(dir, mount.prefix, mount.suffix);
    return Error();
  }

 private:
  std::string Root_;
};

}  // namespace

// Takes over both the tree and the factory; they live as long as the returned item.
std::unique_ptr<Item> MakeRootItem(std::unique_ptr<TreeNode> tree, std::unique_ptr<ItemFab> fab) {
  return std::make_unique<RootItem>(std::move(tree), std::move(fab));
}

std::unique_ptr<ItemFab> MakeCommonDirItemFab(const std::string& root) {
  return std::make_unique<CommonDirItemFab>(root);
}

// Adds a mount under a backslash-separated path, one component per call, making the inner nodes
// that are missing. The path must not be empty and node must not itself be a mount. Names are
// compared exactly, case included.
void AddMount(TreeNode& node, const std::u16string& path, const MountPoint& mount) {
  RegistryAssert(!node.IsLeaf(), "!tree.IsLeaf()", __LINE__);
  auto [head, tail] = SplitPath(path, u'\\');
  RegistryAssert(!head.empty(), "!name.empty()", __LINE__);
  if (!tail.empty()) {
    TreeNode* child = nullptr;
    // Leaves are passed over, so a mount never gains children; an inner node of the same name is
    // made beside it instead.
    for (auto& c : node.Children)
      if (c->Name == head && !c->IsLeaf()) {
        child = c.get();
        break;
      }
    if (child == nullptr) {
      node.Children.push_back(std::make_unique<TreeNode>());
      child = node.Children.back().get();
      child->Name = head;
    }
    AddMount(*child, tail, mount);
    return;
  }
  // The last component becomes the leaf, with its own copy of the mount. There is no check for an
  // existing leaf of that name, so each path is to be added once.
  auto leaf = std::make_unique<TreeNode>();
  leaf->Name = head;
  leaf->Mount = std::make_unique<MountPoint>(mount);
  node.Children.push_back(std::move(leaf));
}

// The second mount reuses the "Software" node made by the first, so the root ends up with three
// children. A key's file follows from its mount: HKEY_USERS\App is kept in base +
// "/Users/App.config".
std::unique_ptr<TreeNode> BuildStandardTree(const std::u16string& base) {
  auto root = std::make_unique<TreeNode>();
  root->Name = u"root";
  const std::u16string word = ProductWord();
  AddMount(*root, u"HKEY_LOCAL_MACHINE\\Software\\" + word, {base, u"", u".config"});
  AddMount(*root, u"HKEY_LOCAL_MACHINE\\Software\\Policies\\" + word, {base + u"/Policies", u"", u".config"});
  AddMount(*root, u"HKEY_CLASSES_ROOT", {base + u"/ClassesRoot", u"", u".config"});
  AddMount(*root, u"HKEY_USERS", {base + u"/Users", u"", u".config"});
  return root;
}

}  // namespace Common::Registry
