// A small program for the tests of process-wide behaviour that only shows
// when a program starts or ends:
//   processor_probe shutdown           singletons at exit
//   processor_probe size-units LANG    units after setting LANG first
//   processor_probe size-units-late LANG  units when LANG comes after a size
#include <unicode/locid.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/common/language.h"
#include "core/common/resource/resource.h"
#include "logging/trace.h"
#include "processor/factories.h"
#include "processor/processor_init.h"
#include "processor/singleton.h"

namespace {

template <char Name>
struct Named : Processor::RefObject {
  ~Named() override { std::printf("~%c\n", Name); }
};

bool g_report_exit = false;

void AfterEverything() {
  if (!g_report_exit) return;
  std::printf("after exit hook: initialised %d, trace threshold %d\n", Processor::IsInitialized() ? 1 : 0,
              Logging::GetTraceThreshold());
  std::fflush(stdout);
}

// Registered before every static initialiser of the program, so it runs
// after every other exit function.
__attribute__((constructor(101))) void RegisterLast() { std::atexit(&AfterEverything); }

std::string SizeText(double size) {
  std::unique_ptr<Processor::SizeFormat> format = Processor::CreateSizeFormat();
  Processor::String text;
  format->Format(text, size, Processor::kSizeUnitAuto, Processor::kSizeDecimalsAuto);
  std::string out;
  text.toUTF8String(out);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  setvbuf(stdout, nullptr, _IOLBF, 0);
  Processor::EnsureInitialized();
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale::setDefault(icu::Locale("en_US"), status);
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "shutdown") {
    g_report_exit = true;
    std::printf("trace threshold %d\n", Logging::GetTraceThreshold());
    Processor::Singleton<Named<'A'>>::Instance()->Release();
    Processor::Singleton<Named<'B'>>::Instance()->Release();
    Processor::Singleton<Named<'C'>>::Instance()->Release();
    std::printf("main returns\n");
    return 0;
  }
  if ((mode == "size-units" || mode == "size-units-late") && argc > 2) {
    if (Common::GetResourceRoot() == nullptr) return 2;
    if (mode == "size-units-late") std::printf("%s\n", SizeText(1536).c_str());
    if (!Common::SetLanguage(argv[2])) return 3;
    for (double size : {5.0, 1536.0, 1572864.0, 3221225472.0, 5497558138880.0})
      std::printf("%s\n", SizeText(size).c_str());
    return 0;
  }
  return 1;
}
