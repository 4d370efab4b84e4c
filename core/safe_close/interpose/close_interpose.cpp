// Puts the checked close in place of libc's close and fclose for a whole
// program: linked into an executable, these definitions take precedence over
// libc's for the program's own code and for every shared library it loads
// (libcurl, OpenSSL, libstdc++ streams), so a double close anywhere in the
// process is caught. The checked close reaches libc's functions through
// dlsym on libc itself, never through these symbols.
//
// Only programs link this object; test binaries and libraries do not, so
// the sanitizers keep their own view of descriptors there.
#include <cstdio>

#include "core/safe_close/safe_close.h"

extern "C" int close(int fd) { return SafeClose(fd); }

extern "C" int fclose(FILE* stream) { return SafeFclose(stream); }
