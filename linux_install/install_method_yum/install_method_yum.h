// Installing the distribution's build prerequisites (compiler, make, kernel
// headers...) with yum: only packages that are no .rpm file of the bundle.
// yum's output moves the progress bar and tells of repositories that fail;
// with the full screen the user chooses between another mirror and giving
// up on the package.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "linux_install/install_method_rpm/install_method.h"

class InstallMethodYUM : public InstallMethod {
 public:
  // Skips (with a warning) a package rpm knows as installed, else runs
  // "yum -y install". InternalError for an .rpm file of the bundle; when
  // yum fails, ExitError(1) if the user chose "Exit", else YumError.
  void Install(Package* package, rpmProgress* progress, bool no_dependencies) override;
  void Uninstall(Package*) override {}
  // Whether rpm knows an installed package of that name.
  bool IsProvided(const std::string& name) override;
  void Prepare() override {}
};

// yum's output, line by line: every line moves the position (by 2500 of
// 100000 while that is less than half the way, then by a twentieth of what
// is left, so it never reaches the end) and is reported to the sink; a line
// holding "://" names the repository host that a later "Trying other
// mirror" line is about.
class YumOutputReader {
 public:
  static constexpr uint64_t kScale = 100000;

  // `on_mirror_failure` gets the last host and says whether yum may go on.
  YumOutputReader(rpmProgress* progress, std::function<bool(const std::string& host)> on_mirror_failure)
      : progress_(progress), on_mirror_failure_(std::move(on_mirror_failure)) {}

  // Takes a piece of output; false once yum is to be stopped.
  bool Feed(std::string_view chunk);
  // The last line when it had no line feed; false when yum is to be stopped.
  bool Finish();

  uint64_t Position() const { return position_; }
  const std::string& Host() const { return host_; }
  bool Cancelled() const { return cancelled_; }

 private:
  bool Line(const std::string& line);

  rpmProgress* progress_;
  std::function<bool(const std::string&)> on_mirror_failure_;
  std::string pending_;
  std::string host_;
  uint64_t position_ = 1;
  bool cancelled_ = false;
};

// Runs yum with `arguments` (LANG=C, without the loader variables, its
// standard error with its output). A mirror failure asks the user with the
// full screen, and without it always gives up: then yum and what it started
// are ended. 0 on success, 1 when yum did not start or was given up on,
// else yum's exit status (a yum ended by a signal is a failure too).
int RunYum(const std::vector<std::string>& arguments, rpmProgress* progress);
