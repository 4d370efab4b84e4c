// Test program: the name a dependency gets in this process, as the kernel,
// glibc and shell it sees decide.
//   package_probe NAME...
// Prints, per NAME, the dependency's name and the name of its clone on one
// line, separated by a blank.
#include <cstdio>
#include <string>

#include "linux_install/package/package.h"

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    NameDependency dependency(Processor::StringFromLatin1(argv[i]));
    std::string name, clone;
    dependency.GetName().toUTF8String(name);
    dependency.Clone()->GetName().toUTF8String(clone);
    std::printf("%s %s\n", name.c_str(), clone.c_str());
  }
  return 0;
}
