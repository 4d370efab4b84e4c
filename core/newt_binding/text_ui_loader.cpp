/*
 * Loads the libraries with dlopen and finds their functions with dlsym. Each load that succeeds
 * appends its handle to one process-wide table. Symbol lookup walks that table in load order, so a
 * library has to be loaded before its functions are asked for.
 */
#include "core/newt_binding/text_ui_loader.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace NewtBinding {

int ForcePrivateLibraries = 0;

namespace {

// Handles in load order, ended by a null entry; only ever appended to, and
// nothing is unloaded. The program loads at most three libraries.
constexpr int kHandleCapacity = 8;
void* LibraryHandleTable[kHandleCapacity + 1] = {};
int g_handle_count = 0;

void AddHandle(void* handle) {
  // The bound keeps the last slot null, which is where ResolveTextUiSymbol stops.
  if (g_handle_count < kHandleCapacity) LibraryHandleTable[g_handle_count++] = handle;
}

}  // namespace

bool LoadLibraryTry(const char* path) {
  // RTLD_NOW makes undefined functions fail here, while the caller can still try another copy.
  void* handle = ::dlopen(path, RTLD_NOW);
  if (!handle) return false;
  AddHandle(handle);
  return true;
}

bool LoadFirstLibrary(const char* const* sonames) {
  for (const char* const* name = sonames; name && *name; ++name)
    if (LoadLibraryTry(*name)) return true;
  return false;
}

void LoadLibraryOrExit(const char* path) {
  void* handle = ::dlopen(path, RTLD_LAZY);
  if (!handle) {
    const char* message = ::dlerror();
    std::fprintf(stderr, "%s\n", message ? message : "");
    std::exit(-1);
  }
  AddHandle(handle);
}

void LoadTextUiLibrary(const char* const* sonames, const char* private_path, bool keep) {
  if (ForcePrivateLibraries || !LoadFirstLibrary(sonames)) LoadLibraryOrExit(private_path);
  // Deleting the file does not disturb a library loaded from it, which stays mapped.
  if (!keep) ::unlink(private_path);
}

void LoadTextUiLibraryPair(const char* const* sonames, const char* private_newt_path,
                           const char* private_slang_path, bool keep) {
  if (ForcePrivateLibraries || (!LoadFirstLibrary(sonames) && !LoadLibraryTry(private_newt_path))) {
    // S-Lang goes first so that newt's dependency is already in the process when newt loads.
    LoadLibraryOrExit(private_slang_path);
    LoadLibraryOrExit(private_newt_path);
  }
  if (!keep) {
    ::unlink(private_slang_path);
    ::unlink(private_newt_path);
  }
}

void* ResolveTextUiSymbol(const char* name) {
  for (int i = 0; LibraryHandleTable[i]; ++i) {
    // dlsym on a handle also searches that library's dependencies, so S-Lang's functions are found
    // through newt's handle when newt alone was loaded.
    void* address = ::dlsym(LibraryHandleTable[i], name);
    if (address) return address;
    ::dlerror();
  }
  std::fprintf(stderr, "Symbol not found: %s\n", name);
  std::exit(1);
}

}  // namespace NewtBinding
