#include "linux_install/component_selection/component_selection_dialog.h"

#include <newt.h>

#include <algorithm>
#include <string>
#include <vector>

#include "linux_install/installer/feature_predicates.h"
#include "linux_install/newt/console_text.h"
#include "linux_install/newt/dialogs.h"
#include "linux_install/newt/newt_messages.h"

namespace {

// Rows of the list; more components scroll.
constexpr int kListRows = 5;
// Room beside a display text for the box itself and a margin; no wider
// than a screen of 80 columns allows.
constexpr int kCheckboxMargin = 6;
constexpr int kMaxCheckboxWidth = 78;
// The components the dialog pre-checks are those of this level or below.
constexpr uint32_t kPreselectedLevel = 100;
constexpr char kChecked = '*';

// newt declares its text parameters without const but only reads them.
char* Mutable(const char* text) { return const_cast<char*>(text); }

// What the dialog shows of one component.
struct OfferedComponent {
  const PackageSet* set;
  std::string display;
  std::string description;
  newtComponent checkbox = nullptr;
};

}  // namespace

int ComponentSelectionDialog::Run() {
  std::vector<OfferedComponent> offered;
  for (const std::unique_ptr<PackageSet>& set : sets_.Sets())
    if (!set->IsBaseFeature())
      offered.push_back({.set = set.get(),
                         .display = ToConsoleString(set->DisplayText().ToU16String()),
                         .description = ToConsoleString(set->Description().ToU16String())});

  newtComponent next = nullptr;
  newtComponent cancel = nullptr;
  newtGrid buttons = AddNextCancelButtons(&next, &cancel);

  newtComponent scrollbar = newtVerticalScrollbar(-1, -1, kListRows, NEWT_COLORSET_CHECKBOX,
                                                  NEWT_COLORSET_ACTCHECKBOX);
  newtComponent list = newtForm(scrollbar, nullptr, 0);
  newtFormSetBackground(list, NEWT_COLORSET_CHECKBOX);
  newtFormSetHeight(list, kListRows);

  int widest = 0;
  for (const OfferedComponent& component : offered)
    widest = std::max(widest, GetDisplayWidth(component.display.c_str()));
  const int checkbox_width = std::min(widest + kCheckboxMargin, kMaxCheckboxWidth);

  // newt keeps each box's mark in the byte it is given, so the marks stay
  // readable after the form is gone.
  std::vector<char> marks(offered.size());
  for (size_t i = 0; i < offered.size(); ++i) {
    const PackageSet& set = *offered[i].set;
    bool checked = offered.size() == 1 ||
                   (IsPackageSetAvailable(set, versions_) && set.Level() <= kPreselectedLevel);
    offered[i].checkbox = newtCheckbox(-1, static_cast<int>(i), offered[i].display.c_str(),
                                       checked ? kChecked : ' ', nullptr, &marks[i]);
    newtFormSetWidth(offered[i].checkbox, checkbox_width);
    newtFormAddComponent(list, offered[i].checkbox);
  }

  // Under 19 rows the prompt still gets one row, and scrolls.
  const int screen_width = GetScreenWidth();
  const int screen_height = GetScreenHeight();
  newtComponent prompt =
      CreateTextbox(ConsoleMessage(NewtMessages::kSelectComponentsPrompt), screen_width - 3,
                    std::max(screen_height - 18, 1), screen_width / 2, std::max(screen_height / 8, 1));

  newtGrid list_row =
      newtGridHCloseStacked(NEWT_GRID_COMPONENT, list, NEWT_GRID_COMPONENT, scrollbar, NEWT_GRID_EMPTY);
  newtGrid grid = newtCreateGrid(1, 3);
  newtGridSetField(grid, 0, 0, NEWT_GRID_COMPONENT, prompt, 0, 0, 0, 0, NEWT_ANCHOR_LEFT, 0);
  newtGridSetField(grid, 0, 1, NEWT_GRID_SUBGRID, list_row, 0, 1, 0, 0, 0, 0);
  newtGridSetField(grid, 0, 2, NEWT_GRID_SUBGRID, buttons, 0, 1, 0, -1, 0, NEWT_GRID_FLAG_GROWX);
  // Whatever ends the dialog takes its window down with it, a stop that
  // unwinds it included: the window first, then the form.
  OwnedForm owned_form;
  const newtComponent form = owned_form.get();
  newtGridAddComponentsToForm(grid, form, 1);
  newtGridWrappedWindow(grid, Mutable(ConsoleMessage(NewtMessages::kComponentSelection)));
  WindowOnScreen window;
  newtGridFree(grid, 1);
  // Every form already ends on F12; F1 is the other key users try for help.
  newtFormAddHotKey(form, NEWT_KEY_F1);

  const char* ok = ConsoleMessage(NewtMessages::kOk);
  for (;;) {
    newtExitStruct exit{};
    newtFormRun(form, &exit);
    if (exit.reason == newtExitStruct::NEWT_EXIT_HOTKEY) {
      newtComponent current = newtFormGetCurrent(list);
      for (OfferedComponent& component : offered)
        if (component.checkbox == current)
          newtWinMessage(component.display.data(), Mutable(ok), Mutable("%s"),
                         component.description.c_str());
      continue;
    }
    if (exit.reason != newtExitStruct::NEWT_EXIT_COMPONENT || exit.u.co != next) return 1;

    bool added = false;
    for (size_t i = 0; i < offered.size(); ++i) {
      if (marks[i] != kChecked) continue;
      transaction_.AddPackageSet(*offered[i].set);
      added = true;
    }
    if (added) return 0;
    newtWinMessage(Mutable(ConsoleMessage(NewtMessages::kMessage)), Mutable(ok), Mutable("%s"),
                   ConsoleMessage(NewtMessages::kSelectFromList));
  }
}
