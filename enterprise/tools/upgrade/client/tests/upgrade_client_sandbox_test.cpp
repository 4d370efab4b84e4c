// The client against the upgrade tool's stand-in: how the tool's output is
// cut into messages, how its end becomes one error, its command line, the
// location failures, and Terminate.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/linex/run_program.h"
#include "enterprise/tools/upgrade/client/tests/recording_control.h"
#include "enterprise/tools/upgrade/client/tests/upgrade_world.h"
#include "enterprise/tools/upgrade/client/upgrade_tool_control.h"

namespace {

using EnterpriseUpgrade::StartParameters;
using EnterpriseUpgrade::UprageControlImpl;
using Standins::UpgradeScenario;
using Standins::UpgradeStep;
using UpgradeTest::Codes;
using UpgradeTest::WrittenPayload;
using Lines = std::vector<std::string>;

// Goes through a JSON writer, so quotes and backslashes in `details` reach the client escaped and
// must come back unescaped. The recording control notes such a message as "Message migrate/zaf "
// followed by the details.
std::string Message(const std::string& details) {
  Json::Value message(Json::objectValue);
  message["CtrlType"] = 2;
  message["Action"] = "migrate";
  message["Workflow"] = "zaf";
  message["Details"] = details;
  return Standins::JsonText(message);
}

// Puts the text together by hand, with the payload not escaped: it must hold no quote or
// backslash, which Base64 text satisfies. An empty payload leaves the member out, so Completion(1)
// gives {"CtrlType":1,"CompletionStatus":1}.
std::string Completion(int status, const std::string& payload = "") {
  std::string text = R"({"CtrlType":1,"CompletionStatus":)" + std::to_string(status);
  if (!payload.empty()) text += R"(,"ErrorPayload":")" + payload + "\"";
  return text + "}";
}

struct Run {
  Lines calls;
  Common::Error result;
};

// Reads the calls only after ProcessResult has returned; before that the reader thread may still
// be adding to them. An error thrown while the tool is located or started passes through to the
// caller.
Run RunTool(const StartParameters& parameters = {.workflows = {"zaf"}}) {
  auto control = std::make_shared<UpgradeTest::RecordingControl>();
  auto tool = std::make_shared<UprageControlImpl>(parameters, control);
  Run run;
  run.result = tool->ProcessResult();
  run.calls = control->Calls();
  return run;
}

// The "At exit details" record that ends a chain.
const Common::ErrorRecord* ExitDetails(const Common::Error& error) {
  // An empty error has no record, so the result is null and the caller must check it before use.
  const Common::ErrorRecord* last = error.Record();
  while (last != nullptr && last->next != nullptr) last = last->next;
  return last;
}

std::string Utf8(const char16_t* text) {
  std::string out;
  // Only a pointer is known here, so -1 takes the place of a length. A null pointer, such as a
  // parameter the record does not have, gives an empty string and lets the comparison fail without
  // a crash.
  if (text != nullptr) Common::Utf16ToUtf8(text, -1, out);
  return out;
}

class UpgradeClient : public UpgradeTest::UpgradeWorld {};

