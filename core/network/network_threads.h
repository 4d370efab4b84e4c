// Thread creation for the socket layer's own workers, through a hook that
// a host program may replace.
#pragma once

#include "core/common/thread.h"

namespace Network {

using ThreadCreator = Common::ThreadAccessor* (*)(Common::Thread::Function function, void* argument);

// The default creator: a new Common::Thread owned by the caller.
Common::ThreadAccessor* CreateThreadObject(Common::Thread::Function function, void* argument);

struct ThreadCreationHook {
  ThreadCreator create = CreateThreadObject;
  bool replaced = false;
};

ThreadCreationHook& GetThreadCreationHook();

}  // namespace Network
