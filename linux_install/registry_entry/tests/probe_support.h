// What the registry probes and their tests share. A probe hands an outcome
// to its test as one line on standard output, "ok" or "error " and the
// serialised error chain in hex, so that the test sees every record (code,
// function, source, text) as the probe made it. The tests read and write
// registry files whole.
#pragma once

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/common/error.h"
#include "core/linex/run_program.h"

namespace RegistryProbe {

inline std::string ReportLine(const Common::Error& error) {
  if (!error.Failed()) return "ok";
  size_t size = 0;
  unsigned char* bytes = error.Serialize(&size);
  std::string line = "error ";
  char digits[3];
  for (size_t i = 0; i < size; ++i) {
    std::snprintf(digits, sizeof digits, "%02x", bytes[i]);
    line += digits;
  }
  delete[] bytes;
  return line;
}

// The error of a report line; success for "ok" and for anything unreadable.
inline Common::Error ErrorOfReport(const std::string& line) {
  const std::string prefix = "error ";
  if (line.compare(0, prefix.size(), prefix) != 0) return Common::Error();
  std::vector<unsigned char> bytes;
  for (size_t i = prefix.size(); i + 1 < line.size(); i += 2)
    bytes.push_back(static_cast<unsigned char>(std::stoul(line.substr(i, 2), nullptr, 16)));
  return Common::Error::Deserialize(bytes.data(), bytes.size());
}

// A registry file as the registry writes it, from the lines between the
// declaration and the end.
inline std::string RegistryFile(const std::vector<std::string>& lines) {
  std::string out = "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n";
  for (const std::string& line : lines) out += line + "\r\n";
  return out;
}

inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

struct NestedRun {
  int status = -1;
  std::vector<std::string> lines;
  std::string error_output;
};

// Runs the shell `script` with `arguments` as $1... in a nested sandbox
// (`sandbox` is the run-in-sandbox script), so that what it mounts goes with
// it; the lines of its standard output.
inline NestedRun RunInNestedSandbox(const std::string& sandbox, const std::string& script,
                                    const std::vector<std::string>& arguments) {
  LinuxEx::RunProgramOptions options{.executable = sandbox,
                                     .arguments = {"/bin/sh", "-c", script, "sh"},
                                     .capture_output = true,
                                     .capture_error = true};
  options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
  LinuxEx::RunProgramResult run = LinuxEx::RunProgram(options);
  NestedRun result;
  result.status = run.exit_status;
  result.error_output = run.error_output;
  std::istringstream lines(run.output);
  for (std::string line; std::getline(lines, line);) result.lines.push_back(line);
  return result;
}

}  // namespace RegistryProbe
