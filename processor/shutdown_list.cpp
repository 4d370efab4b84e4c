// The shutdown list: a doubly linked list of singleton nodes, newest at the
// head, whose links are reference records holding node pointers.
#include <cstdlib>
#include <vector>

#include "core/common/mutex.h"
#include "core/common/static_mutex.h"
#include "processor/singleton.h"

namespace Processor {

using Node = SingletonBase<true>;

// A linked node is counted once by the head or its newer neighbour's next_, and once more by its
// older neighbour's previous_ if it has one. Neighbours so keep each other alive until Unlink
// clears both directions.
struct ShutdownList {
  static constexpr int kRunning = 0;
  static constexpr int kRun = 1;
  static constexpr int kCleanedUp = 2;

  // Owners handed back by stores and references taken by reads, released
  // together once the links are consistent again.
  using Releases = std::vector<RefObject*>;

  static Common::StaticMutex& Mutex() {
    static Common::StaticMutex mutex;
    return mutex;
  }

  // Runs under the record mutex. A store releases nothing itself: it hands the old node's owner
  // back for the caller to release later.
  static void LinkCallback(void* context, int32_t operation, void* argument) {
    auto* link = static_cast<RefHolder*>(context);
    if (operation == kGcOpStore) {
      auto* args = static_cast<RefHolder::SetArgs*>(argument);
      auto* previous = static_cast<Node*>(link->value.exchange(args->value));
      args->previous_owner = previous != nullptr ? previous->owner_ : nullptr;
    } else if (operation == kGcOpRead) {
      auto* out = static_cast<RefHolder*>(argument);
      auto* held = static_cast<Node*>(link->value.load());
      // Taking the new reference before dropping the old one keeps the count above 0 when `out`
      // already holds the same node.
      if (held != nullptr) held->owner_->AddRef();
      if (auto* old = static_cast<Node*>(out->value.load())) old->owner_->Release();
      out->value.store(held);
    }
  }

  // The node a link points to, with a reference on its owner.
  static Node* Read(RefHolder& link) {
    // RefHolder has no destructor that releases, so the reference put in here passes to the
    // caller.
    RefHolder out;
    link.Get(out);
    return static_cast<Node*>(out.value.load());
  }

  static void Store(RefHolder& link, Node* node, Releases& releases) {
    RefObject* owner = node != nullptr ? node->owner_ : nullptr;
    if (owner != nullptr) owner->AddRef();
    RefHolder::SetArgs args{node, owner, nullptr};
    link.Set(args);
    if (args.previous_owner != nullptr) releases.push_back(args.previous_owner);
  }

  static void Keep(Node* node, Releases& releases) {
    if (node != nullptr) releases.push_back(node->owner_);
  }

  // A release may destroy a singleton, whose destructor enters Unlink and takes the list mutex
  // again on this thread.
  static void ReleaseAll(Releases& releases) {
    for (RefObject* owner : releases) owner->Release();
    releases.clear();
  }

  static void HeadCleanup() {
    RunShutdownList();
    Common::ScopedLock<Common::StaticMutex> lock(Mutex());
    // Unlink reads the head only in kRunning, so the state has to change before the head's record
    // is freed.
    state = kCleanedUp;
    head.Reset();
    head.Destroy();
  }

  // Under the mutex: the head, built on first use.
  static RefHolder& Head() {
    if (!head_built) {
      head.Create(nullptr, &LinkCallback, kGcRefPlain);
      head_built = true;
      std::atexit(&HeadCleanup);
    }
    return head;
  }

  // With B at the head, registering C sets C.next_ to B, the head to C and B.previous_ to C. C
  // gains two references; B ends with as many as before, as C.next_ takes over from the head.
  static void Register(Node& node) {
    Common::ScopedLock<Common::StaticMutex> lock(Mutex());
    RefHolder& first = Head();
    if (state != kRunning) return;
    Releases releases;
    Node* old = Read(first);
    Store(node.next_, old, releases);
    Store(first, &node, releases);
    if (old != nullptr) Store(old->previous_, &node, releases);
    Keep(old, releases);
    ReleaseAll(releases);
  }

  // In the order C, B, A, unlinking B sets A.previous_ to C and C.next_ to A. A repeated call, as
  // from the destructor after Run, finds both links null and changes nothing.
  static void Unlink(Node& node) {
    Common::ScopedLock<Common::StaticMutex> lock(Mutex());
    Releases releases;
    Node* previous = Read(node.previous_);
    Node* next = Read(node.next_);
    Store(node.previous_, nullptr, releases);
    Store(node.next_, nullptr, releases);
    if (next != nullptr) Store(next->previous_, previous, releases);
    if (previous != nullptr) Store(previous->next_, next, releases);
    // Without a previous node this is either the head or a node that is not linked; the comparison
    // keeps the latter from replacing the head.
    if (previous == nullptr && state == kRunning) {
      Node* first = Read(Head());
      if (first == &node) Store(Head(), next, releases);
      Keep(first, releases);
    }
    Keep(previous, releases);
    Keep(next, releases);
    ReleaseAll(releases);
  }

  static void Run() {
    Common::StaticMutex& mutex = Mutex();
    mutex.Lock();
    RefHolder& first = Head();
    if (state != kRunning) {
      mutex.Unlock();
      return;
    }
    Node* current = Read(first);
    while (current != nullptr) {
      // Unlink locks for itself; the reference taken by Read keeps `current` alive meanwhile.
      mutex.Unlock();
      Unlink(*current);
      mutex.Lock();
      Node* following = Read(first);
      // With no other reference left this destroys the singleton.
      current->owner_->Release();
      current = following;
    }
    // Set after the walk because Unlink advances the head only in kRunning; any earlier, the loop
    // would read the same node again and again.
    state = kRun;
    mutex.Unlock();
  }

  static inline RefHolder head;
  static inline bool head_built = false;
  static inline int state = kRunning;
};

SingletonBase<true>::SingletonBase(RefObject* owner) : owner_(owner) {
  // Both records must exist before Register, which stores through next_ and lets later nodes store
  // through previous_.
  previous_.Create(nullptr, &ShutdownList::LinkCallback, kGcRefPlain);
  next_.Create(nullptr, &ShutdownList::LinkCallback, kGcRefPlain);
  ShutdownList::Register(*this);
}

SingletonBase<true>::~SingletonBase() {
  ShutdownList::Unlink(*this);
  previous_.Reset();
  next_.Reset();
  previous_.Destroy();
  next_.Destroy();
}

void RunShutdownList() { ShutdownList::Run(); }

}  // namespace Processor
