// The node layer of the registry: shared, lazily loaded nodes over the
// storage items, and the key, value and iterator handles built on them.
#include "core/common/registry/linux/reg_linux.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <utility>

#include "core/common/registry/linux/reg_errors.h"
#include "core/common/safe_assert.h"
#include "core/common/registry/linux/reg_names.h"
#include "core/common/registry/linux/value_text.h"
#include "core/common/mutex.h"
#include "core/file/unix/fs_name.h"
#include "core/linex/linux_misc.h"

namespace Common {

RegValue::~RegValue() = default;
RegKey::~RegKey() = default;
RegKey::Iterator::~Iterator() = default;

namespace Registry {

// Ownership of the iterator passes to the caller while it still stands on the match. Null covers
// both an item that gives no iterator and a name that is absent, so a caller that must tell them
// apart has to call GetIterator itself, as TryHoldChild does.
std::unique_ptr<ItemIterator> Item::Find(Sort sort, const std::u16string& name) {
  std::unique_ptr<ItemIterator> items = GetIterator();
  if (!items) return nullptr;
  for (; items->IsValid(); items->Next())
    if (items->GetSort() == sort && NameEquals(items->GetName(), name)) return items;
  return nullptr;
}

namespace {

using Lock = ScopedLock<Mutex>;

// Equals the sum of ChildNodes.size() over the live nodes. Nodes have separate locks, so the total
// is atomic, and each change to a map's size has to be matched here.
std::atomic<uint64_t> g_child_entries{0};

// One registry entry, shared by the handles open on it. A child owns its parent and the parent
// only watches the child, so there is no cycle and the storage a child's item refers into outlives
// it. Mutex guards ItemPtr and ChildNodes; a null ItemPtr marks a deleted entry. Where two locks
// are needed the parent's is taken before the child's. Delete holds a child's lock while
// InvalidateNode takes it again, which needs a re-entrant mutex.
struct Node {
  std::weak_ptr<Node> Self;
  std::u16string Name;
  std::shared_ptr<Node> Parent;
  // The children that are open now. An entry outlives its node; expired
  // entries are swept whenever the map has doubled since the last sweep,
  // so that touching many entries one after the other keeps it small.
  std::map<std::u16string, std::weak_ptr<Node>> ChildNodes;
  size_t SweepAt = kFirstSweep;
  Common::Mutex Mutex;
  // Declared last so that it is destroyed first: a file item saves its
  // file while the rest of the node still stands.
  std::unique_ptr<Item> ItemPtr;

  static constexpr size_t kFirstSweep = 16;

  ~Node() { g_child_entries -= ChildNodes.size(); }

  // Null means no entry or an expired one. A node that was invalidated but is still held comes
  // back too, so callers check its ItemPtr. The lock must be held.
  std::shared_ptr<Node> GetChild(const std::u16string& id) {
    auto found = ChildNodes.find(id);
    return found == ChildNodes.end() ? nullptr : found->second.lock();
  }
  void AddChild(const std::u16string& id, const std::shared_ptr<Node>& child) {
    RegistryAssert(!GetChild(id), "!GetChild(id)", __LINE__);
    // With 16 entries the next call sweeps. If 10 are still open the next sweep comes at 20; if 3
    // are, at 16 again.
    if (ChildNodes.size() >= SweepAt) {
      g_child_entries -= std::erase_if(ChildNodes, [](const auto& entry) { return entry.second.expired(); });
      SweepAt = std::max(kFirstSweep, 2 * ChildNodes.size());
    }
    // An expired entry under the same id is overwritten, which leaves the map's size and therefore
    // the total unchanged.
    auto [entry, added] = ChildNodes.insert_or_assign(id, child);
    if (added) ++g_child_entries;
  }
  void RemoveChild(const std::u16string& id) { g_child_entries -= ChildNodes.erase(id); }
};
using NodePtr = std::shared_ptr<Node>;

NodePtr NewNode(const std::u16string& name, NodePtr parent, std::unique_ptr<Item> item) {
  // Not make_shared: an expired entry in the parent's map would keep the
  // whole node's memory, not only the count block.
  NodePtr node(new Node);
  // Self lets code that has only a Node& obtain an owning pointer, so nodes have to be made here:
  // MakeNodeIterator, NodeProps and HoldChild rely on it.
  node->Self = node;
  node->Name = name;
  node->Parent = std::move(parent);
  node->ItemPtr = std::move(item);
  return node;
}

// The prefix keeps a key and a value of the same name apart: "Run" becomes "kRun" or "vRun". Case
// is kept, so an id must be built from the stored spelling whenever the entry already exists.
std::u16string MakeChildId(Sort sort, const std::u16string& name) {
  RegistryAssert(sort == KEY || sort == VALUE, "sort == KEY || sort == VALUE", __LINE__);
  return (sort == KEY ? u"k" : u"v") + name;
}

// A position among a node's entries; keeps the node alive.
struct NodeIterator {
  Node* Parent;
  // Declared before ItemItr so that the storage iterator is destroyed while the node it refers
  // into still stands.
  NodePtr Hold;
  std::unique_ptr<ItemIterator> ItemItr;

