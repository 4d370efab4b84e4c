/* Test-only: makes files look as if they lay on a CIFS mount. A program
 * started with this object in LD_PRELOAD gets the CIFS magic (0xff534d42)
 * as the file-system type from statfs() and fstatfs() (and their 64-bit
 * forms) for every path that begins with a line of the file "cifs" in the
 * stand-ins' directory; a descriptor counts by the path that
 * /proc/self/fd names. Every other field, and every other path, is the real
 * one; without the file nothing changes. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>
#include <sys/statfs.h>
#include <unistd.h>

static const char kAnswerFile[] = "/var/lib/corvane-standins/cifs";
static const long kCifsMagic = 0xff534d42;

static int OnCifs(const char* path) {
  if (path == NULL) return 0;
  FILE* file = fopen(kAnswerFile, "re");
  if (file == NULL) return 0;
  char line[4096];
  int found = 0;
  while (!found && fgets(line, sizeof line, file) != NULL) {
    size_t length = strcspn(line, "\r\n");
    found = length > 0 && strncmp(path, line, length) == 0;
  }
  fclose(file);
  return found;
}

static int FdOnCifs(int fd) {
  char link[64];
  char path[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t length = readlink(link, path, sizeof path - 1);
  if (length <= 0) return 0;
  path[length] = '\0';
  return OnCifs(path);
}

typedef int (*path_function)(const char*, void*);
typedef int (*fd_function)(int, void*);

/* struct statfs and struct statfs64 keep f_type first on every 64-bit
 * target, so one answer serves both forms. */
static int ByPath(const char* name, const char* path, void* buffer) {
  path_function real = (path_function)dlsym(RTLD_NEXT, name);
  if (real == NULL) return -1;
  int result = real(path, buffer);
  if (result == 0 && OnCifs(path)) ((struct statfs*)buffer)->f_type = kCifsMagic;
  return result;
}

static int ByFd(const char* name, int fd, void* buffer) {
  fd_function real = (fd_function)dlsym(RTLD_NEXT, name);
  if (real == NULL) return -1;
  int result = real(fd, buffer);
  if (result == 0 && FdOnCifs(fd)) ((struct statfs*)buffer)->f_type = kCifsMagic;
  return result;
}

int statfs(const char* path, struct statfs* buffer) { return ByPath("statfs", path, buffer); }
int statfs64(const char* path, struct statfs64* buffer) { return ByPath("statfs64", path, buffer); }
int fstatfs(int fd, struct statfs* buffer) { return ByFd("fstatfs", fd, buffer); }
int fstatfs64(int fd, struct statfs64* buffer) { return ByFd("fstatfs64", fd, buffer); }
