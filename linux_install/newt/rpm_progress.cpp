/*
 * Turns package sizes and transaction progress into percentages and shows them in newt windows, or
 * as plain console lines while the full screen is closed. PackageProgressFigures does the
 * arithmetic: starting a package moves its predecessor's size to the finished part, and later
 * updates compute the package figure first and derive the overall one from it. So a package must
 * be started before its updates arrive. The windows are drawn without waiting for keys, so control
 * returns to the running step at once, and destroying the owning object takes the window down.
 */
#include "linux_install/newt/rpm_progress.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "linux_install/newt/console_text.h"
#include "linux_install/newt/dialogs.h"
#include "linux_install/newt/newt_messages.h"
#include "linux_install/ui_state/ui_state.h"

namespace {

// Products of sizes and percentages are taken in 128 bits, so no size a
// package can have overflows them.
using Wide = unsigned __int128;

// The comparison happens in 128 bits, before the cast, so a huge value gives 100 and is not cut
// down to some small number.
unsigned Capped(Wide percent) { return percent > 100 ? 100u : static_cast<unsigned>(percent); }

// The label and bar widths of a progress row: the label box and the
// percentage share the bar's 60 columns.
constexpr int kBarWidth = 60;
// The remaining 4 of the 60 columns hold the percentage, from "  0%" to "100%".
constexpr int kLabelRowWidth = 56;

// Padding to three digits keeps the text four columns wide, so the number stays right-aligned
// under every value.
void SetPercentLabel(newtComponent label, unsigned percent) {
  char text[16];
  std::snprintf(text, sizeof text, "%3u%%", percent);
  newtLabelSetText(label, text);
}

// A progress row for `label`, its box as wide as the label's text.
newtGrid LabelledProgressRow(const char* label, newtComponent* scale, newtComponent* percent) {
  return CreateProgressRow(label, GetDisplayWidth(label), scale, percent);
}

// Opens `grid` (which goes) in a window with `title` and shows it; the
// window's form.
newtComponent OpenWindow(newtGrid grid, const char* title) {
  // The grid places its components when the window is opened, so this comes before the form takes
  // them over.
  newtGridWrappedWindow(grid, const_cast<char*>(title));
  newtComponent form = newtForm(nullptr, nullptr, 0);
  newtGridAddComponentsToForm(grid, form, 1);
  // Frees the grid and its subgrids but not the components, which now belong to the form and go
  // with it.
  newtGridFree(grid, 1);
  newtDrawForm(form);
  newtRefresh();
  return form;
}

// newtPopWindow takes whichever window is on top, so any window opened later has to be gone by
// now.
void CloseWindow(newtComponent form) {
  newtFormDestroy(form);
  newtPopWindow();
}

}  // namespace

// With a total of 400 and packages of 100 and 300, the first start gives 0 and the second 100 *
// 100 / 400 = 25. The finished size moves on even when the total is 0.
unsigned PackageProgressFigures::StartPackage(uint64_t size) {
  done_size_ += current_size_;
  current_size_ = size;
  if (total_size_ == 0) return 0;
  return Capped(Wide(done_size_) * 100 / total_size_);
}

// Taking the larger of the two as the whole keeps an overrun at 100: 120 out of 100 counts as 120
// out of 120. Only when `done`, `total` and the package size are all 0 is there nothing to divide
// by, and that counts as complete.
unsigned PackageProgressFigures::PackagePercent(uint64_t done, uint64_t total) const {
  if (total == 0) total = current_size_;
  uint64_t whole = std::max(done, total);
  if (whole == 0) return 100;
  return Capped(Wide(done) * 100 / whole);
}

// Weights the current package by its size and adds the finished ones as full. With a total of 400,
// 100 finished and a package of 300 at 50 percent, this is (50 * 300 + 100 * 100) / 400 = 62,
// rounded down. The cap matters when the packages add up to more than the announced total.
unsigned PackageProgressFigures::OverallPercent(unsigned package_percent) const {
  if (total_size_ == 0) return std::min(package_percent, 100u);
  return Capped((Wide(package_percent) * current_size_ + Wide(done_size_) * 100) / total_size_);
}

