// Progress windows of the long steps. The install transaction reports the
// packages it installs through rpmProgress: realRpmProgress is the main
// install's window (the current package's name, size and summary, a bar
// for the package and one for all packages), statusRpmProgress a one-line
// status window per package. OpenProgressStatus is a window of one text
// and one bar for steps that are not package installs. Without the full
// screen each prints plain lines on standard output instead.
#pragma once

#include <newt.h>

#include <cstdint>
#include <memory>

class rpmProgress {
 public:
  virtual ~rpmProgress() = default;
  // A package of `size` starts; texts are in the console encoding.
  virtual void StartPackage(uint64_t size, const char* full_name, const char* summary) = 0;
  // Progress within the current package, `done` out of `total` in any unit;
  // a total of 0 stands for the package's size.
  virtual void Update(uint64_t done, uint64_t total) = 0;
};

// The percentages of the main install window. Sizes of 0 are allowed: a
// package of size 0 counts as complete, and with a total of 0 the overall
// figure follows the current package. Both figures stay within 0 to 100.
class PackageProgressFigures {
 public:
  explicit PackageProgressFigures(uint64_t total_size) : total_size_(total_size) {}

  // The overall percentage at the start of a package of `size`.
  unsigned StartPackage(uint64_t size);
  // The package percentage for `done` out of `total` (0: the package size).
  unsigned PackagePercent(uint64_t done, uint64_t total) const;
  // The overall percentage once the current package is at `package_percent`.
  unsigned OverallPercent(unsigned package_percent) const;

 private:
  uint64_t current_size_ = 0;
  uint64_t done_size_ = 0;  // sizes of the packages started before the current one
  uint64_t total_size_;
};

class realRpmProgress : public rpmProgress {
 public:
  realRpmProgress(const char* title, uint64_t total_size);
  ~realRpmProgress() override;
  realRpmProgress(const realRpmProgress&) = delete;
  realRpmProgress& operator=(const realRpmProgress&) = delete;

  void StartPackage(uint64_t size, const char* full_name, const char* summary) override;
  void Update(uint64_t done, uint64_t total) override;

 private:
  void ShowPackagePercent(unsigned percent);
  void ShowOverallPercent(unsigned percent);

  newtComponent form_ = nullptr;
  newtComponent name_label_ = nullptr;
  newtComponent size_label_ = nullptr;
  newtComponent summary_box_ = nullptr;
  newtComponent package_scale_ = nullptr;
  newtComponent package_percent_ = nullptr;
  newtComponent overall_scale_ = nullptr;
  newtComponent overall_percent_ = nullptr;
  unsigned label_width_ = 0;
  PackageProgressFigures figures_;
};

class statusRpmProgress : public rpmProgress {
 public:
  // `title` is not copied: the caller keeps it alive.
  explicit statusRpmProgress(const char* title);
  ~statusRpmProgress() override;
  statusRpmProgress(const statusRpmProgress&) = delete;
  statusRpmProgress& operator=(const statusRpmProgress&) = delete;

  void StartPackage(uint64_t size, const char* full_name, const char* summary) override;
  void Update(uint64_t done, uint64_t total) override;

 private:
  const char* title_;
  bool shown_ = false;
};

std::unique_ptr<realRpmProgress> CreateRpmProgress(const char* title, uint64_t total_size);
std::unique_ptr<statusRpmProgress> CreateStatusRpmProgress(const char* title);

// A row of `label` (in a box `label_width` wide) with its percentage at the
// right and a bar below; without the screen the label is printed and there
// is no row.
newtGrid CreateProgressRow(const char* label, int label_width, newtComponent* scale,
                           newtComponent* percent_label);

// The window of one text and one bar. Its bar only moves forward.
class ProgressStatus {
 public:
  ProgressStatus(const char* title, const char* text);
  ~ProgressStatus();
  ProgressStatus(const ProgressStatus&) = delete;
  ProgressStatus& operator=(const ProgressStatus&) = delete;

  void Set(unsigned percent);

 private:
  newtComponent form_ = nullptr;
  newtComponent scale_ = nullptr;
  newtComponent percent_label_ = nullptr;
  unsigned shown_percent_ = 0;
};

// Opens the window, or prints the title and gives none without the screen.
std::unique_ptr<ProgressStatus> OpenProgressStatus(const char* title, const char* text);
// Percentages above 100 count as 100; none is ignored.
void SetProgressStatus(ProgressStatus* status, unsigned percent);
// Closes the window.
void CloseProgressStatus(std::unique_ptr<ProgressStatus> status);
