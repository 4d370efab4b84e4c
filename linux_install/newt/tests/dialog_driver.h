// What the scenarios of dialog_driver share: the result lines they write,
// the numbered steps at which they wait for the test, and the table they
// are found in. A source file of the driver adds its own scenarios with a
// registration at namespace scope:
//
//   const DialogDriver::ScenarioRegistration kMine("mine", [](const DialogDriver::Arguments& args) {
//     DialogDriver::Record("answer", 42);
//   });
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace DialogDriver {

using Arguments = std::vector<std::string>;
using Scenario = std::function<void(const Arguments&)>;

// Adds the line "key=value" to the result.
void Record(const std::string& key, const std::string& value);
void Record(const std::string& key, long long value);

// With the screen, waits until the test creates RESULT.stepN; without it
// nobody watches, and the scenario runs straight through.
void WaitForStep(int step);

// The RESULT path of the run, beside which a scenario may leave files.
const std::string& ResultPath();

// The scenarios by name.
std::map<std::string, Scenario>& Scenarios();

struct ScenarioRegistration {
  ScenarioRegistration(const std::string& name, Scenario scenario) {
    Scenarios().emplace(name, std::move(scenario));
  }
};

}  // namespace DialogDriver
