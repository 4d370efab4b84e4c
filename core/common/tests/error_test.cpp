/*
 * Checks the reference-counted error chain: an Error handle points to a record with a code, a site
 * and a text, and the record links to its cause through next. The tests build handles from one
 * shared site, attach causes with SetCause or AddPosixError, and then read the records directly to
 * compare pointers, counts and parameters. The expected counts are exact, so one more live handle
 * in a test would change them. Copies and inner scopes are therefore part of each setup: a copy
 * makes a record shared, and a handle that leaves its scope gives its reference back.
 */
#include "core/common/error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using Common::Error;
using Common::ErrorSite;

constexpr ErrorSite kSite{0x10, 0x20, "core/common/tests/error_test", "Test", 7};

TEST(ErrorTest, CodeZeroIsEmptyWhateverTheText) {
  EXPECT_FALSE(Error(kSite, 0).Failed());
  EXPECT_FALSE(Error(kSite, 0, "text").Failed());
  EXPECT_FALSE(Error(kSite, 0, u"text").Failed());
  EXPECT_EQ(Error().Code(), 0u);
}

TEST(ErrorTest, RecordCarriesSiteCodeAndText) {
  Error e(kSite, Common::MakeErrorCode(4, 2), "narrow");
  ASSERT_TRUE(e.Failed());
  const Common::ErrorRecord* r = e.Record();
  // The first argument of MakeErrorCode sits above the low 16 bits: 4 * 0x10000 + 2 = 0x40002.
  EXPECT_EQ(e.Code(), 0x40002u);
  EXPECT_EQ(r->tag_low, 0x10u);
  EXPECT_EQ(r->tag_high, 0x20u);
  EXPECT_STREQ(r->file, "core/common/tests/error_test");
  EXPECT_STREQ(r->function, "Test");
  EXPECT_EQ(r->line, 7u);
  EXPECT_EQ(r->Text(), u"narrow");
  // The text is reached through Text() and is not listed among the parameters.
  EXPECT_EQ(r->ParamNames(), "$module");

  Error w(kSite, 5, u"wide \u00e9");
  EXPECT_EQ(w.Record()->Text(), u"wide \u00e9");
  // The cast makes this a null narrow text. The text field stays 0, and Text() still answers an
  // empty string.
  Error none(kSite, 5, static_cast<const char*>(nullptr));
  EXPECT_EQ(none.Record()->text, 0u);
  EXPECT_EQ(none.Record()->Text(), u"");
}

TEST(ErrorTest, CauseOnEmptyErrorSharesTheChain) {
  Error cause(kSite, 9, "cause");
  Error e;
  e.SetCause(cause);
  EXPECT_EQ(e.Record(), cause.Record());
  // One reference belongs to cause and one to e: an empty handle adopts the cause's record itself,
  // with no new record above it.
  EXPECT_EQ(cause.Record()->refcount.load(), 2);
}

TEST(ErrorTest, CauseOnSharedErrorClonesFirstRecord) {
  Error e(kSite, 1, "top");
  Error copy = e;
  Error cause(kSite, 2, "cause");
  // e and copy hold the same record here, so linking the cause in place would change copy too.
  // SetCause moves e to a clone and leaves copy as the sole holder of the old record, hence its
  // count of 1 below.
  e.SetCause(cause);
  EXPECT_NE(e.Record(), copy.Record());
  EXPECT_EQ(copy.Record()->next, nullptr);
  ASSERT_NE(e.Record()->next, nullptr);
  EXPECT_EQ(e.Record()->next, cause.Record());
  EXPECT_EQ(e.Record()->Text(), u"top");
  EXPECT_EQ(copy.Record()->refcount.load(), 1);
}

