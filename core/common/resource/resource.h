// The installer's resources: one ZIP archive (the ".zip" section of the
// executable, or a file beside it named like it with the extension ".dat"),
// opened once per process as a read-only directory, the resource root.
// Members are looked up by language: "resource.xml" is first sought in the
// directory of each language of the language list ("de/resource.xml"), then
// at the root, which holds the English versions.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "core/include/file/dir.h"

namespace Common {

// The process-wide resource root, opened on first use; null when no
// archive could be opened. It lives until exit.
si_dir* GetResourceRoot();

// Opens the archive for the executable `path`: the data file beside it
// (extension replaced by ".dat") when that is a regular file owned by root
// or by the running user and not writable by group or others, else the
// executable itself. With a null path nothing is opened: the call only
// brings up the message catalogue. The caller owns the result.
si_dir* OpenResourceRoot(const char16_t* path);

// The member "<language>/<name>", or the root member for "en"; null when
// the language is null or empty or the member does not open.
si_file* OpenLanguageFile(si_dir* root, const char* name, const char* language);
// The member for the first language of the language list that has it, else
// the root member; the language used ("en" for the root) goes to
// `language` (`size` bytes, NUL-terminated) when it is not null.
si_file* OpenLocalizedResource(si_dir* root, const char* name, char* language, size_t size);
// OpenLanguageFile with `language`, or OpenLocalizedResource when it is null.
si_file* OpenResourceMember(si_dir* root, const char* name, const char* language);
// OpenLocalizedResource and close the member at once: whether one exists.
bool ProbeResourceLanguage(si_dir* root, const char* name, char* language, size_t size);

// A new input file over the localized member of the resource root, owned by
// the caller; null when no member opens. A UTF-16 name is narrowed unit by
// unit to its low bytes.
si_file* OpenResourceFile(const char* name);
si_file* OpenResourceFile(const char16_t* name);

// The whole localized member as a new array (free it with delete[]) and its
// size; null when it does not open, is empty or cannot be read completely.
unsigned char* ReadResourceFile(const char* name, size_t* size);

// The value of the row `key` of the current language's "resource.xml", valid
// until exit; null when the row does not exist.
const char16_t* LookupResourceXmlString(const char* key);
// A copy of the row's value; throws a Common::Error ("The string resource is
// not found.", parameter "token" = the key) when the row does not exist.
std::u16string GetStringResource(const char* key);

// The languages of the archive's "locales" member; empty without one.
std::vector<std::string> GetAvailableLanguages();
// Appends every piece of `text` between separators, empty pieces included.
void SplitCommaList(const std::string& text, char separator, std::vector<std::string>& out);

}  // namespace Common
