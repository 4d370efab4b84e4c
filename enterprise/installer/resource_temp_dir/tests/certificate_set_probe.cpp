// Runs certificate sets in a process whose resource archive is the ".dat"
// file beside its executable, and reports what it saw:
//
//   certificate_set_probe two-sets OUT   two sets at once: for each a line
//                                        "set <path> <directory mode>", the
//                                        bundle copied to OUT/<n>.pem
//   certificate_set_probe one-set        one set, for the missing-member case
//
// Either way an error is printed as "error <function> <text>", and the last
// line lists what /tmp holds once every set is gone: "tmp: <names>".
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/common/utf8_codec.h"
#include "enterprise/installer/resource_temp_dir/certificate_set.h"

namespace {

std::string Utf8(const std::u16string& text) {
  std::string out;
  Common::Utf16ToUtf8(text.c_str(), static_cast<std::ptrdiff_t>(text.size()), out);
  return out;
}

void Run(const std::string& mode, const std::string& out) {
  std::vector<std::unique_ptr<CertificateSet>> sets;
  const int count = mode == "two-sets" ? 2 : 1;
  for (int i = 1; i <= count; ++i) {
    sets.push_back(std::make_unique<CertificateSet>());
    const std::string path = sets.back()->GetCaPath();
    struct stat st {};
    ::stat(std::filesystem::path(path).parent_path().c_str(), &st);
    std::printf("set %s %o\n", path.c_str(), static_cast<unsigned>(st.st_mode & 07777));
    if (!out.empty()) std::filesystem::copy_file(path, out + "/" + std::to_string(i) + ".pem");
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  const std::string out = argc > 2 ? argv[2] : "";
  try {
    Run(mode, out);
  } catch (const Common::Error& error) {
    std::printf("error %s %s\n", error.Record()->function, Utf8(error.Record()->Text()).c_str());
  }
  std::string left;
  for (const auto& entry : std::filesystem::directory_iterator("/tmp")) {
    left += ' ';
    left += entry.path().filename().string();
  }
  std::printf("tmp:%s\n", left.c_str());
  return 0;
}
