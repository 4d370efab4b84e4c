// The registration steps of the flow: which helper a run prepares, when the
// options stop it first, and what the registration after the service start
// asks of the helper and reports for the status word.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "linux_install/error/error.h"
#include "linux_install/options/options.h"
#include "linux_install/register_helper/token_helper.h"
#include "linux_install/role_steps/role_steps.h"

namespace {

// The options a case sets, cleared again when it ends.
struct OptionsScope {
  // The defaults are the cleared state too: the destructor passes an empty Given to put the
  // options back. A new option needs its default here and its line in Set, or it leaks into the
  // next case.
  struct Given {
    bool auto_setup = false;
    bool skip_registration = false;
    bool skip_svc_start = false;
    bool dms = false;
    const char* tarn = nullptr;
    const char* login = nullptr;
    const char* password = nullptr;
    const char* token = nullptr;
  };
  // Scopes must not overlap. The destructor clears the options instead of restoring earlier
  // values, so the end of an inner scope would also wipe what an outer one had set.
  explicit OptionsScope(const Given& given) { Set(given); }
  ~OptionsScope() { Set({}); }

 private:
  // Writes every field, given or not, so nothing of a previous case survives. A null text stands
  // for an option that was not passed, which is how PrepareRegistration tests for it.
  static void Set(const Given& given) {
    g_options.auto_setup = given.auto_setup;
    g_options.skip_registration = given.skip_registration;
    g_options.skip_svc_start = given.skip_svc_start;
    g_options.dms = given.dms;
    SetOptionText(g_options.tarn, given.tarn);
    SetOptionText(g_options.login, given.login);
    SetOptionText(g_options.password, given.password);
    SetOptionText(g_options.token, given.token);
  }
};

// Records what the flow asks of it; Register answers as set.
class RecordingHelper : public RegisterHelper {
 public:
  // The answer is fixed per helper, so a case can pair a failed registration with any options.
  explicit RecordingHelper(bool registers) : registers_(registers) {}
  void Prepare() override { calls.push_back("Prepare"); }
  void RegisterLocally(bool) override { calls.push_back("RegisterLocally"); }
  void SetNewRegistration(bool) override { calls.push_back("SetNewRegistration"); }
  bool Register() override {
    calls.push_back("Register");
    return registers_;
  }
  // Succeeds even when Register fails, so the failed --dms case can show that this result does not
  // replace the registration's.
  bool PostRegister() override {
    calls.push_back("PostRegister");
    return true;
  }
  void ShowError(const std::string&, int, const std::string&) override { calls.push_back("ShowError"); }

  // In call order, so comparing the whole list checks the sequence and also that nothing else was
  // called.
  std::vector<std::string> calls;

 private:
  bool registers_;
};

using Calls = std::vector<std::string>;

TEST(RegisterAfterServiceStart, RegistersOnlyWhenTheServicesRanAndPostRegistersWithDms) {
  struct Case {
    const char* name;
    OptionsScope::Given options;
    bool registers;
    Calls calls;
    bool bit_set;
  };
  // In the last case the helper would fail, yet the bit is set: with skip_svc_start the function
  // returns true before it asks the helper anything, and --dms has no effect either.
  const Case cases[] = {
      {"registered", {}, true, {"Register"}, true},
      {"registration failed", {}, false, {"Register"}, false},
      {"--dms after a registration", {.dms = true}, true, {"Register", "PostRegister"}, true},
      {"--dms after a failed one too", {.dms = true}, false, {"Register", "PostRegister"}, false},
      {"services not started: nothing asked, bit set", {.skip_svc_start = true, .dms = true}, false, {}, true},
  };
  for (const Case& c : cases) {
    // Lives for one pass of the loop, so each case starts from cleared options.
    OptionsScope options(c.options);
    RecordingHelper helper(c.registers);
    EXPECT_EQ(RegisterAfterServiceStart(&helper), c.bit_set) << c.name;
    EXPECT_EQ(helper.calls, c.calls) << c.name;
  }
  // With --dms set, a null helper must be caught before PostRegister would be called on it.
  OptionsScope options({.dms = true});
  EXPECT_TRUE(RegisterAfterServiceStart(nullptr)) << "without a helper the bit stays set";
}

TEST(PrepareRegistration, NoHelperWhenSkippedOrNothingIsDue) {
  {
    // An unattended run without token, login or password would throw for the missing account if
    // the skip were not tested first.
    OptionsScope options({.auto_setup = true, .skip_registration = true});
    EXPECT_EQ(PrepareRegistration({.due = true, .re_registration_due = true}), nullptr)
        << "skipped even without an account";
  }
  // These options would be enough for a registration, so the null result comes from the need
  // alone.
  OptionsScope options({.auto_setup = true, .tarn = "https://cloud.example", .token = "t"});
  EXPECT_EQ(PrepareRegistration({.due = false}), nullptr);
}

TEST(PrepareRegistration, MissingAddressOrAccountStopsTheRunBeforeAnyHelper) {
  struct Case {
    const char* name;
    OptionsScope::Given options;
    std::string error;  // empty: a helper is prepared
  };
  // Both texts are compared whole with the catalog's messages 1606 and 1607, so a change of
  // wording there has to be repeated here.
  const std::string no_url = "Please specify the backup service URL.";
  const std::string no_account =
      "Please specify an account under which the agent will be registered in the backup service.";
  // The token decides which check applies: with one, only the address is required, even in an
  // interactive run; without one, an unattended run needs both login and password. The first case
  // has an account and still fails, for its address.
  const Case cases[] = {
      {"token without address", {.auto_setup = true, .login = "u", .password = "p", .token = "t"}, no_url},
      {"token without address, interactive", {.token = "t"}, no_url},
      {"unattended without password", {.auto_setup = true, .tarn = "https://cloud.example", .login = "u"},
       no_account},
      {"unattended without login", {.auto_setup = true, .password = "p"}, no_account},
      {"unattended with token needs no account", {.auto_setup = true, .tarn = "https://cloud.example", .token = "t"},
       ""},
  };
  for (const Case& c : cases) {
    OptionsScope options(c.options);
    try {
      std::unique_ptr<RegisterHelper> helper = PrepareRegistration({.due = true});
      // Reached only when nothing was thrown, so a case that expects an error fails here.
      EXPECT_TRUE(c.error.empty()) << c.name;
      // The cast of a null helper is null as well, so this also checks that a helper came back.
      EXPECT_NE(dynamic_cast<RegisterMspWithTokenHelper*>(helper.get()), nullptr) << c.name;
    } catch (const FatalError& error) {
      // Comparing a null pointer with a std::string is undefined, so a missing description has to
      // end the test first.
      ASSERT_NE(error.Description(), nullptr) << c.name;
      EXPECT_EQ(error.Description(), c.error) << c.name;
    }
  }
}

// With due false the address and account checks are passed over and the helper goes straight to
// RegisterLocally. The InternalError comes from there and passes through PrepareRegistration
// unchanged.
TEST(PrepareRegistration, ReRegistrationRegistersLocallyWhichNoHelperCanDo) {
  OptionsScope options({.auto_setup = true, .tarn = "https://cloud.example", .token = "t"});
  try {
    (void)PrepareRegistration({.due = false, .re_registration_due = true});
    ADD_FAILURE() << "registered locally";
  } catch (const InternalError& error) {
    ASSERT_NE(error.Description(), nullptr);
    EXPECT_NE(std::string(error.Description()).find("Local registration on Tarn is impossible"), std::string::npos);
  }
}

}  // namespace