newtGrid CreateProgressRow(const char* label, int label_width, newtComponent* scale,
                           newtComponent* percent_label) {
  // `scale` and `percent_label` are left unwritten here, so callers must not rely on them without
  // the screen.
  if (!IsUiActive()) {
    std::printf("%s\n", label);
    return nullptr;
  }
  newtComponent label_box = newtTextbox(-1, -1, label_width, 1, 0);
  newtTextboxSetText(label_box, label);
  *percent_label = newtLabel(-1, -1, "  0%");
  newtGrid heading = newtCreateGrid(2, 1);
  // The right padding fills the label's box up to 56 columns: a label of 20 gets 36. `label_width`
  // must therefore not exceed 56.
  newtGridSetField(heading, 0, 0, NEWT_GRID_COMPONENT, label_box, 0, 0,
                   kLabelRowWidth - label_width, 0, NEWT_ANCHOR_LEFT, 0);
  newtGridSetField(heading, 1, 0, NEWT_GRID_COMPONENT, *percent_label, 0, 0, 0, 0,
                   NEWT_ANCHOR_RIGHT, 0);
  *scale = newtScale(-1, -1, kBarWidth, 100);
  newtGrid row = newtCreateGrid(1, 2);
  newtGridSetField(row, 0, 0, NEWT_GRID_SUBGRID, heading, 0, 0, 0, 0, 0, 0);
  newtGridSetField(row, 0, 1, NEWT_GRID_COMPONENT, *scale, 0, 0, 0, 0, 0, 0);
  return row;
}

realRpmProgress::realRpmProgress(const char* title, uint64_t total_size) : figures_(total_size) {
  // The component pointers stay null on this path; StartPackage and Update return before using
  // them while the screen is closed.
  if (!IsUiActive()) {
    std::printf("%s\n", title);
    return;
  }
  const Common::MessageId fields[] = {NewtMessages::kName, NewtMessages::kSize,
                                      NewtMessages::kSummary};
  // The longest of the three field names sets the width of the name column.
  for (Common::MessageId id : fields)
    label_width_ = std::max(label_width_,
                            static_cast<unsigned>(TextLength(Common::GetMessageTextW(id))));

  name_label_ = newtLabel(-1, -1, "");
  size_label_ = newtLabel(-1, -1, "");
  // Name column, one column of padding and this box together make 60, the width of the bars: with
  // names of 7 columns the box gets 52.
  summary_box_ = newtTextbox(-1, -1, 59 - static_cast<int>(label_width_), 2, NEWT_FLAG_WRAP);
  newtComponent values[] = {name_label_, size_label_, summary_box_};
  newtGrid field_grid = newtCreateGrid(2, 3);
  for (int i = 0; i < 3; ++i) {
    newtGridSetField(field_grid, 0, i, NEWT_GRID_COMPONENT,
                     newtLabel(-1, -1, ConsoleMessage(fields[i])), 0, 0, 1, 0, NEWT_ANCHOR_LEFT,
                     0);
    newtGridSetField(field_grid, 1, i, NEWT_GRID_COMPONENT, values[i], 0, 0, 0, 0,
                     NEWT_ANCHOR_LEFT, NEWT_GRID_FLAG_GROWY);
  }
  newtGrid grid = newtCreateGrid(1, 4);
  newtGridSetField(grid, 0, 0, NEWT_GRID_SUBGRID, field_grid, 0, 0, 0, 0, 0, 0);
  newtGridSetField(grid, 0, 1, NEWT_GRID_SUBGRID,
                   LabelledProgressRow(ConsoleMessage(NewtMessages::kPackageProgress),
                                       &package_scale_, &package_percent_),
                   0, 1, 0, 0, 0, 0);
  newtGridSetField(grid, 0, 2, NEWT_GRID_SUBGRID,
                   LabelledProgressRow(ConsoleMessage(NewtMessages::kOverallProgress),
                                       &overall_scale_, &overall_percent_),
                   0, 1, 0, 0, 0, 0);
  form_ = OpenWindow(grid, title);
}

realRpmProgress::~realRpmProgress() {
  // After the full screen was closed there is no window left to pop, and an object built without
  // it has no form.
  if (IsUiActive() && form_) CloseWindow(form_);
}

void realRpmProgress::ShowPackagePercent(unsigned percent) {
  SetPercentLabel(package_percent_, percent);
  newtScaleSet(package_scale_, percent);
}

