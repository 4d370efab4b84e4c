// One bound entry point: a function with the library's name and signature
// whose real address is looked up by name on its first call.
#pragma once

#include <atomic>

#include "core/newt_binding/text_ui_loader.h"

namespace NewtBinding {

template <typename Function>
Function BoundFunction(std::atomic<void*>& cache, const char* name) {
  void* address = cache.load(std::memory_order_relaxed);
  if (!address) {
    address = ResolveTextUiSymbol(name);
    cache.store(address, std::memory_order_relaxed);
  }
  return reinterpret_cast<Function>(address);
}

}  // namespace NewtBinding

// Defines `name` with C linkage: `ret name params`, passing `args` through.
#define NEWT_BINDING_ENTRY(ret, name, params, args)                                   \
  extern "C" ret name params {                                                        \
    static std::atomic<void*> cache{nullptr};                                         \
    using Function = ret(*) params;                                                   \
    return ::NewtBinding::BoundFunction<Function>(cache, #name) args;                 \
  }
