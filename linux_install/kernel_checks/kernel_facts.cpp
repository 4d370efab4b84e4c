// The kernel release and its version number.
#include <sys/utsname.h>

#include <cstdio>

#include "linux_install/kernel_checks/kernel_checks.h"

std::string GetKernelRelease() {
  struct utsname name;
  if (::uname(&name) != 0) return {};
  return name.release;
}

int GetKernelVersionCode() {
  std::string release = GetKernelRelease();
  int major = 0, minor = 0, patch = 0;
  // A failed uname leaves the release empty; sscanf then returns EOF, not 3, and the resulting 0
  // makes CheckKernelVersion refuse the kernel.
  if (std::sscanf(release.c_str(), "%i.%i.%i", &major, &minor, &patch) != 3) return 0;
  // 3.10.0 gives 196608 + 2560 + 0 = 0x30A00.
  return major * 65536 + minor * 256 + patch;
}
