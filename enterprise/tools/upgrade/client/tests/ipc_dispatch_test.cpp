// The tool's messages as text through the stream into the bridge: which
// callback each one reaches, with which values, and which reach none.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "enterprise/tools/upgrade/client/ipc_bridge.h"
#include "enterprise/tools/upgrade/client/json_stream.h"
#include "enterprise/tools/upgrade/client/tests/error_payload.h"
#include "enterprise/tools/upgrade/client/tests/recording_control.h"

namespace {

using UpgradeTest::Codes;
using UpgradeTest::ErrorPayload;
using Lines = std::vector<std::string>;

// The expected lines hold error codes alone, so the module and the sites made from it never show
// in a comparison.
constexpr Common::ErrorModule kTestModule{0x7E57, 0, "tests/ipc_dispatch_test"};

// A chain of two records, 0x123 caused by 0x456; `text` sets the payload's
// length, so that a test can pick how its last Base64 group ends.
Common::Error TwoRecords(const char* text = "disk full") {
  // The cause is built first because SetCause attaches it to the outer record. Codes then prints
  // the chain as "0x123,0x456", outer record first.
  Common::Error cause(kTestModule.Site("Cause", 1), 0x456, "cause");
  Common::Error error(kTestModule.Site("Test", 2), 0x123, text);
  error.SetCause(cause);
  return error;
}

// A payload whose serialised chain leaves `remainder` bytes in its last
// Base64 group (0: no padding, 1: "==", 2: "=").
std::string PayloadWithRemainder(size_t remainder) {
  // Tries the texts "x", "xx" and "xxx". If each further character adds one byte to the serialised
  // chain, three lengths in a row cover the remainders 0, 1 and 2; should that not hold, the
  // failure below reports it.
  std::string text = "x";
  for (int i = 0; i < 3; ++i, text += "x") {
    size_t size = 0;
    // Only the size is wanted here. Serialize hands over an array that the caller has to free.
    delete[] TwoRecords(text.c_str()).Serialize(&size);
    if (size % 3 == remainder) return ErrorPayload(TwoRecords(text.c_str()));
  }
  ADD_FAILURE() << "no payload with remainder " << remainder;
  return {};
}

// Keeps one line per call, "-" for an empty error, so a trap that was set with no error can be
// told from one never called.
class Trap : public EnterpriseUpgrade::IpcCompletionTrap {
 public:
  void SetCompletionError(const Common::Error& error) override { errors.push_back(Codes(error)); }
  Lines errors;
};

// What one text caused: the control's calls and, apart from them, the errors given to the trap.
struct Dispatch {
  Lines calls;
  Lines completion_errors;
};

// Sends the text in a single Write through a new stream and bridge. The trap is declared before
// the bridge and the bridge before the stream, because each later object holds a reference to the
// earlier one.
Dispatch Feed(const std::string& text) {
  auto control = std::make_shared<UpgradeTest::RecordingControl>();
  Trap trap;
  EnterpriseUpgrade::IpcBridge bridge(control, trap);
  EnterpriseUpgrade::JsonStream stream(bridge);
  uint32_t done = 0;
  stream.Write(text.data(), static_cast<uint32_t>(text.size()), done);
  EXPECT_EQ(done, text.size());
  return {control->Calls(), trap.errors};
}

// The members every action message needs.
std::string Action(int type, const std::string& more = "") {
  // `more` goes in before the closing brace and must bring its own leading comma. Action(5) gives
  // {"CtrlType":5,"Action":"migrate","Workflow":"zaf"}.
  return R"({"CtrlType":)" + std::to_string(type) + R"(,"Action":"migrate","Workflow":"zaf")" + more + "}";
}

// Starts with the comma that Action needs. The payload is not escaped, so a backslash sequence in
// it is read as a JSON escape: "\\n" in a test's source reaches the decoder as a line feed.
std::string Payload(const std::string& payload) { return R"(,"ErrorPayload":")" + payload + "\""; }