  // ItemItr may refer into the node's item, so it is used only while ItemPtr is set. Once the node
  // is invalidated the iterator simply reads as ended.
  bool IsValid() {
    Lock lock(Parent->Mutex);
    return Parent->ItemPtr && ItemItr->IsValid();
  }
  void Next() {
    Lock lock(Parent->Mutex);
    if (Parent->ItemPtr) ItemItr->Next();
  }
  // The node can be deleted between a caller's IsValid and this call; KEY is then only a
  // placeholder, and a later GetNode reports the deletion.
  Sort GetSort() {
    Lock lock(Parent->Mutex);
    return Parent->ItemPtr ? ItemItr->GetSort() : KEY;
  }
  std::u16string GetName() {
    Lock lock(Parent->Mutex);
    return Parent->ItemPtr ? ItemItr->GetName() : std::u16string();
  }
};

// On the node's first entry, or with `name`, on its first entry of that
// sort and name.
std::unique_ptr<NodeIterator> MakeNodeIterator(Node& node, const Sort* sort = nullptr,
                                               const std::u16string* name = nullptr) {
  // `sort` is read only when `name` is given, so the two must be passed together. Null means the
  // node is deleted or has no such entry.
  Lock lock(node.Mutex);
  if (!node.ItemPtr) return nullptr;
  std::unique_ptr<ItemIterator> items = name ? node.ItemPtr->Find(*sort, *name) : node.ItemPtr->GetIterator();
  if (!items) return nullptr;
  auto it = std::make_unique<NodeIterator>();
  it->Parent = &node;
  it->Hold = node.Self.lock();
  RegistryAssert(it->Hold != nullptr, "Parent", __LINE__);
  it->ItemItr = std::move(items);
  return it;
}

// The properties of one entry; holds the node's lock while it lives.
class NodeProps {
 public:
  // Locks by hand because the lock has to outlive this function: it is either released on the
  // failure path or handed to the new object, whose destructor releases it.
  static std::unique_ptr<NodeProps> Make(Node& node) {
    node.Mutex.Lock();
    std::unique_ptr<ItemProps> props = node.ItemPtr ? node.ItemPtr->GetProps() : nullptr;
    if (!props) {
      node.Mutex.Unlock();
      return nullptr;
    }
    return std::unique_ptr<NodeProps>(new NodeProps(node, std::move(props)));
  }
  ItemProps& Props() { return *props_; }
  ~NodeProps() {
    // The properties refer into the item, so they go before the lock does. hold_ is released only
    // after this body, which keeps the mutex alive through Unlock.
    props_.reset();
    node_.Mutex.Unlock();
  }

