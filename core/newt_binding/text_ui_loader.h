// Run-time loading of the text-interface (newt, with S-Lang beneath it) and
// option-parsing (popt) libraries. The program does not link them: it loads
// the system's copy when one loads and otherwise the private copy it ships,
// and every newt and popt function it calls goes through an entry point of
// the same name that looks the real function up on its first call.
//
// A private copy that cannot be loaded ends the process with the loader's
// message and status 255; a function no loaded library has ends it with
// "Symbol not found: <name>" and status 1.
#pragma once

namespace NewtBinding {

// Set by --disable-native-shared: the system's copies are not tried.
extern int ForcePrivateLibraries;

// System names tried in this order.
inline constexpr const char* kPoptSonames[] = {"libpopt.so", "libpopt.so.0", nullptr};
inline constexpr const char* kNewtSonames[] = {"libnewt.so", "libnewt.so.0.52", nullptr};
// Names of the private copies.
inline constexpr const char* kPrivatePoptName = "libpopt.so";
inline constexpr const char* kPrivateNewtName = "libnewt.so";
inline constexpr const char* kPrivateSlangName = "libslang.so";

// dlopen with RTLD_NOW; a loaded library joins the handle table.
bool LoadLibraryTry(const char* path);
// LoadLibraryTry of each name in turn, up to the first that loads.
bool LoadFirstLibrary(const char* const* sonames);
// dlopen with RTLD_LAZY; on failure the loader's message on standard error
// and exit status 255.
void LoadLibraryOrExit(const char* path);

// The system copy (unless ForcePrivateLibraries), else the private copy at
// `private_path`. Unless `keep`, the private file is deleted afterwards
// either way.
void LoadTextUiLibrary(const char* const* sonames, const char* private_path, bool keep);
// newt and its S-Lang: the system newt (unless ForcePrivateLibraries), then
// the private newt alone (the system may have a matching S-Lang), else the
// private S-Lang followed by the private newt. Unless `keep`, both private
// files are deleted afterwards (S-Lang first).
void LoadTextUiLibraryPair(const char* const* sonames, const char* private_newt_path,
                           const char* private_slang_path, bool keep);

// The address of `name` in the first loaded library that has it; "Symbol
// not found" and exit status 1 when none has.
void* ResolveTextUiSymbol(const char* name);

}  // namespace NewtBinding