// Covers kinds 2 to 8, each with the exact line it must cause. The large progress values lie above
// the signed 32-bit range, up to 4294967295, and would come out negative if they were read as
// signed. The case with numbers as names holds the bridge to accepting 7 and 8 as "7" and "8".
TEST(UpgradeDispatch, EachCtrlTypeReachesItsCallbackWithItsValues) {
  const std::string payload = ErrorPayload(TwoRecords());
  struct Case {
    const char* what;
    std::string message;
    Lines calls;
  } cases[] = {
      {"message", Action(2, R"(,"Details":"Копирование данных")"),
       {"Message migrate/zaf Копирование данных"}},
      {"progress", Action(3, R"(,"ProgressCurrent":50,"ProgressTotal":100)"), {"Progress migrate/zaf 50/100"}},
      {"progress of 4 G", Action(3, R"(,"ProgressCurrent":4000000000,"ProgressTotal":4294967295)"),
       {"Progress migrate/zaf 4000000000/4294967295"}},
      {"issue", Action(4, Payload(payload)), {"Issue migrate/zaf 0x123,0x456"}},
      {"scheduled", Action(5), {"Scheduled migrate/zaf"}},
      {"skipped without a payload", Action(6), {"Skipped migrate/zaf -"}},
      {"skipped with a payload", Action(6, Payload(payload)), {"Skipped migrate/zaf 0x123,0x456"}},
      {"in interest", Action(7, R"(,"Details":"Checking")"), {"InInterest migrate/zaf Checking"}},
      {"out of interest, 0", Action(8, R"(,"CompletionStatus":0)"), {"OutOfInterest migrate/zaf 0 -"}},
      {"out of interest, 1", Action(8, R"(,"CompletionStatus":1)"), {"OutOfInterest migrate/zaf 1 -"}},
      {"out of interest, 2 with a payload", Action(8, R"(,"CompletionStatus":2)" + Payload(payload)),
       {"OutOfInterest migrate/zaf 2 0x123,0x456"}},
      {"action and workflow as numbers", R"({"CtrlType":5,"Action":7,"Workflow":8})", {"Scheduled 7/8"}},
      {"members in any order, unknown ones beside", R"({"Workflow":"zaf","x":[1],"Action":"a","CtrlType":5})",
       {"Scheduled a/zaf"}},
  };
  for (const Case& c : cases) {
    const Dispatch d = Feed(c.message);
    EXPECT_EQ(d.calls, c.calls) << c.what;
    // No kind but completion may touch the trap.
    EXPECT_TRUE(d.completion_errors.empty()) << c.what;
  }
}

// Statuses 1 and 3 get an error made by the bridge itself, while status 2 passes on the chain from
// the payload. An absent status and one given as text both count as success, but a status out of
// range, or a failure whose chain cannot be read, leaves control and trap alone.
TEST(UpgradeDispatch, CompletionReportsItsStatusThenSetsTheCompletionError) {
  const std::string payload = ErrorPayload(TwoRecords());
  struct Case {
    const char* what;
    std::string message;
    std::string call;   // "" when the message is ignored
    std::string error;  // what the trap receives
  } cases[] = {
      {"status 0", R"({"CtrlType":1,"CompletionStatus":0})", "Completion 0 -", "-"},
      {"no status", R"({"CtrlType":1})", "Completion 0 -", "-"},
      {"a status that is text", R"({"CtrlType":1,"CompletionStatus":"2"})", "Completion 0 -", "-"},
      {"status 1", R"({"CtrlType":1,"CompletionStatus":1})", "Completion 1 0x2610002", "0x2610002"},
      {"status 2 with its chain", R"({"CtrlType":1,"CompletionStatus":2)" + Payload(payload) + "}",
       "Completion 2 0x123,0x456", "0x123,0x456"},
      {"status 3", R"({"CtrlType":1,"CompletionStatus":3})", "Completion 3 0x2610003", "0x2610003"},
      {"status 2 without a payload", R"({"CtrlType":1,"CompletionStatus":2})", "", ""},
      {"status 2 with a payload that does not decode", R"({"CtrlType":1,"CompletionStatus":2,"ErrorPayload":"@@"})",
       "", ""},
      {"status 4", R"({"CtrlType":1,"CompletionStatus":4})", "", ""},
  };
  for (const Case& c : cases) {
    const Dispatch d = Feed(c.message);
    // An empty `call` stands for no call at all, not for an empty line.
    EXPECT_EQ(d.calls, c.call.empty() ? Lines{} : Lines{c.call}) << c.what;
    // For a success the trap must have received "-", which differs from the empty list of an
    // ignored message.
    EXPECT_EQ(d.completion_errors, c.error.empty() ? Lines{} : Lines{c.error}) << c.what;
  }
}