TEST_F(UpgradeClient, OutputIsCutIntoObjectsEachDeliveredOnceInOrder) {
  const std::string garbage = [] {
    std::string text;
    // Each line has a stray quote and closing brackets but no opening brace, so no object can
    // begin inside the garbage. The loop stops with the first line that brings the text to
    // 1,048,576 bytes or more.
    for (size_t i = 0; text.size() < (1u << 20); ++i) text += "not json \"}] " + std::to_string(i) + "\n";
    return text;
  }();
  struct Case {
    const char* what;
    std::vector<UpgradeStep> steps;
    Lines calls;
  } cases[] = {
      {"text before, between and after objects",
       {{.out = "starting\n" + Message("one") + " -- " + Message("two") + "\ndone }\n"}},
       {"Message migrate/zaf one", "Message migrate/zaf two"}},
      {"an object one byte per write", {{.out = Message("slowly"), .bytewise = true}}, {"Message migrate/zaf slowly"}},
      {"an object in chunks with pauses between",
       {{.out = R"({"CtrlType":2,"Act)", .pause = 0.05},
        {.out = R"(ion":"migrate","Workflow":"zaf",)", .pause = 0.05},
        {.out = R"("Details":"late"})"}},
       {"Message migrate/zaf late"}},
      {"braces and an escaped quote inside strings",
       {{.out = Message("a { b } \"quoted }\" {{") + Message("back\\slash\"")}},
       {"Message migrate/zaf a { b } \"quoted }\" {{", "Message migrate/zaf back\\slash\""}},
      {"two objects back to back", {{.out = Message("first") + Message("second")}},
       {"Message migrate/zaf first", "Message migrate/zaf second"}},
      {"a malformed object dropped, the next one delivered",
       {{.out = R"({"CtrlType":2,"Action":"migrate",oops})" + Message("after")}}, {"Message migrate/zaf after"}},
      {"an object after 1 MB of garbage", {{.out = garbage}, {.out = Message("at last")}},
       {"Message migrate/zaf at last"}},
  };
  for (const Case& c : cases) {
    // The scenario has to be in place before RunTool, because the tool is started as soon as the
    // client object is constructed.
    Standins::SetUpgradeScenario({.steps = c.steps});
    EXPECT_EQ(RunTool().calls, c.calls) << c.what;
  }
}

TEST_F(UpgradeClient, TheEndOfTheRunBecomesOneError) {
  // The order given here is the order of the chain: 0x123 comes out first, 0x456 as its cause, and
  // the client's exit details after both.
  const std::string payload = WrittenPayload({"0x123:disk full", "0x456:cause"});
  struct Case {
    const char* what;
    std::vector<UpgradeStep> steps;
    // The exit status of the process, which is independent of the status in the completion
    // message: a run succeeds only when both are 0.
    int status;
    std::string codes;  // "-": success
    // Text of the first record. After completion 0 with exit 3 there is no completion error to
    // lead the chain, so the exit details are themselves the first record.
    std::string first_text{};
    std::string exit_code{};
    std::string stderr_text{};
  } cases[] = {
      {"completion 0, exit 0", {{.out = Completion(0)}}, 0, "-"},
      {"completion 0, exit 3", {{.out = Completion(0)}}, 3, "0x2610005", "At exit details", "3", "<none>"},
      {"no completion, exit 0", {{.out = Message("no end")}}, 0, "0x2610001,0x2610005",
       "Upgrade tool completed with unknown status.", "0", "<none>"},
      {"some actions failed", {{.out = Completion(1)}}, 0, "0x2610002,0x2610005",
       "Some actions failed during upgrade tool execution.", "0", "<none>"},
      {"interrupted", {{.out = Completion(3)}}, 0, "0x2610003,0x2610005",
       "Upgrade tool interrupted by explicit request from client side.", "0", "<none>"},
      {"failed with the tool's chain", {{.out = Completion(2, payload), .err = "boom\r\n"}}, 1,
       "0x123,0x456,0x2610005", "disk full", "1", "boom"},
      {"two completions: the last wins", {{.out = Completion(1) + Completion(0)}}, 0, "-"},
      {"two completions: the last fails", {{.out = Completion(0) + Completion(3)}}, 0, "0x2610003,0x2610005",
       "Upgrade tool interrupted by explicit request from client side.", "0", "<none>"},
      {"standard error in lines", {{.out = Completion(0), .err = "line one\nline two\r\n\n"}}, 2, "0x2610005",
       "At exit details", "2", "line one\nline two"},
  };
  for (const Case& c : cases) {
    Standins::SetUpgradeScenario({.steps = c.steps, .status = c.status});
    const Common::Error result = RunTool().result;
    EXPECT_EQ(Codes(result), c.codes) << c.what;
    // A successful result has no records, and the checks below would go through a null pointer.
    if (c.codes == "-") continue;
    EXPECT_EQ(Utf8(result.Record()->Text().c_str()), c.first_text) << c.what;
    const Common::ErrorRecord* details = ExitDetails(result);
    ASSERT_NE(details, nullptr);
    EXPECT_EQ(Utf8(details->Text().c_str()), "At exit details") << c.what;
    EXPECT_STREQ(details->function, "ProcessResult") << c.what;
    EXPECT_STREQ(details->AnsiParam("ExitCode"), c.exit_code.c_str()) << c.what;
    // Only the line ends that close the output are cut: "line one\nline two\r\n\n" loses its last
    // three characters and keeps the break in the middle.
    EXPECT_EQ(Utf8(details->WideParam("Stderr")), c.stderr_text) << c.what;
    EXPECT_EQ(details->ParamNames(), "ExitCode,Stderr,$module") << c.what;
  }
}