TEST(ErrorTest, SecondCauseReplacesTheFirst) {
  Error e(kSite, 1);
  // The first cause has a cause of its own; a watcher keeps an eye on the
  // inner record's count to see the replaced chain being released.
  Error inner(kSite, 4, "inner");
  {
    Error first(kSite, 2, "first");
    first.SetCause(inner);
    e.SetCause(first);
    // One reference is held by the handle, the other by the next link of e.
    EXPECT_EQ(first.Record()->refcount.load(), 2);
  }
  // The handle "first" has ended, but its record lives on behind e, so inner is still held twice:
  // by its own handle and by that record's next.
  EXPECT_EQ(inner.Record()->refcount.load(), 2);
  Error second(kSite, 3, "second");
  e.SetCause(second);
  EXPECT_EQ(e.Record()->next, second.Record());
  // A second cause is not appended behind the first; the chain ends at "second", which has no
  // cause of its own.
  EXPECT_EQ(e.Record()->next->next, nullptr);
  // "first" is gone, and with it its reference on "inner".
  EXPECT_EQ(inner.Record()->refcount.load(), 1);
}

TEST(ErrorTest, CausesNestFromTheInsideOut) {
  Error outer(kSite, 1, "outer");
  Error middle(kSite, 2, "middle");
  // This has to come before middle is attached. Afterwards its record would be shared with outer,
  // and a cause set on a shared record goes to a clone that outer does not see.
  middle.AddPosixError(EIO);
  outer.SetCause(middle);
  std::vector<uint32_t> codes;
  for (const Common::ErrorRecord* r = outer.Record(); r; r = r->next) codes.push_back(r->code);
  EXPECT_EQ(codes, (std::vector<uint32_t>{1, 2, 0xFFF1}));
  // Setting a cause on a copy never changes the chain the original sees.
  Error copy = outer;
  // The temporary handle ends with this statement; its record stays alive through the link from
  // copy.
  copy.SetCause(Error(kSite, 9));
  EXPECT_EQ(outer.Record()->next, middle.Record());
  EXPECT_EQ(copy.Record()->next->code, 9u);
}

// A kind whose Clone always fails, as when memory runs out.
Common::ErrorRecord* FailingClone(const Common::ErrorRecord*) { return nullptr; }
// Filled by position: the second slot is Clone and gets the failing function, the others point to
// functions of ErrorOps.
const Common::ErrorRecordOps kUnclonableOps = {
    Common::ErrorOps::Destroy,    FailingClone,           Common::ErrorOps::NoText,
    Common::ErrorOps::NoNumber,   Common::ErrorOps::ModuleOnly, Common::ErrorOps::NoWide,
    Common::ErrorOps::ModuleName};

TEST(ErrorTest, FailedCloneLeavesTheErrorAndDropsTheCause) {
  Error e = Common::ErrorRecordBuilder(&kUnclonableOps, 1, kSite).Build();
  Error old_cause(kSite, 2);
  // e is the sole holder at this point, so the cause is linked in place and Clone is not needed.
  e.SetCause(old_cause);
  Error copy = e;  // shared: a new cause needs a clone
  const Common::ErrorRecord* first = e.Record();
  Error cause(kSite, 3);
  e.SetCause(cause);
  // With no clone to write to, e keeps its record and old cause. The count of 1 on cause shows
  // that no reference to it was kept, and the 2 on the first record stands for e and copy.
  EXPECT_EQ(e.Record(), first);
  EXPECT_EQ(e.Record()->next, old_cause.Record());
  EXPECT_EQ(cause.Record()->refcount.load(), 1);
  EXPECT_EQ(first->refcount.load(), 2);
}

TEST(ErrorTest, PosixCause) {
  Error e(kSite, 1);
  e.AddPosixError(ENOENT);
  const Common::ErrorRecord* posix = e.Record()->next;
  ASSERT_NE(posix, nullptr);
  EXPECT_EQ(posix->code, 0xFFF1u);
  // The errno value travels in this parameter, while the record's own code is 0xFFF1 for ENOENT
  // and EACCES alike.
  EXPECT_EQ(posix->NumberParam("code"), 2u);
  EXPECT_EQ(posix->ParamNames(), "code,$module");
  EXPECT_STREQ(posix->file, "core/common/error");
  EXPECT_STREQ(posix->function, "AddPosixError");
  EXPECT_EQ(posix->line, 339u);
  EXPECT_EQ(posix->tag_high, 0xBD28FDBDu);
  EXPECT_EQ(posix->tag_low, 0x64EDB911u);
  std::u16string expected;
  // Going through unsigned char matters where char is signed: byte 0xE9 would otherwise widen to
  // 0xFFE9 instead of 0x00E9.
  for (const char* p = std::strerror(ENOENT); *p; ++p) expected.push_back(static_cast<unsigned char>(*p));
  EXPECT_EQ(posix->Text(), expected);

  Error empty;
  empty.AddPosixError(EACCES);
  EXPECT_EQ(empty.Code(), 0xFFF1u);
}

