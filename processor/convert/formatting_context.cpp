/*
 * Keeps one lazily created context for the process, with two ICU handles that are opened on
 * request and lent out. The getters first make sure the context exists, which also sets the C
 * library's locale before a handle is opened. Releasing closes the handles but keeps the context,
 * so a later request opens them again; at exit the context goes too.
 */
#include "processor/convert/formatting_context.h"

#include <clocale>
#include <cstdlib>
#include <string>

#include "core/common/message_catalog.h"
#include "core/common/unix/locale_code_set.h"

namespace Processor {

namespace {

// The catalogue entry that names the language's console code page.
constexpr Common::MessageId kCodePageMessage = 488;

struct FormattingContext {
  // Points at the catalogue text it came from, which lives until exit; a
  // different pointer means the interface language has changed since.
  const char* code_page_name = nullptr;
  UConverter* code_page = nullptr;
  UConverter* by_locale = nullptr;
};

FormattingContext* g_context = nullptr;

UConverter* Open(const char* name) {
  if (name == nullptr || *name == 0) return nullptr;
  UErrorCode status = U_ZERO_ERROR;
  UConverter* converter = ucnv_open(name, &status);
  if (U_FAILURE(status)) {
    if (converter != nullptr) ucnv_close(converter);
    return nullptr;
  }
  return converter;
}

void ReleaseAtExit() {
  ReleaseFormattingContext();
  delete g_context;
  g_context = nullptr;
}

FormattingContext& Context() {
  EnsureFormattingContext();
  return *g_context;
}

}  // namespace

void EnsureFormattingContext() {
  if (g_context != nullptr) return;
  setlocale(LC_ALL, "");
  // Has to follow the LC_ALL call, which sets the numeric category as well.
  setlocale(LC_NUMERIC, "C");
  g_context = new FormattingContext;
  g_context->code_page_name = Common::GetMessageTextA(kCodePageMessage);
  std::atexit(&ReleaseAtExit);
}

UConverter* GetCodePageConverter() {
  FormattingContext& context = Context();
  if (context.code_page != nullptr) return context.code_page;
  context.code_page = Open(context.code_page_name);
  if (context.code_page != nullptr) return context.code_page;
  const char* current = Common::GetMessageTextA(kCodePageMessage);
  // The same pointer means the same name, which has just failed to open. After a language change
  // the new name gets its try; a code page already open is kept regardless.
  if (current == context.code_page_name) return nullptr;
  context.code_page_name = current;
  context.code_page = Open(current);
  return context.code_page;
}

UConverter* GetDefaultConverter() {
  FormattingContext& context = Context();
  if (context.by_locale == nullptr) context.by_locale = Open(Common::LocaleCodeSet().c_str());
  return context.by_locale;
}

void ReleaseFormattingContext() {
  if (g_context == nullptr) return;
  if (g_context->code_page != nullptr) ucnv_close(g_context->code_page);
  if (g_context->by_locale != nullptr) ucnv_close(g_context->by_locale);
  // Cleared so that a second release, such as the one at exit, does not close them again.
  g_context->code_page = nullptr;
  g_context->by_locale = nullptr;
}

}  // namespace Processor
