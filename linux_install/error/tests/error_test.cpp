/*
 * Checks what the error classes promise their handlers: the description, the matching log line,
 * the place in the class tree and the lifetime of shared data. A SetupLogCapture stands in each
 * test while errors are built, because the logging happens in the constructor and not at the
 * catch.
 */
#include "linux_install/error/error.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>

#include <functional>
#include <string>

#include "core/common/message_catalog.h"
#include "linux_install/setup_log/tests/setup_log_capture.h"

namespace {

using testing::ElementsAre;
using testing::IsEmpty;

TEST(InstallerErrorTest, EveryDescribedErrorLogsOneErrorLine) {
  // `raise` throws the concrete class and the loop catches it as Error, so the description is read
  // through the base. TransactionError takes a null stream here, since only its text matters.
  struct Case {
    const char* what;
    std::function<void()> raise;
    std::string description;
  } cases[] = {
      {"Error", [] { throw Error("plain %d", 1); }, "plain 1"},
      {"FatalError", [] { throw FatalError("fatal %s", "text"); }, "fatal text"},
      {"FatalError with a catalogue text",
       [] { throw FatalError(Common::GetMessageTextW(1142), "--login", "--token"); },
       "Options '--login' and '--token' are mutually exclusive."},
      {"LocalError with a catalogue text", [] { throw LocalError(Common::GetMessageTextW(1140)); },
       "You should run this program as root"},
      {"NoResourceError", [] { throw NoResourceError("no %s", "def_config"); },
       "no def_config"},
      {"YumError", [] { throw YumError("yum %s", "gcc"); }, "yum gcc"},
      {"LocalError", [] { throw LocalError("local"); }, "local"},
      {"FileError", [] { throw FileError("file %s", "/x"); }, "file /x"},
      {"TransactionError",
       [] { throw TransactionError(nullptr, "rpm %s", "-U"); }, "rpm -U"},
      {"InternalError",
       [] { throw InternalError("linux_install/tbsetup", 524, "state %d", 7); },
       "Internal error at linux_install/tbsetup:524: state 7"},
  };
  for (const Case& c : cases) {
    // A new capture for each case keeps the lines of one error out of the next comparison.
    SetupLogCapture log(SetupLog::kError);
    // Stays empty if nothing is thrown, and the comparison below then fails.
    std::string caught;
    try {
      c.raise();
    } catch (const Error& e) {
      ASSERT_NE(e.Description(), nullptr) << c.what;
      caught = e.Description();
    }
    EXPECT_EQ(caught, c.description) << c.what;
    EXPECT_THAT(log.Messages(), ElementsAre(c.description)) << c.what;
  }
}

TEST(InstallerErrorTest, WithoutDescriptionNothingIsLogged) {
  SetupLogCapture log;
  EXPECT_EQ(FatalError().Description(), nullptr);
  // The form with only file and line stores them but composes no text, so even the "Internal error
  // at" prefix is absent.
  EXPECT_EQ(InternalError("f", 1).Description(), nullptr);
  EXPECT_EQ(InternalError("f", 1).Line(), 1);
  EXPECT_EQ(TransactionError(nullptr).Description(), nullptr);
  EXPECT_EQ(ExitError(3).Code(), 3);
  EXPECT_THAT(log.Messages(), IsEmpty());
}

TEST(InstallerErrorTest, ClassTreeAsHandlersCatchIt) {
  // The first handler that matches wins, so the derived classes must come before Error; with Error
  // first, each of the family would be reported as "Error". ExitError is outside the family and
  // could stand anywhere.
  auto caught_as = [](const std::function<void()>& raise) -> std::string {
    try {
      raise();
    } catch (const FatalError&) {
      return "FatalError";
    } catch (const LocalError&) {
      return "LocalError";
    } catch (const Error&) {
      return "Error";
    } catch (const ExitError&) {
      return "ExitError";
    }
    return "none";
  };
  SetupLogCapture log;
  EXPECT_EQ(caught_as([] { throw InternalError("f", 2, "x"); }), "FatalError");
  EXPECT_EQ(caught_as([] { throw NoResourceError("x"); }), "FatalError");
  // FileError derives from LocalError, so a handler for local errors takes it as well.
  EXPECT_EQ(caught_as([] { throw FileError("x"); }), "LocalError");
  EXPECT_EQ(caught_as([] { throw TransactionError(nullptr, "x"); }), "Error");
  EXPECT_EQ(caught_as([] { throw YumError("x"); }), "Error");
  EXPECT_EQ(caught_as([] { throw ExitError(0); }), "ExitError");
}

TEST(InstallerErrorTest, LongTextIsCutButLoggedWhole) {
  SetupLogCapture log;
  // Longer than kDescriptionSize, which is 4096 with the closing zero, so 4095 characters remain
  // in the description.
  std::string text(5000, 'x');
  FatalError error("%s", text.c_str());
  EXPECT_EQ(std::string(error.Description()), text.substr(0, 4095));
  EXPECT_THAT(log.Messages(), ElementsAre(text));

  // The internal form keeps its prefix and is cut within the same bytes.
  log.Clear();
  // The prefix "Internal error at a.cpp:9: " takes 27 bytes, which leaves 4068 of the x's within
  // the 4095.
  InternalError internal("a.cpp", 9, "%s", text.c_str());
  std::string description = internal.Description();
  EXPECT_EQ(description.size(), 4095u);
  // rfind with position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(description.rfind("Internal error at a.cpp:9: xxx", 0), 0u);
  // Unlike the plain form above, the log receives the cut text, because InternalError logs its
  // finished buffer.
  EXPECT_THAT(log.Messages(), ElementsAre(description));
}

TEST(InstallerErrorTest, CopiesShareTheDescriptionAndTheOutput) {
  SetupLogCapture log;
  FILE* stream = std::tmpfile();
  ASSERT_NE(stream, nullptr);
  // Taken now because the stream may not be touched once it is closed, while the descriptor number
  // can still be asked about.
  int fd = fileno(stream);
  const char* text = nullptr;
  {
    TransactionError first(ShareCaptureStream(stream), "rpm failed");
    // On the heap, so that the copy can be destroyed while the original is still in scope.
    TransactionError* copy = new TransactionError(first);
    text = copy->Description();
    // Compares the pointers, not the characters: both errors must hold the same buffer.
    EXPECT_EQ(text, first.Description());
    EXPECT_EQ(copy->Output(), stream);
    delete copy;
    // The original still reads its description and its stream.
    EXPECT_STREQ(first.Description(), "rpm failed");
    // fcntl gives -1 for a descriptor that is not open, so this shows that deleting one copy did
    // not close the stream.
    EXPECT_NE(::fcntl(fd, F_GETFD), -1);
  }
  // The last copy closed the stream.
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
}

}  // namespace