void realRpmProgress::ShowOverallPercent(unsigned percent) {
  SetPercentLabel(overall_percent_, percent);
  newtScaleSet(overall_scale_, percent);
}

void realRpmProgress::StartPackage(uint64_t size, const char* full_name, const char* summary) {
  if (!IsUiActive()) {
    std::printf("%s\n", full_name);
    return;
  }
  ShowPackagePercent(0);
  // This call also records the size that Update relies on, so it must run once per package.
  ShowOverallPercent(figures_.StartPackage(size));
  newtLabelSetText(name_label_, full_name);
  newtLabelSetText(size_label_, std::to_string(size).c_str());
  newtTextboxSetText(summary_box_, summary);
  newtDrawForm(form_);
  newtRefresh();
}

// The overall figure is built from the rounded-down package percentage, so both bars agree on how
// far the package is.
void realRpmProgress::Update(uint64_t done, uint64_t total) {
  if (!IsUiActive()) return;
  unsigned package_percent = figures_.PackagePercent(done, total);
  ShowPackagePercent(package_percent);
  ShowOverallPercent(figures_.OverallPercent(package_percent));
  newtRefresh();
}

statusRpmProgress::statusRpmProgress(const char* title) : title_(title) {
  // Without the screen the title heads the package lines.
  if (!IsUiActive()) std::printf("%s\n", title_);
}

statusRpmProgress::~statusRpmProgress() {
  if (shown_) HideStatus();
}

// Hiding the previous status first also ends its console line, which gives "A...Done" before
// "B..." begins.
void statusRpmProgress::StartPackage(uint64_t, const char* full_name, const char*) {
  if (shown_) HideStatus();
  ShowStatus(50, 3, title_, "%s", full_name);
  if (!IsUiActive()) {
    std::fputs("...", stdout);
    // The line has no line feed yet, so without the flush a buffered stdout could hold the name
    // back until the package is done.
    std::fflush(stdout);
  }
  shown_ = true;
}

void statusRpmProgress::Update(uint64_t, uint64_t) {}

std::unique_ptr<realRpmProgress> CreateRpmProgress(const char* title, uint64_t total_size) {
  return std::make_unique<realRpmProgress>(title, total_size);
}

std::unique_ptr<statusRpmProgress> CreateStatusRpmProgress(const char* title) {
  return std::make_unique<statusRpmProgress>(title);
}

ProgressStatus::ProgressStatus(const char* title, const char* text) {
  newtComponent box = newtTextbox(-1, -1, 58, 2, NEWT_FLAG_WRAP);
  newtTextboxSetText(box, text);
  newtGrid grid = newtCreateGrid(1, 3);
  newtGridSetField(grid, 0, 1, NEWT_GRID_COMPONENT, box, 3, 0, 3, 0, NEWT_ANCHOR_LEFT,
                   NEWT_GRID_FLAG_GROWY);
  newtGridSetField(grid, 0, 2, NEWT_GRID_SUBGRID,
                   LabelledProgressRow(ConsoleMessage(NewtMessages::kProgressStatus), &scale_,
                                       &percent_label_),
                   0, 1, 0, 0, 0, 0);
  form_ = OpenWindow(grid, title);
}

ProgressStatus::~ProgressStatus() { CloseWindow(form_); }

void ProgressStatus::Set(unsigned percent) {
  percent = std::min(percent, 100u);
  // Shown values start at 0, matching the label's initial text. After 30, a call with 20 or 30
  // again changes nothing and costs no redraw.
  if (percent <= shown_percent_) return;
  SetPercentLabel(percent_label_, percent);
  newtScaleSet(scale_, percent);
  newtRefresh();
  shown_percent_ = percent;
}

std::unique_ptr<ProgressStatus> OpenProgressStatus(const char* title, const char* text) {
  if (!IsUiActive()) {
    std::printf("%s\n", title);
    return nullptr;
  }
  return std::make_unique<ProgressStatus>(title, text);
}

void SetProgressStatus(ProgressStatus* status, unsigned percent) {
  // A null status is what OpenProgressStatus gives without the screen, so callers can pass its
  // result on unchecked.
  if (status && IsUiActive()) status->Set(percent);
}

// Takes ownership, so the caller has to move its pointer in; a null one does nothing.
void CloseProgressStatus(std::unique_ptr<ProgressStatus> status) { status.reset(); }