 private:
  // Takes over the lock that Make took.
  NodeProps(Node& node, std::unique_ptr<ItemProps> props)
      : node_(node), hold_(node.Self.lock()), props_(std::move(props)) {}
  Node& node_;
  NodePtr hold_;
  std::unique_ptr<ItemProps> props_;
};

// With node's lock held: the live child for the iterator's entry, loaded
// from the storage when needed.
Error HoldChild(Node& node, ItemIterator& items, NodePtr& child) {
  // The stored spelling, not the caller's: opening "RUN" and "run" leads to the same id and so to
  // the same node.
  std::u16string name = items.GetName();
  std::u16string id = MakeChildId(items.GetSort(), name);
  // Reusing the live node gives all handles on an entry one item and one lock; a second item over
  // the same storage would not see the first one's state.
  if (NodePtr live = node.GetChild(id)) {
    child = live;
    return Error();
  }
  std::unique_ptr<Item> item;
  COMMON_TRY(items.Open(item));
  RegistryAssert(item != nullptr, "ItemPtr.get()", __LINE__);
  child = NewNode(name, node.Self.lock(), std::move(item));
  node.AddChild(id, child);
  return Error();
}

Error GetNode(NodeIterator& it, NodePtr& child) {
  Lock lock(it.Parent->Mutex);
  if (!it.Parent->ItemPtr) return DeletedItem(883, "GetNode");
  // An iterator past its last entry stands on nothing that could be opened.
  if (!it.ItemItr->IsValid())
    return RegError(kRegModule.Site("GetNode", 891), kRegDeletedEntry, 3734,
                    u"There is an attempt to dereference an iterator to a deleted registry entry.");
  // Declared before child_lock so that the child's mutex is unlocked before this reference to the
  // child is dropped.
  NodePtr found;
  COMMON_TRY(HoldChild(*it.Parent, *it.ItemItr, found));
  // A live child may have been invalidated already, when its deletion from the storage failed
  // afterwards. `child` is set only after this check, so on failure the caller's pointer is
  // unchanged.
  Lock child_lock(found->Mutex);
  if (!found->ItemPtr)
    return RegError(kRegModule.Site("GetNode", 891), kRegDeletedEntry, 3734,
                    u"There is an attempt to dereference an iterator to a deleted registry entry.");
  child = found;
  return Error();
}

// Walks the path one key at a time and creates nothing. For the key path "A\B" it finds "A", opens
// its node, then returns an iterator on "B" without opening it. A trailing separator leaves an
// empty tail, so "A\" finds "A". Failures on the way also give null, which callers report as not
// found.
std::unique_ptr<NodeIterator> FindEntry(NodePtr node, Sort sort, std::u16string path) {
  while (true) {
    auto [head, tail] = SplitPath(path, u'\\');
    RegistryAssert(!head.empty(), "!name.empty()", __LINE__);
    // Values are looked up directly in the starting key, so a value name that contains a separator
    // matches nothing.
    if (sort == VALUE && !tail.empty()) return nullptr;
    std::unique_ptr<NodeIterator> it = MakeNodeIterator(*node, &sort, &head);
    if (!it || !it->IsValid()) return nullptr;
    if (tail.empty()) return it;
    NodePtr child;
    if (GetNode(*it, child).Failed() || !child) return nullptr;
    node = child;
    path = tail;
  }
}

// Looks up and creates under a single lock, so two threads asking for the same new name cannot
// both create it. `existed` tells the caller whether the contents still need their initial state.
Error TryHoldChild(Node& node, Sort sort, const std::u16string& name, NodePtr& child, bool& existed) {
  Lock lock(node.Mutex);
  if (!node.ItemPtr) return DeletedItem(823, "TryHoldChild");
  // A null from Find means only that the name is absent and leads to creation, so an item that
  // gives no iterator has to be turned away first.
  if (std::unique_ptr<ItemIterator> probe = node.ItemPtr->GetIterator(); !probe)
    return DeletedItem(823, "TryHoldChild");
  std::u16string wanted = MakeChildId(sort, name);
  if (std::unique_ptr<ItemIterator> items = node.ItemPtr->Find(sort, name)) {
    existed = true;
    return HoldChild(node, *items, child);
  }
  std::unique_ptr<Item> item;
  COMMON_TRY(node.ItemPtr->CreateSubitem(sort, name, item));
  child = NewNode(name, node.Self.lock(), std::move(item));
  node.AddChild(wanted, child);
  existed = false;
  return Error();
}

// Works from the leaves up, since the items below refer into this one's storage. No open
// descendant is missed: it owns its parent, so the nodes between are live as well. Handles stay
// usable but find ItemPtr null and report a deleted entry. A second call does nothing.
void InvalidateNode(Node& node) {
  Lock lock(node.Mutex);
  if (!node.ItemPtr) return;
  for (auto& entry : node.ChildNodes)
    if (NodePtr child = entry.second.lock()) InvalidateNode(*child);
  // Marking comes before the reset because a file item saves itself when destroyed unless it is
  // marked deleted; the other order could write a removed file back.
  node.ItemPtr->MarkDeleted();
  node.ItemPtr.reset();
}

Error Delete(NodeIterator& it) {
  Node& node = *it.Parent;
  Lock lock(node.Mutex);
  if (!node.ItemPtr) return DeletedItem(937, "Delete");
  // Taken before the deletion, after which the iterator no longer stands on this entry.
  std::u16string id = MakeChildId(it.ItemItr->GetSort(), it.ItemItr->GetName());
  NodePtr child = node.GetChild(id);
  // With no live node there are no handles to invalidate, so the storage alone is changed. An
  // expired map entry may stay until the next sweep.
  if (!child) return it.ItemItr->Delete();
  Lock child_lock(child->Mutex);
  if (!child->ItemPtr) return DeletedItem(944, "Delete");
  switch (it.ItemItr->Order()) {
    case DeleteOrder::Refuse:
      // Keys of the fixed tree: refused before anything below is touched.
      return it.ItemItr->Delete();
    case DeleteOrder::RemoveFirst:
      // A file: when it cannot be removed, the loaded key stays as it was.
      COMMON_TRY(it.ItemItr->Delete());
      InvalidateNode(*child);
      break;
    case DeleteOrder::InvalidateFirst:
      // An element: the items below it refer into it and go first.
      InvalidateNode(*child);
      COMMON_TRY(it.ItemItr->Delete());
      break;
  }
  // `child` is still live here. Left in the map, it would be handed out as the node of an entry
  // created later under the same name.
  node.RemoveChild(id);
  return Error();
}

Error ValueNotFound(uint32_t line, const char* function, const char16_t* name) {
  return RegParamError(kRegModule.Site(function, line), kRegValueNotFound,
                       CatalogText(3741, u"The value cannot be found."), RegParam::Value, name);
}

Error SubkeyNotFound(uint32_t line, const char* function, const char16_t* path) {
  return RegParamError(kRegModule.Site(function, line), kRegSubkeyNotFound,
                       CatalogText(3740, u"The subkey cannot be found."), RegParam::Key, path);
}

// *out must be null or a handle owned by the caller, since it is deleted. Callers get here only
// after everything else succeeded, so a failed call leaves the old handle in place.
template <class Handle>
void Replace(Handle** out, Handle* handle) {
  delete *out;  // handles are owned through raw pointers by the interface
  *out = handle;
}

class RegValueImpl final : public RegValue {
 public:
  explicit RegValueImpl(NodePtr node) : NodePtr_(std::move(node)) {
    RegistryAssert(NodePtr_ != nullptr, "NodePtr", __LINE__);
  }
  Error GetValue(RegValueData& data) override {
    // Text and type are read under one hold of the lock, so a concurrent SetValue cannot pair the
    // old type with the new text.
    std::unique_ptr<NodeProps> props = NodeProps::Make(*NodePtr_);
    if (!props) return ValueReadFailed(1133, "GetValue");
    std::u16string text = props->Props().GetText();
    std::u16string type = props->Props().getString(u"type");
    return DeserializeValue(type, text, data);
  }
  Error SetValue(const RegValueData& data) override {
    std::unique_ptr<NodeProps> props = NodeProps::Make(*NodePtr_);
    if (!props) return ValueReadFailed(1150, "SetValue");
    StoredValue stored = SerializeValue(data);
    props->Props().setString(u"type", stored.type);
    props->Props().SetText(stored.text);
    return Error();
  }
  Error GetName(std::u16string& name) override {
    // Name is set once in NewNode and not changed afterwards, so no lock is needed, and a deleted
    // entry can still give its name.
    name = NodePtr_->Name;
    return Error();
  }

