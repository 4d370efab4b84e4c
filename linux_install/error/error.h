// The installer's errors. Every condition that ends a step is thrown as one
// of these classes; each carries a finished, human-readable description,
// which is written to the setup log at error level the moment it is built,
// so the log holds the reason even when a handler later shows it elsewhere
// or nobody shows it at all. main turns them into a dialog (or a line on
// standard error) and an exit status. Library failures are thrown as the
// Common::Error values they are, beside this family.
//
//   throw FatalError("Cannot read %s", path);                 // logged, then thrown
//   throw FatalError(Common::GetMessageTextW(1026), path, reason);  // catalogue text
//   throw InternalError(__FILE__, __LINE__, "bad state %d", s);
//
// Descriptions are printf formats with their arguments: a fixed 8-bit text,
// or a catalogue text of the current language, which is first converted for
// the console and then used as the format. Outside text goes in as an
// argument, never as the format. A description holds at most 4095 bytes (the
// log line is written whole). Copies share one description, which lives as
// long as any copy does.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <memory>

class Error {
 public:
  Error() = default;
  explicit Error(const char* format, ...) __attribute__((format(printf, 2, 3)));
  explicit Error(const char16_t* catalogue_text, ...);
  virtual ~Error() = default;

  // The description, or null when the error was raised without one.
  const char* Description() const { return description_.get(); }

  static constexpr size_t kDescriptionSize = 4096;

 protected:
  // Logs the formatted message, then keeps it (cut to kDescriptionSize - 1
  // bytes) as the description.
  void Describe(const char* format, va_list args);
  // The same with a catalogue text; a text that yields nothing on the
  // console leaves the error without description, and nothing is logged.
  void DescribeFromCatalogue(const char16_t* text, va_list args);
  // Keeps `text` as the description as it stands (cut likewise).
  void SetDescription(const char* text);

 private:
  std::shared_ptr<char[]> description_;
};

// The constructors every class of the family has: none, a printf format
// with its arguments, or a catalogue text with its arguments.
#define INSTALLER_ERROR_FORMS(Class, Base)                                        \
  Class() = default;                                                              \
  explicit Class(const char* format, ...) __attribute__((format(printf, 2, 3))) { \
    va_list args;                                                                 \
    va_start(args, format);                                                       \
    Describe(format, args);                                                       \
    va_end(args);                                                                 \
  }                                                                               \
  explicit Class(const char16_t* catalogue_text, ...) {                           \
    va_list args;                                                                 \
    va_start(args, catalogue_text);                                               \
    DescribeFromCatalogue(catalogue_text, args);                                  \
    va_end(args);                                                                 \
  }

// Conditions that end the run.
class FatalError : public Error {
 public:
  INSTALLER_ERROR_FORMS(FatalError, Error)
};

// A broken invariant or an impossible request; the description begins with
// "Internal error at <file>:<line>: ".
class InternalError : public FatalError {
 public:
  InternalError(const char* file, int line) : file_(file), line_(line) {}
  InternalError(const char* file, int line, const char* format, ...)
      __attribute__((format(printf, 4, 5)));

  const char* File() const { return file_; }
  int Line() const { return line_; }

 private:
  const char* file_ = nullptr;
  int line_ = 0;
};

// A data file missing from both the resource archive and the package bundle.
class NoResourceError : public FatalError {
 public:
  INSTALLER_ERROR_FORMS(NoResourceError, FatalError)
};

// A failed package command; carries the command's captured output,
// positioned at its start, for the error window.
class TransactionError : public Error {
 public:
  using OutputStream = std::shared_ptr<FILE>;
  explicit TransactionError(OutputStream output) : output_(std::move(output)) {}
  TransactionError(OutputStream output, const char* format, ...)
      __attribute__((format(printf, 3, 4)));

  FILE* Output() const { return output_.get(); }

 private:
  std::shared_ptr<FILE> output_;
};

// A failed yum run.
class YumError : public Error {
 public:
  INSTALLER_ERROR_FORMS(YumError, Error)
};

// Local file errors.
class LocalError : public Error {
 public:
  INSTALLER_ERROR_FORMS(LocalError, Error)
};

// A custom file that cannot be written.
class FileError : public LocalError {
 public:
  INSTALLER_ERROR_FORMS(FileError, LocalError)
};

// Ends the run with `code` after the step has already told the user why
// (usage printed, dialog cancelled, a refused prerequisite install). Not an
// Error: it carries no description and logs nothing.
class ExitError {
 public:
  explicit ExitError(int code) : code_(code) {}
  int Code() const { return code_; }

 private:
  int code_;
};

// A stream for TransactionError that is closed when the last copy of the
// error goes.
TransactionError::OutputStream ShareCaptureStream(FILE* stream);
