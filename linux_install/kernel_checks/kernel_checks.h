// Facts about the running system that decide whether the snapshot module
// can be built and which packages fit: the kernel release and its version
// number, the kernel's build tree and the build tools, the library a
// program links against, and the version of glibc. They come from uname and
// from system tools run as child processes.
//
// The checks answer with an error text for the user (a catalogue message
// in the console's encoding) or null when all is well. The text lives in
// one buffer that the next check overwrites: use it before calling another.
// Only CheckKernelVersion throws; a fact that cannot be learnt is empty.
#pragma once

#include <optional>
#include <string>

// The release field of uname ("3.10.0-957.el7.x86_64"); empty when uname
// fails.
std::string GetKernelRelease();

// major * 65536 + minor * 256 + patch from the first three numbers of the
// release (each decimal, octal with a leading 0 or hexadecimal with 0x, as
// sscanf's %i reads them); 0 when the release does not begin with three.
int GetKernelVersionCode();

// The oldest kernel the snapshot module supports: 2.4.18.
inline constexpr int kMinimumKernelVersionCode = 0x20412;

// Throws FatalError naming the release when the running kernel is older
// than 2.4.18 (or its release does not begin with three numbers).
void CheckKernelVersion();

// Null when /lib/modules/<release>/build is a directory; else the text
// naming that path, how to get the kernel sources and where to read more.
const char* CheckKernelBuildDir();

// Null when "<tool> --version" runs and exits with 0; else the text that
// the package is to be installed.
const char* CheckToolInstalled(const std::string& tool);

// Whether a kernel module can be built: the build tree is there and gcc
// compiles a test object against its headers, in a fresh directory
// /tmp/tbsetup.XXXXXX that is removed when all went well and kept, with the
// compiler's output in test.log, when it did not. Null without any check
// when --skip-prereq-check is set.
const char* CheckKernelBuildEnvironment();

// The path ldd reports for the first line of its answer about `program`
// that contains `pattern`: that line's third word ("libc.so.6 =>
// /lib/libc.so.6 (0x...)"). Empty when no line contains the pattern, the
// line has no third word, or ldd does not run.
std::string GetLibraryPathFromLdd(const std::string& pattern, const std::string& program);

// The version of the C library: the name of the file libc.so.6 links to
// ("libc-2.17.so" gives "2.17"), or, where libc.so.6 is no link, the
// version of the rpm package that owns it ("glibc-2.17-326.el7.x86_64"
// gives "2.17-326.el7.x86_64"); when neither way tells, what the running
// C library reports of itself ("2.36"). Logged as "glibc version: ..." when
// found; none only when the library reports no version either.
std::optional<std::string> GetGlibcVersion();
