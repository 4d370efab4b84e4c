// Test program: binds newt the way tbsetup does, opens the full screen and
// sets the UI-active flag (unless --console), runs one named scenario of
// the dialogs, progress windows or the components dialog (each source file
// of the driver brings its own), and writes what it learnt ("key=value"
// lines: the button, the marks, the chosen ids) to RESULT.
//
//   dialog_driver [--console] RESULT SCENARIO [ARGUMENT...]
//
// Scenarios that move through several screens wait at each numbered step
// until the test creates the file RESULT.stepN.
#include <newt.h>
#include <unistd.h>

#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>

#include "core/newt_binding/text_ui_loader.h"
#include "core/safe_close/safe_close.h"
#include "linux_install/newt/console_text.h"
#include "linux_install/newt/dialogs.h"
#include "linux_install/newt/rpm_progress.h"
#include "linux_install/newt/tests/dialog_driver.h"
#include "linux_install/ui_state/ui_state.h"

namespace DialogDriver {

namespace {
// Set once in main before a scenario runs. The step files and any files a scenario leaves take
// their names from it.
std::string g_result_path;
// Collected in memory and written at the end of main, so RESULT appears only when the scenario is
// over. The tests wait for that file.
std::string g_result;
}  // namespace

// Lines keep the order of the calls. Several tests compare the whole result, so adding or moving a
// Record changes what they must expect.
void Record(const std::string& key, const std::string& value) {
  g_result += key + "=" + value + "\n";
}
void Record(const std::string& key, long long value) { Record(key, std::to_string(value)); }

void WaitForStep(int step) {
  if (!IsUiActive()) return;
  std::string path = g_result_path + ".step" + std::to_string(step);
  // The wait is bounded: 3000 rounds of 20 ms are about a minute. After that the scenario goes on
  // as if the step had been given, so a test that died does not leave the driver waiting forever.
  for (int i = 0; i < 3000 && ::access(path.c_str(), F_OK) != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

const std::string& ResultPath() { return g_result_path; }

std::map<std::string, Scenario>& Scenarios() {
  // A local static is built on first use. Registrations run as constructors of namespace-scope
  // objects in several source files, whose order is not fixed, and a plain global map might not
  // exist yet when the first one arrives.
  static std::map<std::string, Scenario> scenarios;
  return scenarios;
}

}  // namespace DialogDriver

namespace {

using DialogDriver::Arguments;
using DialogDriver::Record;
using DialogDriver::WaitForStep;

// A capture stream holding `text`, as a failed command leaves it.
FILE* CaptureOf(const char* text) {
  // The stream is left positioned behind the text, so whoever reads it has to go back to the start
  // first.
  FILE* stream = std::tmpfile();
  std::fputs(text, stream);
  return stream;
}

std::string Lines(int count) {
  std::string text;
  for (int i = 1; i <= count; ++i) text += "Line " + std::to_string(i) + (i < count ? "\n" : "");
  return text;
}

// A missing argument counts as 0, which lets a test leave it out. The value is not reduced to 0 or
// 1: show-message uses it as a number of lines.
int Flag(const Arguments& args, size_t index) {
  return index < args.size() ? std::atoi(args[index].c_str()) : 0;
}

// The scenarios of the dialogs and progress windows.
const DialogDriver::ScenarioRegistration kScenarios[] = {
  {"ask-question",
   [](const Arguments& args) {
     Record("second", AskQuestion("Question", "Do you want the agent?", nullptr, nullptr,
                                  "Yes", "No", Flag(args, 0) != 0));
   }},
  {"ask-dialog",
   [](const Arguments& args) {
     newtGrid subgrid = nullptr;
     // newt grids are only built with the screen open. On the console the dialog gets a null
     // subgrid.
     if (IsUiActive()) {
       subgrid = newtCreateGrid(1, 1);
       newtGridSetField(subgrid, 0, 0, NEWT_GRID_COMPONENT,
                        newtLabel(-1, -1, "A label in a subgrid"), 0, 0, 0, 0, 0, 0);
     }
     Record("second", AskDialog("Dialog", "Pick one.", "Below the grid.", subgrid, "First",
                                "Second", Flag(args, 0) != 0, nullptr, nullptr));
   }},
  {"keepvault",
   [](const Arguments& args) {
     Record("first", AskKeepvaultDeletion("Keepvault",
                                          "The Keepvault holds backups of this machine. "
                                          "Delete it together with the agent?",
                                          1, Flag(args, 0) != 0));
   }},
  {"show-error", [](const Arguments&) { ShowError("Could not copy the file.", "No space left"); }},
  {"show-error-plain", [](const Arguments&) { ShowError("Could not copy the file."); }},
  {"warn-long",
   [](const Arguments&) {
     // Ten characters at a time, the text ends at exactly 5000.
     std::string text;
     while (text.size() < 5000) text += "0123456789";
     Warn("%s", text.c_str());
   }},
  {"show-message",
   [](const Arguments& args) { ShowMessage(Lines(Flag(args, 0)).c_str(), "OK"); }},
  {"status",
   [](const Arguments&) {
     // The status window stays up during the wait, which gives the test time to read it. It is
     // hidden before the message opens, so the test can then check that its text has gone.
     ShowStatus(40, 3, "Status", "%s", "Copying files");
     WaitForStep(1);
     HideStatus();
     ShowMessage("After the status", "OK");
   }},
  {"fatal-error",
   [](const Arguments&) {
     // The blanks before "error" and the line feed between the lines are what the test looks at:
     // the first must vanish and the second must not show as an empty row.
     FILE* capture = CaptureOf("  error: first line\nsecond line\n");
     ShowFatalError(capture);
     SafeFclose(capture);
   }},
  {"make-textbox", [](const Arguments&) { MakeTextbox("a\n\n\nb"); }},
  {"next-only",
   [](const Arguments&) {
     newtComponent next = nullptr;
     newtGrid grid = newtCreateGrid(1, 2);
     newtGridSetField(grid, 0, 0, NEWT_GRID_COMPONENT,
                      newtLabel(-1, -1, "A wide line of text that sets the window's width"),
                      0, 0, 0, 0, NEWT_ANCHOR_LEFT, 0);
     // GROWX stretches the button row to the width of the label above it. Without it there would
     // be no spare width to show on which side the button sits.
     newtGridSetField(grid, 0, 1, NEWT_GRID_SUBGRID, AddNextCancelButtons(&next, nullptr), 0,
                      1, 0, 0, 0, NEWT_GRID_FLAG_GROWX);
     newtComponent form = newtForm(nullptr, nullptr, 0);
     // The last argument makes newt descend into the subgrid, so the button inside it is added to
     // the form as well.
     newtGridAddComponentsToForm(grid, form, 1);
     // newtGridWrappedWindow takes a char*, so the title needs a writable array instead of a
     // literal.
     char title[] = "Buttons";
     newtGridWrappedWindow(grid, title);
     // The grid only lays the components out. Once the window is placed it can go, subgrids
     // included, while the components live on in the form.
     newtGridFree(grid, 1);
     // newtRunForm returns the component that ended the form. The comparison has to come before
     // newtFormDestroy, which frees the button.
     Record("next", newtRunForm(form) == next);
     newtFormDestroy(form);
     newtPopWindow();
   }},
  {"misuse",
   [](const Arguments&) {
     // A component and a subgrid at once: the subgrid wins.
     newtGrid subgrid = newtCreateGrid(1, 1);
     newtGridSetField(subgrid, 0, 0, NEWT_GRID_COMPONENT, newtLabel(-1, -1, "In the subgrid"),
                      0, 0, 0, 0, 0, 0);
     // The label that is left out belongs to a form that is never shown,
     // which frees it.
     newtComponent holder = newtForm(nullptr, nullptr, 0);
     newtComponent unplaced = newtLabel(-1, -1, "Not placed");
     newtFormAddComponent(holder, unplaced);
     NewtDialog({.title = "Misuse", .component = unplaced, .subgrid = subgrid,
                 .first_label = "OK"});
     newtFormDestroy(holder);
     // No place for the first button.
     newtGrid buttons = AddNextCancelButtons(nullptr, nullptr);
     // The button grid is still built without a place for the button, so it is shown and run like
     // any other. With no pointer to compare, nothing is recorded.
     newtComponent form = newtForm(nullptr, nullptr, 0);
     newtGridAddComponentsToForm(buttons, form, 1);
     char title[] = "Buttons";
     newtGridWrappedWindow(buttons, title);
     newtGridFree(buttons, 1);
     newtRunForm(form);
     newtFormDestroy(form);
     newtPopWindow();
   }},
  {"real-progress",
   [](const Arguments&) {
     if (!IsUiActive()) {
       // Three packages of 200 make up the 600. Each is left at 100 done, so the next one starts
       // while the previous is still short of its size.
       auto progress = CreateRpmProgress("Installing packages", 600);
       for (const char* name : {"agent-12.5-1.x86_64", "voltrap-12.5-1.x86_64",
                                "dkms-voltrap-12.5-1.noarch"}) {
         progress->StartPackage(200, name, "summary");
         progress->Update(100, 0);
       }
       return;
     }
     // The sizes are chosen for easy figures: the first package is 300 of 400, so starting the
     // second shows 75% overall.
     auto progress = CreateRpmProgress("Installing packages", 400);
     progress->StartPackage(300, "agent-12.5-1.x86_64", "The backup agent");
     progress->Update(300, 0);
     progress->StartPackage(100, "voltrap-12.5-1.x86_64", "The snapshot module");
     WaitForStep(1);
     // Half of the second package: 50% for the package and (300 + 50) / 400 = 87.5, shown as 87%,
     // overall.
     progress->Update(50, 100);
     WaitForStep(2);
   }},
  {"status-progress",
   [](const Arguments&) {
     auto progress = CreateStatusRpmProgress("Title");
     progress->StartPackage(1, "A", "");
     progress->Update(1, 1);
     // The window of A must still be open here, because the test checks that starting B replaces
     // it.
     WaitForStep(1);
     progress->StartPackage(1, "B", "");
     WaitForStep(2);
   }},
  {"progress-status",
   [](const Arguments&) {
     std::unique_ptr<ProgressStatus> status =
         OpenProgressStatus("Building the module", "Compiling the snapshot module");
     Record("open", status != nullptr);
     // One step for each value, so the test can hold the bar at 40, then 30, then 150.
     int step = 1;
     for (unsigned percent : {40u, 30u, 150u}) {
       SetProgressStatus(status.get(), percent);
       WaitForStep(step++);
     }
     // The window is handed over for closing, and status is empty afterwards.
     CloseProgressStatus(std::move(status));
   }},
  {"shorten",
   [](const Arguments&) {
     // 90 columns of words at an address that lives for the run.
     static const std::u16string text =
         u"Checking the kernel build environment, the compiler, the headers and "
         u"all the module tools.";
     // The whole text is converted first, so the last Record can tell whether the shortened calls
     // replaced the pointer kept for this address.
     const char* whole = ToConsoleText(text.c_str());
     const char* first = ToConsoleText(text.c_str(), kScreenWidthLessSix);
     const char* second = ToConsoleText(text.c_str(), kScreenWidthLessSix);
     Record("whole_width", GetDisplayWidth(whole));
     Record("short_width", GetDisplayWidth(first));
     Record("short", first);
     Record("fresh", first != whole && second != first);
     Record("whole_again", ToConsoleText(text.c_str()) == whole);
   }},
};

}  // namespace

int main(int argc, char** argv) {
  // Takes the character set from the environment, which the tests set to C.UTF-8. It comes first
  // because the widths of multibyte text depend on it.
  std::setlocale(LC_ALL, "");
  int first = 1;
  bool console = argc > 1 && std::strcmp(argv[1], "--console") == 0;
  if (console) ++first;
  // RESULT and SCENARIO must follow the option. With --console, first is 2 and at least four
  // entries are needed; without it, first is 1 and three are enough.
  if (argc < first + 2) {
    std::fprintf(stderr, "usage: dialog_driver [--console] RESULT SCENARIO [ARGUMENT...]\n");
    return 2;
  }
  DialogDriver::g_result_path = argv[first];
  auto scenario = DialogDriver::Scenarios().find(argv[first + 1]);
  // An unknown name is turned down before the screen opens, so the message goes to a normal
  // terminal.
  if (scenario == DialogDriver::Scenarios().end()) {
    std::fprintf(stderr, "unknown scenario %s\n", argv[first + 1]);
    return 2;
  }
  Arguments arguments(argv + first + 2, argv + argc);

  if (!console) {
    // newt is bound at run time, so the library has to be loaded before newtInit or any other newt
    // call.
    NewtBinding::LoadTextUiLibraryPair(NewtBinding::kNewtSonames, "/nonexistent/libnewt.so",
                                       "/nonexistent/libslang.so", true);
    newtInit();
    newtCls();
    // The flag goes up only once the screen is open and comes down before newtFinished, so the
    // dialogs never draw on a screen that is not there.
    SetUiActive(true);
  }
  scenario->second(arguments);
  if (!console) {
    SetUiActive(false);
    newtFinished();
  }
  FILE* out = std::fopen(DialogDriver::g_result_path.c_str(), "w");
  if (!out) return 3;
  std::fputs(DialogDriver::g_result.c_str(), out);
  // Buffered output may fail only when the stream is closed, so the close decides the exit status
  // too.
  return SafeFclose(out) == 0 ? 0 : 3;
}
