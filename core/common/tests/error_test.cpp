#include "core/common/error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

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
  EXPECT_EQ(e.Code(), 0x40002u);
  EXPECT_EQ(r->tag_low, 0x10u);
  EXPECT_EQ(r->tag_high, 0x20u);
  EXPECT_STREQ(r->file, "core/common/tests/error_test");
  EXPECT_STREQ(r->function, "Test");
  EXPECT_EQ(r->line, 7u);
  EXPECT_EQ(r->Text(), u"narrow");
  EXPECT_EQ(r->ParamNames(), "$module");

  Error w(kSite, 5, u"wide \u00e9");
  EXPECT_EQ(w.Record()->Text(), u"wide \u00e9");
  Error none(kSite, 5, static_cast<const char*>(nullptr));
  EXPECT_EQ(none.Record()->text, 0u);
  EXPECT_EQ(none.Record()->Text(), u"");
}

TEST(ErrorTest, CauseOnEmptyErrorSharesTheChain) {
  Error cause(kSite, 9, "cause");
  Error e;
  e.SetCause(cause);
  EXPECT_EQ(e.Record(), cause.Record());
  EXPECT_EQ(cause.Record()->refcount.load(), 2);
}

TEST(ErrorTest, CauseOnSharedErrorClonesFirstRecord) {
  Error e(kSite, 1, "top");
  Error copy = e;
  Error cause(kSite, 2, "cause");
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
  {
    Error first(kSite, 2, "first");
    e.SetCause(first);
    EXPECT_EQ(first.Record()->refcount.load(), 2);
  }
  Error second(kSite, 3, "second");
  e.SetCause(second);
  EXPECT_EQ(e.Record()->next, second.Record());
  EXPECT_EQ(e.Record()->next->next, nullptr);
}

TEST(ErrorTest, PosixCause) {
  Error e(kSite, 1);
  e.AddPosixError(ENOENT);
  const Common::ErrorRecord* posix = e.Record()->next;
  ASSERT_NE(posix, nullptr);
  EXPECT_EQ(posix->code, 0xFFF1u);
  EXPECT_EQ(posix->NumberParam("code"), 2u);
  EXPECT_EQ(posix->ParamNames(), "code,$module");
  EXPECT_STREQ(posix->file, "core/common/error");
  EXPECT_STREQ(posix->function, "AddPosixError");
  EXPECT_EQ(posix->line, 339u);
  EXPECT_EQ(posix->tag_high, 0xBD28FDBDu);
  EXPECT_EQ(posix->tag_low, 0x64EDB911u);
  std::u16string expected;
  for (const char* p = std::strerror(ENOENT); *p; ++p) expected.push_back(static_cast<unsigned char>(*p));
  EXPECT_EQ(posix->Text(), expected);

  Error empty;
  empty.AddPosixError(EACCES);
  EXPECT_EQ(empty.Code(), 0xFFF1u);
}

TEST(ErrorTest, ModuleParameterIsExact) {
  Error e(kSite, 1, "x");
  Error p;
  p.AddPosixError(1);
  for (const Error* err : {&e, &p}) {
    EXPECT_STREQ(err->Record()->AnsiParam("$module"), "tbsetup_AgentVarro_lx_12420");
    EXPECT_EQ(err->Record()->AnsiParam("$modul"), nullptr);
    EXPECT_EQ(err->Record()->AnsiParam("$modules"), nullptr);
  }
}

TEST(ErrorTest, OutOfMemoryRecordSurvivesReleases) {
  Common::ErrorRecord* oom = Common::GetOutOfMemoryErrorRecord();
  int32_t before = oom->refcount.load();
  for (int i = 0; i < 1000; ++i) {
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
  name[0] = 'X';
  const char* b = Common::InternErrorLocation("some/module");
  EXPECT_EQ(a, b);
  EXPECT_STREQ(a, "some/module");
}

}  // namespace