TEST_F(UpgradeClient, TheCompletionErrorIsLeftAsTheToolSentIt) {
  // Appending the exit details copies the shared records: the chain the
  // callback received keeps its own end.
  class KeepingControl : public UpgradeTest::RecordingControl {
   public:
    // Runs on the reader thread. The copy shares its records with the error the client goes on to
    // extend, and that sharing is what the test needs; `kept` is read only after ProcessResult has
    // waited for the readers.
    void OnCompletion(uint32_t status, const Common::Error& error) override {
      kept = error;
      RecordingControl::OnCompletion(status, error);
    }
    Common::Error kept;
  };
  Standins::SetUpgradeScenario({.steps = {{.out = Completion(2, WrittenPayload({"0x123:disk full"}))}}});
  auto control = std::make_shared<KeepingControl>();
  auto tool = std::make_shared<UprageControlImpl>(StartParameters{.workflows = {"zaf"}}, control);
  const Common::Error result = tool->ProcessResult();
  EXPECT_EQ(Codes(result), "0x123,0x2610005");
  // A link made in the shared 0x123 record itself would show up here as "0x123,0x2610005".
  EXPECT_EQ(Codes(control->kept), "0x123");
}

TEST_F(UpgradeClient, CommandLineHoldsTheWorkflowsAndOnlyTheOptionsThatAreSet) {
  struct Case {
    const char* what;
    // An empty workflow name still yields its argument, while an empty stage or a logging gate of
    // 0 yields none.
    StartParameters parameters;
    Lines arguments;
  } cases[] = {
      {"one workflow", {.workflows = {"zaf"}}, {"--workflow=zaf"}},
      {"every option", {.workflows = {"zaf", "qsn"}, .stage = "post", .logging_gate = 7},
       {"--workflow=zaf", "--workflow=qsn", "--stage=post", "--logging-gate=7"}},
      {"an empty workflow name", {.workflows = {""}}, {"--workflow="}},
  };
  for (const Case& c : cases) {
    // ToolRuns returns every run in the trace, so the runs of earlier cases have to be cut away
    // first.
    std::filesystem::resize_file(Standins::kRoot + "/trace", 0);
    (void)RunTool(c.parameters);
    // The expected list holds exactly one run, so a second start of the tool would fail too. The
    // path that the client puts first on the command line is not among the traced arguments.
    EXPECT_EQ(ToolRuns(), (std::vector<Lines>{c.arguments})) << c.what;
  }
}

