/* Test-only: answers uname() with the kernel release and machine that a test
 * wrote into the stand-ins' directory, so that a program started with this
 * object in LD_PRELOAD sees the kernel the test chose. Line 1 of the file is
 * the release, line 2 (optional) the machine; every other field is the real
 * one. Without the file, uname() is the real one throughout.
 *
 * gnu_get_libc_version() likewise answers with line 1 of the file "glibc"
 * there (an empty file: the empty text), and is the real one without it.
 * No sanitizer runtime asks it, so a sanitized program preloads it safely. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <gnu/libc-version.h>
#include <stdio.h>
#include <string.h>
#include <sys/utsname.h>

static const char kAnswerFile[] = "/var/lib/corvane-standins/uname";
static const char kGlibcAnswerFile[] = "/var/lib/corvane-standins/glibc";

typedef int (*uname_function)(struct utsname*);

/* Copies one line of the file (without its line end) into a field, cut to
 * the field's size. */
static int ReadField(FILE* file, char* field, size_t size) {
  char line[sizeof(((struct utsname*)0)->release) * 4];
  if (fgets(line, sizeof line, file) == NULL) return 0;
  size_t length = strcspn(line, "\r\n");
  if (length >= size) length = size - 1;
  memcpy(field, line, length);
  field[length] = '\0';
  return 1;
}

int uname(struct utsname* name) {
  uname_function real = (uname_function)dlsym(RTLD_NEXT, "uname");
  if (real == NULL) return -1;
  int result = real(name);
  if (result != 0) return result;
  FILE* file = fopen(kAnswerFile, "re");
  if (file == NULL) return result;
  if (ReadField(file, name->release, sizeof name->release))
    ReadField(file, name->machine, sizeof name->machine);
  fclose(file);
  return result;
}

typedef const char* (*version_function)(void);

const char* gnu_get_libc_version(void) {
  static char answer[64];
  FILE* file = fopen(kGlibcAnswerFile, "re");
  if (file == NULL) {
    version_function real = (version_function)dlsym(RTLD_NEXT, "gnu_get_libc_version");
    return real != NULL ? real() : NULL;
  }
  if (!ReadField(file, answer, sizeof answer)) answer[0] = '\0';
  fclose(file);
  return answer;
}
