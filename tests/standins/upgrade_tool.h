// The upgrade tool's stand-in from a C++ test inside the sandbox: the
// scenario it plays (what it writes, when, and how it ends) and the signals
// it received.
//
//   Standins::SetUpgradeScenario({.steps = {{.out = R"({"CtrlType":1})"},
//                                           {.err = "boom\r\n"}},
//                                 .status = 3});
//   ... start the tool ...
//   EXPECT_EQ(Standins::UpgradeToolSignals(), (std::vector<std::string>{"SIGTERM"}));
#pragma once

#include <json/value.h>
#include <json/writer.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/standins/standins.h"

namespace Standins {

struct UpgradeStep {
  // Written to standard output in one write, or one byte per write.
  std::string out{};
  bool bytewise = false;
  // Written to standard error in one write.
  std::string err{};
  // Seconds to wait after the writes.
  double pause = 0;
  // Appends `mark` and a line feed to the file `mark_in`: when the tool ran,
  // in another tool's record of its calls.
  std::string mark_in{};
  std::string mark{};
  // Waits until this file exists.
  std::string wait_for{};
  // Waits until a signal arrives.
  bool wait_signal = false;
};

struct UpgradeScenario {
  std::vector<UpgradeStep> steps;
  int status = 0;
};

// One JSON object as the tool writes it, without white space.
inline std::string JsonText(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  return Json::writeString(builder, value);
}

// The scenario of every call without one of its own (`call` 0), or of the
// `call`-th call of the tool.
inline void SetUpgradeScenario(const UpgradeScenario& scenario, int call = 0) {
  Json::Value steps(Json::arrayValue);
  for (const UpgradeStep& step : scenario.steps) {
    Json::Value item(Json::objectValue);
    if (!step.out.empty()) item["out"] = step.out;
    if (step.bytewise) item["bytewise"] = true;
    if (!step.err.empty()) item["err"] = step.err;
    if (step.pause > 0) item["pause"] = step.pause;
    if (!step.mark_in.empty()) {
      item["mark_in"] = step.mark_in;
      item["mark"] = step.mark;
    }
    if (!step.wait_for.empty()) item["wait_for"] = step.wait_for;
    if (step.wait_signal) item["wait_signal"] = true;
    steps.append(item);
  }
  Json::Value root(Json::objectValue);
  root["steps"] = steps;
  root["status"] = scenario.status;
  const std::string name = call > 0 ? std::to_string(call) + ".json" : "scenario.json";
  Internal::WriteFile(Internal::ToolDir("upgrade_tool") + "/" + name, JsonText(root));
}

// Forgets every scenario: the tool plays its default again.
inline void ClearUpgradeScenarios() { std::filesystem::remove_all(kRoot + "/answers/upgrade_tool"); }

// The signals the tool received, in order ("SIGTERM").
inline std::vector<std::string> UpgradeToolSignals() {
  std::vector<std::string> names;
  for (const Call& call : ReadTrace("upgrade_tool:signal"))
    if (!call.arguments.empty()) names.push_back(call.arguments[0]);
  return names;
}

}  // namespace Standins