 private:
  NodePtr NodePtr_;
};

class RegKeyImpl;

// Shows only the entries of one sort out of the node's mixed list. The constructor and Next both
// end in Skip, so between calls the position is on a matching entry or past the end.
template <class Base, Sort kSort>
class IteratorImpl final : public Base {
 public:
  explicit IteratorImpl(std::unique_ptr<NodeIterator> it) : NodeItr(std::move(it)) { Skip(); }
  void Next() override {
    NodeItr->Next();
    Skip();
  }
  bool IsValid() override { return NodeItr->IsValid(); }
  // The return type follows Base: RegValue* or RegKey*. The bodies come after RegKeyImpl, which
  // they construct.
  decltype(std::declval<Base>().Get()) Get() override;

 private:
  void Skip() {
    while (NodeItr->IsValid() && NodeItr->GetSort() != kSort) NodeItr->Next();
  }
  std::unique_ptr<NodeIterator> NodeItr;
};

class RegKeyImpl final : public RegKey {
 public:
  explicit RegKeyImpl(NodePtr node) : NodePtr_(std::move(node)) {
    RegistryAssert(NodePtr_ != nullptr, "NodePtr", __LINE__);
  }
  Error GetName(std::u16string& name) override {
    name = NodePtr_->Name;
    return Error();
  }
  // The caller owns the iterator; null means that this key has been deleted.
  ValueIterator* GetValueIterator() override {
    std::unique_ptr<NodeIterator> it = MakeNodeIterator(*NodePtr_);
    return it ? new IteratorImpl<ValueIterator, VALUE>(std::move(it)) : nullptr;
  }
  KeyIterator* GetKeyIterator() override {
    std::unique_ptr<NodeIterator> it = MakeNodeIterator(*NodePtr_);
    return it ? new IteratorImpl<KeyIterator, KEY>(std::move(it)) : nullptr;
  }
  Error CreateValue(const char16_t* name, RegValue** value) override {
    RegistryAssert(name != nullptr, "name", __LINE__);
    if (name == nullptr) name = u"";
    NodePtr child;
    bool existed = false;
    COMMON_TRY(TryHoldChild(*NodePtr_, VALUE, name, child, existed));
    {
      // Only a value created just now gets the default type and empty text; an existing one keeps
      // its contents. The block ends the lock before Replace deletes the caller's old handle,
      // which may destroy other nodes.
      std::unique_ptr<NodeProps> props = NodeProps::Make(*child);
      if (!props) return ValueReadFailed(1199, "CreateValue");
      if (!existed) {
        props->Props().setString(u"type", u"TString");
        props->Props().SetText(std::u16string());
      }
    }
    Replace<RegValue>(value, new RegValueImpl(child));
    return Error();
  }
  Error OpenValue(const char16_t* name, RegValue** value) override {
    RegistryAssert(name != nullptr, "name", __LINE__);
    if (name == nullptr) name = u"";
    std::unique_ptr<NodeIterator> it = FindEntry(NodePtr_, VALUE, name);
    if (!it) return ValueNotFound(1216, "OpenValue", name);
    NodePtr child;
    COMMON_TRY(GetNode(*it, child));
    Replace<RegValue>(value, new RegValueImpl(child));
    return Error();
  }
  Error DeleteValue(const char16_t* name) override {
    RegistryAssert(name != nullptr, "name", __LINE__);
    if (name == nullptr) name = u"";
    std::unique_ptr<NodeIterator> it = FindEntry(NodePtr_, VALUE, name);
    if (!it) return ValueNotFound(1233, "DeleteValue", name);
    // Held until the end, so Delete finds a live node and invalidates it for other handles on the
    // same value.
    NodePtr child;
    COMMON_TRY(GetNode(*it, child));
    // The value's lock is released before Delete takes the key's.
    if (!NodeProps::Make(*child))
      return RegParamError(kRegModule.Site("DeleteValue", 1243), kRegValueReadFailed,
                           CatalogText(3737, u"Failed to read the registry value."), RegParam::Value,
                           name);
    return Delete(*it);
  }
  // Each missing step is created: for "A\B", "A" is opened or created first, then "B" below it. If
  // a later step fails, the earlier ones stay.
  Error CreateSubkey(const char16_t* path, RegKey** key) override {
    RegistryAssert(path != nullptr, "name", __LINE__);
    std::u16string rest = path ? path : u"";
    NodePtr node = NodePtr_;
    while (true) {
      auto [head, tail] = SplitPath(rest, u'\\');
      NodePtr child;
      bool existed = false;
      COMMON_TRY(TryHoldChild(*node, KEY, head, child, existed));
      if (tail.empty()) {
        Replace<RegKey>(key, new RegKeyImpl(child));
        return Error();
      }
      node = child;
      rest = tail;
    }
  }
  Error OpenSubkey(const char16_t* path, RegKey** key) override {
    RegistryAssert(path != nullptr, "name", __LINE__);
    if (path == nullptr) path = u"";
    std::unique_ptr<NodeIterator> it = FindEntry(NodePtr_, KEY, path);
    if (!it) return SubkeyNotFound(1280, "OpenSubkey", path);
    NodePtr child;
    COMMON_TRY(GetNode(*it, child));
    Replace<RegKey>(key, new RegKeyImpl(child));
    return Error();
  }
  // The target is not opened here. Delete invalidates whatever is already open at or below it.
  Error DeleteSubkey(const char16_t* path) override {
    RegistryAssert(path != nullptr, "name", __LINE__);
    if (path == nullptr) path = u"";
    std::unique_ptr<NodeIterator> it = FindEntry(NodePtr_, KEY, path);
    if (!it) return SubkeyNotFound(1296, "DeleteSubkey", path);
    return Delete(*it);
  }
  // DeleteSubkey makes no check for subkeys, so both calls do the same work.
  Error DeleteSubkeyTree(const char16_t* path) override { return DeleteSubkey(path); }