TEST_F(UpgradeClient, AToolThatCannotBeFoundOrStartedIsNeverRun) {
  const std::string plain_file = "/var/tmp/upgrade-tool-not-executable";
  // A stream creates the file without execute permission, which is the point of this case. The
  // temporary stream closes at the end of the statement, so the data is on disk before the tool
  // path is resolved.
  std::ofstream(plain_file) << "data\n";
  struct Case {
    const char* what;
    std::function<void()> arrange;
    Common::ErrorCode code;
    Common::ErrorCode cause;  // 0: none expected
  } cases[] = {
      {"no registry value", [] { std::filesystem::remove_all("/etc/Corvane"); },
       EnterpriseUpgrade::kCannotResolveToolLocation, Common::kRegSubkeyNotFound},
      {"a value that is not text",
       [] {
         // Stores a number where the client reads a string, so the key and value exist and only
         // the type is wrong.
         ASSERT_FALSE(RegistrySetValue(Common::kHkeyLocalMachine, UpgradeTest::kToolKey, UpgradeTest::kToolValue,
                                       Common::RegValueData(uint32_t{1}))
                          .Failed());
       },
       EnterpriseUpgrade::kCannotResolveToolLocation, Common::kRegTypeMismatch},
      {"a value naming a missing file", [] { UpgradeTest::SetToolLocation("/usr/lib/Corvane/nothing/here"); },
       EnterpriseUpgrade::kCannotResolveToolLocation, 0x25E0002},
      {"a file that is not a program", [&] { UpgradeTest::SetToolLocation(plain_file); }, 0, 0},
  };
  for (const Case& c : cases) {
    // Clears what the previous case left, so that each case starts from the same valid location.
    std::filesystem::remove_all("/etc/Corvane");
    UpgradeTest::SetToolLocation(UpgradeTest::kToolPath);
    c.arrange();
    try {
      (void)RunTool();
      ADD_FAILURE() << c.what << ": started";
    } catch (const Common::Error& error) {
      // Code 0 marks the case whose path resolves to an existing file: the failure comes later,
      // from starting it, and so lacks the location error around it.
      if (c.code != 0) {
        EXPECT_EQ(error.Code(), c.code) << c.what;
        EXPECT_EQ(Utf8(error.Record()->Text().c_str()), "Cannot resolve upgrade tool location.") << c.what;
        EXPECT_STREQ(error.Record()->function, "GetUpgradeToolFullPath") << c.what;
        ASSERT_NE(error.Record()->next, nullptr) << c.what;
        EXPECT_EQ(error.Record()->next->code, c.cause) << c.what;
      } else {
        // The child-process layer's own error.
        EXPECT_EQ(error.Code() >> 16, 0x25du) << c.what << ": " << Codes(error);
      }
    }
    EXPECT_TRUE(ToolRuns().empty()) << c.what;
  }
  std::filesystem::remove(plain_file);
}

TEST_F(UpgradeClient, TerminateSendsTheToolSigterm) {
  // The message tells the test that the tool is up; the second step then keeps it running until a
  // signal arrives, so it cannot end by itself before Terminate.
  Standins::SetUpgradeScenario({.steps = {{.out = Message("waiting")}, {.wait_signal = true}}});
  auto control = std::make_shared<UpgradeTest::RecordingControl>();
  auto tool = std::make_shared<UprageControlImpl>(StartParameters{.workflows = {"zaf"}}, control);
  // Once the tool has spoken, its handler is in place.
  ASSERT_TRUE(UpgradeTest::PollFor([&] { return !control->Calls().empty(); }));
  tool->Terminate();
  const Common::Error result = tool->ProcessResult();
  EXPECT_EQ(Standins::UpgradeToolSignals(), (Lines{"SIGTERM"}));
  // The tool ends without a completion message, so the unknown status set at construction is still
  // there and leads the chain.
  EXPECT_EQ(Codes(result), "0x2610001,0x2610005");
  // 143 is 128 + 15, the usual way to report an end by SIGTERM, which is signal 15.
  EXPECT_STREQ(ExitDetails(result)->AnsiParam("ExitCode"), "143");
  // After the wait there is no process to signal.
  tool->Terminate();
  // Still one entry: the second Terminate finds no positive process id and sends nothing.
  EXPECT_EQ(Standins::UpgradeToolSignals(), (Lines{"SIGTERM"}));
}

}  // namespace
