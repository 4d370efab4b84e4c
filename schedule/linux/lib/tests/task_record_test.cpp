// The task record on disk: the task file's XML form against a checked-in
// document, read back to the same record.
#include "schedule/linux/lib/task_record.h"

#include <gtest/gtest.h>

#include <cstring>

#include "core/file/unix/fs_name.h"
#include "core/linex/run_program.h"
#include "enterprise/serialize/struct_xml.h"
#include "schedule/linux/lib/tests/sched_test_util.h"

namespace {

using namespace Scheduler;

// Checks that a task record survives the trip through its XML file. A record filled with known
// values is saved through kTaskApiTable, compared byte for byte with the document at this path,
// then loaded into a zeroed record and compared as raw memory. A second test changes one value in
// the document's text before loading it, and a third exercises the text field helpers without any
// file. A change to the record's values or to the saved form therefore needs a matching change in
// the document.
const std::string kGolden = std::string(CORVANE_SOURCE_DIR) + "/schedule/linux/lib/tests/data/task_full.xml";

// The remainders keep the day within 1 to 28 and the month within 1 to 12, but the time bytes have
// no such limit: base 40 gives 40, 41, 42 with day 13 and month 5.
void FillStamp(TaskStamp& s, uint8_t base, uint16_t year) {
  s.Time = {uint8_t(base), uint8_t(base + 1), uint8_t(base + 2)};
  s.Date = {uint8_t(base % 28 + 1), uint8_t(base % 12 + 1), {}};
  SetStampYear(s.Date, year);
  s.Pad = 0;
}

// Spreads values out from base so that swapped fields show up. Base 10 gives run time bytes 10 to
// 12, exit time bytes 13 to 15, and 21 to 27 for the words that follow.
void FillRun(TaskRun& r, uint32_t base) {
  FillStamp(r.Run, uint8_t(base), 2018);
  FillStamp(r.Exit, uint8_t(base + 3), 2019);
  r.Reserved1 = base + 11;
  r.Reserved2 = base + 12;
  r.Reserved3 = base + 13;
  r.Reserved4 = base + 14;
  r.Reserved5 = base + 15;
  r.Reserved6 = base + 16;
  r.ExitCode = base + 17;
}

// Every persisted field with a value of its own.
task_api FullRecord() {
  task_api a;
  // Clears padding and the fields not set below, since the test compares whole records with
  // memcmp.
  std::memset(&a, 0, sizeof a);
  a.Version = 3;
  a.Op = 77;
  a.Misc = 5;
  a.Id = 12;
  task_parameters& t = a.Task;
  t.Flags = 0x80000011;
  t.Type = 2;
  t.Time = {0, 30, 14};
  t.Begin = {6, 5, {}};
  SetStampYear(t.Begin, 2018);
  t.End = {31, 12, {}};
  SetStampYear(t.End, 2040);
  // Gives 0, 20, 40 up to 220. From the eighth byte on (140) the values exceed 127, so reading
  // them as signed would show.
  for (int i = 0; i < 12; ++i) t.Extra[i] = uint8_t(i * 20);
  SetTaskText(t.ExecCmd, u"backup ?RunMode? \u00e9");
  t.ExecFlags = 9;
  SetTaskText(t.ExecDir, u"/var/tmp");
  t.Product = 4;
  TaskReadOnly& ro = t.ReadOnly;
  FillRun(ro.Last, 10);
  FillStamp(ro.LastChanged, 20, 2020);
  FillStamp(ro.LastTried, 23, 2021);
  ro.LastError = 15001;
  FillRun(ro.PreviousSuccessful, 30);
  ro.Flags = 5;
  ro.State = STATE_POSTPONED;
  ro.LastTryType = 14;
  ro.Pad[0] = 1;
  ro.Pad[1] = 2;
  FillStamp(ro.Next, 40, 2022);
  FillStamp(ro.NextRetry, 43, 2023);
  ro.LastTryFailFlags = 0x200;
  ro.RunCounter = 6;
  ro.ProcessId = 4242;
  ro.TaskFailedRetriesLeft = 2;
  t.Mutexes = 0x6;
  t.Clients = 0x1;
  t.Servers = 0x80000000;
  t.FlagsLater = 0x204;
  SetTaskText(t.Guid, u"6F9619FF-8B86-D011-B42D-00CF4FC964FF");
  SetTaskText(t.ExecApp, u"/opt/tool");
  t.ProductSpecificFlags = 8;
  t.ShowWindow[0] = 1;
  t.Delay = 300;
  t.InternalUser = 1000;
  t.AutoDeleteDelay = 60;
  t.RunSkipCount = 1;
  t.FlagsEx = 0x8000000;
  t.TimeInterval = 900;
  t.EndTime = {0, 59, 23};
  t.ManagerApiFlags = 3;
  t.RecurringTimeIntervalStart = {0, 0, 9};
  t.RecurringTimeIntervalDuration = 28800;
  t.SkipCount = 2;
  t.FlagsEx2 = 7;
  t.DayMaskForTimeIntervalCondition = 0x81;
  t.SleepIntervalMask = 2;
  t.SleepIntervalStart = {0, 15, 1};
  t.SleepIntervalDuration = 600;
  t.BatteryLevel = 50;
  t.ExecDelay = 11;
  return a;
}

TEST(TaskRecordTest, FullRecordMatchesTheDocumentAndReadsBack) {
  SchedTest::TempDir dir;
  const std::string path = dir.Path() + "/12.tsk";
  task_api record = FullRecord();
  ASSERT_EQ(SaveStructToXmlFile(&record, kTaskApiTable, FsNameToUnicode(path).c_str(), 0600), kStructFileOk);
  EXPECT_EQ(SchedTest::ModeOf(path), 0600u);
  EXPECT_EQ(SchedTest::ReadFile(path), SchedTest::ReadFile(kGolden));
  EXPECT_EQ(LinuxEx::RunProgram({.executable = "/usr/bin/xmllint", .arguments = {"--noout", path}}).exit_status, 0);
  // The year is kept as two bytes, low one first: 2018 is 7 * 256 + 226, hence "226 7".
  EXPECT_NE(SchedTest::ReadFile(path).find("<Year value=\"226 7\""), std::string::npos);

  task_api back;
  std::memset(&back, 0, sizeof back);
  ASSERT_EQ(LoadStructFromXmlFile(&back, kTaskApiTable, FsNameToUnicode(path).c_str()), kStructFileOk);
  // The words that are not persisted stay as the reader had them (zero).
  task_api expected = record;
  expected.Task.RepeatInterval = expected.Task.RepeatLimit = expected.Task.RepeatCount = 0;
  // Covers padding as well as fields, so it depends on both records having been zeroed before they
  // were filled.
  EXPECT_EQ(std::memcmp(&back, &expected, sizeof back), 0);
  EXPECT_EQ(TaskText(back.Task.ExecCmd), u"backup ?RunMode? \u00e9");
  EXPECT_EQ(StampYear(back.Task.Begin), 2018);
}

TEST(TaskRecordTest, StatusWinsOverOp) {
  SchedTest::TempDir dir;
  const std::string path = dir.Path() + "/1.tsk";
  std::string text = SchedTest::ReadFile(kGolden);
  size_t at = text.find("<Status value=\"77\"");
  ASSERT_NE(at, std::string::npos);
  // Only the Status element changes, from the 77 that FullRecord gives Op to 99, so the final
  // check shows that Op was taken from this element.
  text.replace(at, std::strlen("<Status value=\"77\""), "<Status value=\"99\"");
  std::ofstream(path, std::ios::binary) << text;
  task_api back;
  std::memset(&back, 0, sizeof back);
  ASSERT_EQ(LoadStructFromXmlFile(&back, kTaskApiTable, FsNameToUnicode(path).c_str()), kStructFileOk);
  EXPECT_EQ(back.Op, 99u);
}

TEST(TaskRecordTest, TextFieldsAreReadWithinTheirBounds) {
  task_parameters t;
  // Non-zero bytes everywhere mean that no stray zero after the field can end a read that runs
  // past it.
  std::memset(&t, 0xFF, sizeof t);
  // A field filled to the end without a terminator, as a loaded text that
  // did not fit leaves it: the read stops at the field's end.
  for (size_t i = 0; i < kTaskTextUnits; ++i) {
    // Each text unit takes two bytes, low byte first, so 'a' is stored as 0x61, 0x00.
    t.ExecApp[2 * i] = 'a';
    t.ExecApp[2 * i + 1] = 0;
  }
  EXPECT_EQ(TaskText(t.ExecApp), std::u16string(kTaskTextUnits, u'a'));
  // Text that is too long is cut, not refused, and the last unit is kept for the terminator. That
  // is why one unit fewer comes back than from the completely filled field above.
  SetTaskText(t.ExecApp, std::u16string(400, u'b'));
  EXPECT_EQ(TaskText(t.ExecApp), std::u16string(kTaskTextUnits - 1, u'b'));
}

}  // namespace