// Each case spoils one thing in a message. In Action(0) the digit is the character at index 12,
// right after {"CtrlType": and so the replacement turns 0 into the text "5". In the nested case
// the square brackets do not count towards the stream's brace depth: the object is cut out as
// usual, and it is the reader that gives up on 1200 levels.
TEST(UpgradeDispatch, MessagesWithoutWhatTheirKindNeedsCallNothing) {
  const struct {
    const char* what;
    std::string message;
  } cases[] = {
      {"no CtrlType", R"({"Action":"migrate","Workflow":"zaf"})"},
      {"CtrlType as text", Action(0).replace(12, 1, "\"5\"")},
      {"CtrlType negative", R"({"CtrlType":-5,"Action":"migrate","Workflow":"zaf"})"},
      {"CtrlType 0", Action(0)},
      {"CtrlType 9", Action(9)},
      {"CtrlType as an object", R"({"CtrlType":{"v":5},"Action":"migrate","Workflow":"zaf"})"},
      {"no Action", R"({"CtrlType":5,"Workflow":"zaf"})"},
      {"no Workflow", R"({"CtrlType":5,"Action":"migrate"})"},
      {"Action as an array", R"({"CtrlType":5,"Action":["m"],"Workflow":"zaf"})"},
      {"message without Details", Action(2)},
      {"in interest without Details", Action(7)},
      {"progress without a total", Action(3, R"(,"ProgressCurrent":5)")},
      {"progress with a negative current", Action(3, R"(,"ProgressCurrent":-1,"ProgressTotal":100)")},
      {"issue without a payload", Action(4)},
      {"issue with an empty payload", Action(4, Payload(""))},
      {"issue with a payload that is not text", Action(4, R"(,"ErrorPayload":12)")},
      {"out of interest, status 3", Action(8, R"(,"CompletionStatus":3)")},
      {"out of interest without a status", Action(8)},
      {"an object that does not parse", R"({"CtrlType":5,"Action":"migrate","Workflow":"zaf","list":[})"},
      {"an object nested deeper than the reader goes",
       Action(5, R"(,"x":)" + std::string(1200, '[') + std::string(1200, ']'))},
  };
  for (const auto& c : cases) {
    const Dispatch d = Feed(c.message);
    // The first call is named only on failure, when the list has at least one entry; gtest does
    // not evaluate the streamed part otherwise.
    EXPECT_TRUE(d.calls.empty()) << c.what << ": " << d.calls[0];
    EXPECT_TRUE(d.completion_errors.empty()) << c.what;
  }
}

// The reader's exception must stay inside the stream, and the text of the dropped object must not
// remain in its buffer, where it would spoil the next one. The deep object comes twice, so that
// recovery is shown to work more than once.
TEST(UpgradeDispatch, MessagesAfterAnObjectTooDeepForTheReaderStillArrive) {
  const std::string deep = "{\"x\":" + std::string(5000, '[') + std::string(5000, ']') + "}";
  EXPECT_EQ(Feed(deep + Action(5) + deep + Action(5)).calls, (Lines{"Scheduled migrate/zaf", "Scheduled migrate/zaf"}));
}

// Issues serve as the probe because they make a call only when the payload yields an error; a
// skipped action would be reported either way. The cases start from three valid payloads, one for
// each way a last group can end, and change them by inserting or cutting characters.
TEST(UpgradeDispatch, PayloadsDecodeOnlyAsStrictBase64) {
  // One byte left over fills two Base64 characters, so two pad characters complete the group of
  // four.
  const std::string padded_one = PayloadWithRemainder(1);   // ends "=="
  const std::string padded_two = PayloadWithRemainder(2);   // ends "="
  const std::string unpadded = PayloadWithRemainder(0);
  // The cases below cut off or add to these endings, so they mean nothing unless the endings are
  // as expected; hence ASSERT, which stops the test.
  ASSERT_EQ(padded_one.substr(padded_one.size() - 2), "==");
  ASSERT_EQ(padded_two.substr(padded_two.size() - 1), "=");
  ASSERT_NE(unpadded.back(), '=');
  // Takes `text` by value, so the payload passed in stays as it was for the other cases. In the
  // nested use the insertion at 8 is made before the one at 3, so both positions count in the
  // unchanged payload.
  const auto with = [](std::string text, size_t at, const std::string& insert) { return text.insert(at, insert); };
  struct Case {
    const char* what;
    std::string payload;
    bool decodes;
  } cases[] = {
      {"padded with ==", padded_one, true},
      {"padded with =", padded_two, true},
      {"no padding needed", unpadded, true},
      {"tab, line feed, carriage return and space inside", with(with(padded_one, 8, "\\t\\n"), 3, "\\r "), true},
      {"white space after the padding", padded_two + "\\n", true},
      {"a character outside the alphabet", with(padded_one, 4, "*"), false},
      {"a character of the URL-safe alphabet", with(padded_one, 4, "-"), false},
      {"a byte of 128 or more", with(padded_one, 4, "é"), false},
      {"the padding missing", padded_one.substr(0, padded_one.size() - 2), false},
      {"one of two pad characters missing", padded_one.substr(0, padded_one.size() - 1), false},
      {"a pad character inside", with(unpadded, 4, "="), false},
      {"text after the padding", padded_two + "AAAA", false},
      {"a group cut short", unpadded.substr(0, unpadded.size() - 1), false},
  };
  // A refused payload must leave no line at all, and an accepted one must give back both codes, so
  // white space inside may not alter the decoded bytes.
  for (const Case& c : cases) {
    const Dispatch d = Feed(Action(4, Payload(c.payload)));
    EXPECT_EQ(d.calls, c.decodes ? Lines{"Issue migrate/zaf 0x123,0x456"} : Lines{}) << c.what;
  }
}

}  // namespace
