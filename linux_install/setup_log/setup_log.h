// The setup log: one append-only text file, /var/log/tallowbox-setup.log,
// into which every step of the installer and of the registration client
// writes its progress and failures through one process-wide sink. Each line
// is the local time ("%FT%T%z"), a colon and the message; a line feed is
// always added. Until a file is attached every call is a no-op, so code may
// log from the first instruction of main on.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <string>

#include "core/common/error.h"

class SetupLog {
 public:
  // Thresholds: a line of level L is written when the sink's level is at
  // least L.
  static constexpr int kError = 0;
  static constexpr int kWarning = 1;
  static constexpr int kInfo = 2;
  static constexpr int kDebug = 3;

  static constexpr const char* kPath = "/var/log/tallowbox-setup.log";

  // The one sink of the process.
  static SetupLog& Instance();

  // Attaches `file` (which the sink then uses until exit) and makes it
  // unbuffered, so that a line is on disk even if the process dies next.
  void SetFile(FILE* file);
  FILE* File() const;
  // 2 (info) until --debug raises it to 3.
  void SetLevel(int level);
  int Level() const;

  void Error(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void Warning(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void Info(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void Debug(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void Print(int level, const char* format, va_list args);

  // The bytes as they are: no time stamp, no line feed.
  void WriteRaw(int level, const void* bytes, size_t length);
  // Copies `stream` from its start into the log when info lines are written
  // (the captured output of a child process).
  void AppendFile(FILE* stream);

  constexpr SetupLog() = default;
  SetupLog(const SetupLog&) = delete;
  SetupLog& operator=(const SetupLog&) = delete;

 private:
  bool Writes(int level) const;

  // The registration client's polling thread writes lines while the main
  // thread runs; the file is attached before that thread starts.
  std::atomic<FILE*> file_{nullptr};
  std::atomic<int> level_{kInfo};
};

// Opens `path` for appending as the setup log file. The log holds what a
// local user must not read or write (the device code of a registration, the
// verification address), and its directory may be writable by a group, so
// the file is created with mode 0600, never opened through a symbolic link,
// never waited on when a FIFO sits in its place, and used only when it is a
// regular file of root's with no other name; a file left with a wider mode
// is narrowed to 0600. Returns the stream, or null. When null, `problem`
// says why the file that is there must not be used ("it is a symbolic
// link", ...), or stays empty when the file just cannot be opened (no
// right to, no directory), which the run takes silently.
FILE* OpenLogFile(const char* path, std::string& problem);

// Logs "Error:\n<text of the chain>\n" at error level.
void ReportError(SetupLog& sink, const Common::Error& error);
