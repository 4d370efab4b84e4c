// Files the installer needs outside its own process, taken from its resource
// archive: the private copies of the compiler runtime, of the text-interface
// libraries and of the option-parsing library, and the package-signing key.
//
// A relative target goes into one private directory per run, made fresh
// with mkdtemp (mode 0700) under the extraction base and removed with all it
// holds when the process ends: libraries there are loaded as root, so no
// other user may plant or swap a file in their place. An absolute target is
// replaced atomically (written beside it, then renamed over it), never
// through a link found at that path.
//
// A resource missing from the archive, or a file that cannot be written
// whole, ends the process with status 255 and the reason on standard error.
#pragma once

#include <string>

// Copies the resource `name` (looked up with language fallback) to `target`
// (null: the resource name). A name containing ".so" is a shared library:
// with `load` it is loaded (lazily) and its file removed at once; without,
// it is kept for the caller. Other files get mode 0644 when the name
// contains ".txt", 0755 otherwise. Returns the path written.
std::string ExtractResource(const char* name, const char* target, bool load);

// Where the private copy of the text-interface or option library `name`
// comes from: extracted from the archive into the private directory, or,
// for the uninstall copy of the program (`from_uninstall_dir`), the
// installed product's uninstall directory (not tested, not extracted).
std::string GetInstallSO(const char* name, bool from_uninstall_dir);

// The extraction base: HOME when the running user owns it and nobody else
// may write into it, else /var/tmp.
std::string GetHomeOrVarTmp();

// The running product's install directory: the brand library directory and
// product_short_name (or "QuillstreamAgent" without that string), kept for
// the run.
const std::string& GetInstallDir();
