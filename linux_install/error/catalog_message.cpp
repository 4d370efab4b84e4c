/*
 * Formats the catalogue text and its arguments together as UTF-16, then converts the finished
 * message for the console in one step.
 */
#include "linux_install/error/catalog_message.h"

#include "core/file/unix/fs_name.h"
#include "processor/console/console_converter.h"
#include "text_format/message_format.h"

std::string FormatCatalogMessage(Common::MessageId id,
                                 const std::vector<std::u16string>& arguments) {
  // Format takes a pointer and a count, so the arguments are gathered in one contiguous array
  // first.
  std::vector<TextFormat::Argument> values(arguments.begin(), arguments.end());
  std::u16string text = TextFormat::CreateMessageFormat()->Format(
      Common::GetMessageTextW(id), values.data(), static_cast<int>(values.size()));
  return Processor::ConvertToConsole(Processor::String(text)).get();
}

std::u16string MessageArgument(const std::string& text) { return FsNameToUnicode(text); }