 private:
  NodePtr NodePtr_;
};

// Null when the entry was deleted or cannot be opened. The position does not move, so a repeated
// call gives another handle on the same entry, each owned by the caller.
template <>
RegValue* IteratorImpl<RegKey::ValueIterator, VALUE>::Get() {
  NodePtr child;
  if (GetNode(*NodeItr, child).Failed() || !child) return nullptr;
  return new RegValueImpl(child);
}

template <>
RegKey* IteratorImpl<RegKey::KeyIterator, KEY>::Get() {
  NodePtr child;
  if (GetNode(*NodeItr, child).Failed() || !child) return nullptr;
  return new RegKeyImpl(child);
}

const char16_t* RootKeyName(uint32_t handle) {
  switch (handle) {
    case kHkeyClassesRoot: return u"HKEY_CLASSES_ROOT";
    case kHkeyCurrentUser: return u"HKEY_CURRENT_USER";
    case kHkeyLocalMachine: return u"HKEY_LOCAL_MACHINE";
    case kHkeyUsers: return u"HKEY_USERS";
    default: return nullptr;
  }
}

Error BadInitializer(uint32_t line) {
  return RegError(kRegModule.Site("DoCreateRegistry", line), kRegBadInitializer, 3742,
                  u"The registry directory initializer is invalid.");
}

}  // namespace

// Execution continues after the report, so callers still need to handle the bad case, as the
// handles do by replacing a null name with an empty one.
void RegistryAssert(bool holds, const char* expression, int line) {
  if (!holds) (void)SafeAssertFailed(expression, "core/common/registry/linux/reg_linux", line);
}

std::u16string ProductWord() { return CatalogText(213, u"Corvane"); }

uint64_t OpenChildEntries() { return g_child_entries; }

Error DoCreateRegistry(RegKey** key, uint32_t handle, const std::string& root,
                       std::unique_ptr<TreeNode> tree) {
  if (root.empty()) return BadInitializer(2110);
  NodePtr top = NewNode(u"root", nullptr, MakeRootItem(std::move(tree), MakeCommonDirItemFab(root)));
  const char16_t* name = RootKeyName(handle);
  if (name == nullptr) return BadInitializer(2133);
  RegKeyImpl root_key(top);
  // root_key is now the only owner of the root node. After it goes, the opened key keeps the root
  // alive through its Parent pointer.
  top.reset();
  return root_key.OpenSubkey(name, key);
}

// HOME is consulted only when the real user has no passwd entry. A home of "/home/u" gives
// "/home/u/." followed by the product word; an empty or unknown home falls back to the system-wide
// directory.
std::u16string CurrentUserRegistryDir() {
  std::string home;
  bool have_home = false;
  LinuxEx::PasswdEntry entry;
  // A passwd entry's home counts as it is, even when empty.
  if (LinuxEx::GetPasswdEntry(getuid(), entry)) {
    home = entry.home_directory;
    have_home = true;
  } else if (const char* env = std::getenv("HOME")) {
    home = env;
    have_home = true;
  }
  if (!have_home || home.empty()) return u"/etc/Corvane";
  return FsNameToUnicode(home) + u"/." + ProductWord();
}

std::unique_ptr<TreeNode> StandardTreeWithUser(const std::u16string& home_registry_dir) {
  std::unique_ptr<TreeNode> tree = BuildStandardTree(u"/etc/Corvane");
  // By the MountPoint rule, a first-level key "Software" is stored in the file
  // ".hkcu_Software.config" in that directory.
  AddMount(*tree, u"HKEY_CURRENT_USER", MountPoint{home_registry_dir, u".hkcu_", u".config"});
  return tree;
}

}  // namespace Registry

// Each call builds its own tree and root node, so handles from separate calls share no nodes or
// locks.
Error CreateRegistry(RegKey** key, uint32_t handle, bool) {
  std::unique_ptr<Registry::TreeNode> tree =
      Registry::StandardTreeWithUser(Registry::CurrentUserRegistryDir());
  return Registry::DoCreateRegistry(key, handle, "/", std::move(tree));
}

}  // namespace Common
