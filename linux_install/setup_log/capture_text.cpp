/*
 * Reads the stream line by line, dropping the line feed question altogether: getline keeps it, and
 * one more is added.
 */
#include "linux_install/setup_log/capture_text.h"

#include <sys/types.h>

#include <cstdlib>

std::string ReadCaptureText(FILE* stream) {
  std::string text;
  if (!stream) return text;
  std::rewind(stream);
  char* line = nullptr;
  size_t capacity = 0;
  ssize_t length;
  while ((length = ::getline(&line, &capacity, stream)) >= 0) {
    const char* start = line;
    while (*start == ' ' || *start == '\t') ++start;
    // Counted from the line's length, so NUL bytes inside it are kept.
    text.append(start, line + length - start);
    text += '\n';
  }
  std::free(line);
  return text;
}
