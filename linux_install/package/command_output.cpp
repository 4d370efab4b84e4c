/*
 * Runs programs with their output captured, logs how the run went, and cuts or decodes the
 * captured bytes. RunCommandOutput builds on RunCapturingOutput, which already logs a failed
 * start, and adds only the debug record of a started run. The cutting and decoding functions start
 * no program and take any bytes.
 */
#include "linux_install/package/command_output.h"

#include <cstdarg>

#include "linux_install/setup_log/setup_log.h"
#include "processor/convert/converter.h"

namespace {

void LogAt(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void LogAt(int level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  SetupLog::Instance().Print(level, format, args);
  va_end(args);
}

}  // namespace

CommandRun RunCapturingOutput(LinuxEx::RunProgramOptions options, int log_level) {
  options.capture_output = true;
  // Overrides the caller's choice: error text mixed into the output would be read as the tool's
  // answer.
  options.error_into_output = false;
  options.on_output = nullptr;
  CommandRun run{LinuxEx::RunProgram(options), LinuxEx::CommandText(options)};
  SetupLog& log = SetupLog::Instance();
  if (!run.result.Started()) {
    LogAt(log_level, "POpen(%s) - failed!", run.command.c_str());
  } else if (!run.result.error_output.empty()) {
    log.Info("%s: standard error: %s", run.command.c_str(), run.result.error_output.c_str());
  }
  return run;
}

std::string RunCommandOutput(LinuxEx::RunProgramOptions options) {
  CommandRun run = RunCapturingOutput(std::move(options), SetupLog::kDebug);
  if (!run.result.Started()) return {};
  SetupLog::Instance().Debug("POpen(%s) -> (%s)", run.command.c_str(), run.result.output.c_str());
  return run.result.output;
}

std::vector<std::string> SplitLinePieces(const std::string& text, size_t buffer_size) {
  std::vector<std::string> pieces;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    size_t length = end == std::string::npos ? text.size() - at : end - at + 1;
    // With buffer_size 4, "abcdef\n" gives "abc", "def" and "\n". buffer_size must be at least 2,
    // since a length of 0 would never advance `at`.
    if (length > buffer_size - 1) length = buffer_size - 1;
    pieces.push_back(text.substr(at, length));
    at += length;
  }
  return pieces;
}

Processor::String DecodeToolOutput(const std::string& bytes) {
  Processor::String text;
  // Without a converter the result is the empty text.
  if (std::unique_ptr<Processor::Converter> utf8 = Processor::ConverterFactory(Processor::kConverterUtf8))
    utf8->ToUnicode(text, bytes.data(), bytes.size());
  return text;
}
