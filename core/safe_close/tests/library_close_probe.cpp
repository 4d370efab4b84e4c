// A program with the checked close in place of libc's: it lets a shared
// library close a descriptor or a stream that is no longer open.
//   zlib-double-close   zlib's gzclose closes a descriptor already closed
//   stream-double-close libstdc++'s filebuf closes a stream whose
//                       descriptor was closed behind its back
// Exits 0 when the library call returned (the checked close did not react).
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

int DescriptorOf(const std::string& path) {
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return -1;
  int found = -1;
  while (dirent* entry = readdir(dir)) {
    char link[PATH_MAX];
    std::string name = std::string("/proc/self/fd/") + entry->d_name;
    ssize_t n = readlink(name.c_str(), link, sizeof link - 1);
    if (n <= 0) continue;
    link[n] = 0;
    if (path == link) found = std::atoi(entry->d_name);
  }
  closedir(dir);
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::string what = argv[1];
  if (what == "zlib-double-close") {
    int fd = open("/dev/null", O_RDONLY);
    gzFile gz = gzdopen(fd, "rb");
    if (!gz) return 2;
    close(fd);
    gzclose(gz);
    return 0;
  }
  if (what == "stream-double-close") {
    const std::string path = argv[2];
    std::ofstream out(path);
    if (!out) return 2;
    int fd = DescriptorOf(path);
    if (fd < 0) return 2;
    close(fd);
    out.close();
    return 0;
  }
  return 2;
}