TEST(ErrorTest, ModuleParameterIsExactForEveryKind) {
  Error none(kSite, 1);
  Error narrow(kSite, 1, "x");
  Error wide(kSite, 1, u"x");
  Error posix;
  posix.AddPosixError(1);
  // FromRecord takes over a reference, so one is added first for the handle to release.
  Common::AddErrorRecordRef(Common::GetOutOfMemoryErrorRecord());
  Error oom = Error::FromRecord(Common::GetOutOfMemoryErrorRecord());
  for (const Error* err : {&none, &narrow, &wide, &posix, &oom}) {
    const Common::ErrorRecord* r = err->Record();
    EXPECT_STREQ(r->AnsiParam("$module"), "tbsetup_AgentVarro_lx_12420") << r->code;
    // Near misses by length or case find nothing. Asking for the wrong type gives null or 0, so a
    // 0 from NumberParam does not prove that the parameter exists.
    EXPECT_EQ(r->AnsiParam("$modul"), nullptr);
    EXPECT_EQ(r->AnsiParam("$modules"), nullptr);
    EXPECT_EQ(r->AnsiParam("$MODULE"), nullptr);
    EXPECT_EQ(r->WideParam("$module"), nullptr);
    EXPECT_EQ(r->NumberParam("$module"), 0u);
  }
  // posix is left out because it also carries "code".
  for (const Error* err : {&none, &narrow, &wide, &oom}) {
    EXPECT_EQ(err->Record()->ParamNames(), "$module");
    EXPECT_EQ(err->Record()->NumberParam("code"), 0u);
  }
  EXPECT_EQ(none.Record()->Text(), u"");
  EXPECT_EQ(oom.Record()->Text(), u"");
}

TEST(ErrorTest, NarrowTextsWidenByteByByte) {
  // Bytes from 0x80 become the unit of the same value, not a decoded
  // character: "é" in UTF-8 is two units.
  Error e(kSite, 1, "caf\xc3\xa9");
  EXPECT_EQ(e.Record()->Text(), u"caf\u00c3\u00a9");

  struct Case {
    const char* text;
    std::u16string expected;
  } cases[] = {{"", u""}, {"core/common/error", u"core/common/error"}, {"\xff", u"\u00ff"}};
  for (const Case& c : cases) {
    // The caller owns the returned array. An empty text still gets an array with its terminator,
    // while a null text gives null.
    std::unique_ptr<char16_t[]> copy(Common::MakeWideCopy(c.text));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(std::u16string(copy.get()), c.expected) << c.text;
  }
  EXPECT_EQ(Common::MakeWideCopy(nullptr), nullptr);
}

TEST(ErrorTest, OutOfMemoryRecordSurvivesReleases) {
  Common::ErrorRecord* oom = Common::GetOutOfMemoryErrorRecord();
  int32_t before = oom->refcount.load();
  for (int i = 0; i < 1000; ++i) {
    // Each round adds one reference for handle and one for copy, and both go at the closing brace,
    // so the count must end where it began.
    Common::AddErrorRecordRef(oom);
    Error handle = Error::FromRecord(oom);
    Error copy = handle;
  }
  EXPECT_EQ(oom->refcount.load(), before);
  EXPECT_EQ(oom->code, 0xFFF2u);
}

TEST(ErrorTest, InternedLocationIsStable) {
  std::string name = "some/module";
  const char* a = Common::InternErrorLocation(name.c_str());
  // Overwriting the caller's buffer shows that the interned string is a copy; equal text later
  // finds the same pointer.
  name[0] = 'X';
  const char* b = Common::InternErrorLocation("some/module");
  EXPECT_EQ(a, b);
  EXPECT_STREQ(a, "some/module");
}

}  // namespace
