// Test program: binds popt the way the installer does and parses its own
// arguments with it.
//   popt_demo PRIVATE_COPY keep|delete native|private SYMBOL|- [ARGS...]
#include <dlfcn.h>
#include <popt.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/newt_binding/text_ui_loader.h"

int main(int argc, char** argv) {
  if (argc < 5) return 2;
  const char* private_copy = argv[1];
  bool keep = std::strcmp(argv[2], "keep") == 0;
  // Must be set before LoadTextUiLibrary, which reads it to decide whether to try the system
  // names.
  NewtBinding::ForcePrivateLibraries = std::strcmp(argv[3], "private") == 0;
  NewtBinding::LoadTextUiLibrary(NewtBinding::kPoptSonames, private_copy, keep);
  if (std::strcmp(argv[4], "-") != 0) NewtBinding::ResolveTextUiSymbol(argv[4]);

  // poptHelpOptions is a data table, not a function, so no entry point can forward to it; its
  // address is taken from the loaded library.
  auto* help = static_cast<struct poptOption*>(NewtBinding::ResolveTextUiSymbol("poptHelpOptions"));
  char* name = nullptr;
  int verbose = 0;
  struct poptOption options[] = {
      {"name", 'n', POPT_ARG_STRING, &name, 0, "a name", "NAME"},
      {"verbose", 'v', POPT_ARG_NONE, &verbose, 0, "talk", nullptr},
      {nullptr, '\0', POPT_ARG_INCLUDE_TABLE, help, 0, "Help options:", nullptr},
      POPT_TABLEEND};
  // Drops four entries so that the SYMBOL argument stands where popt expects the program name and
  // is skipped: with argc 9, popt gets 5 entries and parses 4.
  int popt_argc = argc - 4;
  const char** popt_argv = const_cast<const char**>(argv + 4);
  poptContext context = poptGetContext("popt_demo", popt_argc, popt_argv, options, 0);
  int rc;
  // Options whose val is 0 are stored by popt without being returned, so the body is empty; -1
  // marks the end and lower values are errors.
  while ((rc = poptGetNextOpt(context)) > 0) {
  }
  if (rc < -1) {
    std::printf("error=%s at %s\n", poptStrerror(rc), poptBadOption(context, 0));
    poptFreeContext(context);
    return 3;
  }
  Dl_info info{};
  dladdr(reinterpret_cast<void*>(&poptGetContext), &info);
  // &poptGetContext is the program's own entry point; the looked-up address is what leads dladdr
  // to the library file.
  void* real = NewtBinding::ResolveTextUiSymbol("poptGetContext");
  dladdr(real, &info);
  std::printf("source=%s\n", info.dli_fname ? info.dli_fname : "?");
  std::printf("name=%s verbose=%d\n", name ? name : "(none)", verbose);
  while (const char* arg = poptGetArg(context)) std::printf("arg=%s\n", arg);
  poptFreeContext(context);
  std::free(name);  // popt hands out its own copy of a string argument
  return 0;
}
