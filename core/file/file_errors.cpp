// Texts of the file facility's error codes and the helpers that build and
// inspect file errors.
#include "core/include/file/file.h"

#include "core/common/message_catalog.h"

namespace {

// The catalogue message of each file-facility code. The English texts below
// answer only when the catalogue in force has no text for the number.
Common::MessageId CatalogMessage(Common::ErrorCode code) {
  // A code that is not listed falls to `default`, so codes of other facilities can be passed in
  // without harm.
  switch (code) {
    case kFileReadError: return 3287;
    case kFileEndOfFile: return 1011;
    case kFileWriteError: return 3293;
    case kFileDiskFull: return 1012;
    case kFileSeekError: return 3291;
    case kFileNoMemory: return 1013;
    case kFileOpenError: return 2251;
    case kFileDeleteError: return 3288;
    case kFileRenameError: return 3289;
    case kFileCreateError: return 3272;
    case kFileNotReady: return 3282;
    case kFileReadOnly: return 3286;
    case kFileCorrupted: return 3271;
    case kFileNotSupported: return 1014;
    case kFileCanceled: return 3270;
    case kFileNotFound: return 1015;
    case kFileExists: return 1016;
    case kFileAccessDenied: return 3267;
    case kFileNetworkDisconnected: return 3277;
    case kFileLockFailed: return 3276;
    case kFileSecurityError: return 1017;
    // Zero stands for "no catalogue message" and makes FileErrorMessage skip the lookup.
    default: return 0;
  }
}

// Returns string literals, so the pointer stays valid for the whole run. A code outside the list
// gives null, which MakeFileCodeError must handle. A code added to one switch needs its line in
// the other, or it ends up with a number but no fallback text.
const char16_t* EnglishText(Common::ErrorCode code) {
  switch (code) {
    case kFileReadError: return u"Error occurred while reading the file.";
    case kFileEndOfFile: return u"The end of the file has been reached.";
    case kFileWriteError: return u"Error occurred while writing to the file.";
    case kFileDiskFull: return u"The disk is full.";
    case kFileSeekError: return u"Error occurred while searching in the file.";
    case kFileNoMemory: return u"Not enough memory to complete the operation.";
    case kFileOpenError: return u"Error occurred while opening the file.";
    case kFileDeleteError: return u"Error occurred while deleting the file.";
    case kFileRenameError: return u"Error occurred while renaming the file.";
    case kFileCreateError: return u"Error occurred while creating the file.";
    case kFileNotReady: return u"The drive is not ready.";
    case kFileReadOnly: return u"The file is read-only.";
    case kFileCorrupted: return u"The file is corrupted.";
    case kFileNotSupported: return u"The operation is not supported.";
    case kFileCanceled: return u"Canceled.";
    case kFileNotFound: return u"The specified file does not exist.";
    case kFileExists: return u"The file (folder) already exists.";
    case kFileAccessDenied: return u"Access to the file is denied.";
    case kFileNetworkDisconnected: return u"Network disconnected.";
    case kFileLockFailed: return u"Failed to lock the file.";
    case kFileSecurityError: return u"Security error occurred while opening the file for writing.";
    default: return nullptr;
  }
}

}  // namespace

// Tries the catalogue first and falls back to the English table. For kFileDiskFull the lookup uses
// 1012; if that yields nothing, the answer is "The disk is full." The result is null for a code
// neither table knows.
const char16_t* FileErrorMessage(Common::ErrorCode code) {
  Common::MessageId id = CatalogMessage(code);
  if (id != 0) {
    const char16_t* text = Common::GetMessageTextW(id);
    // An empty catalogue text counts as missing, so a blank entry does not hide the English one.
    if (text != nullptr && *text != 0) return text;
  }
  return EnglishText(code);
}

// The usual way to build a file error: the text is resolved here, when the error is made, not when
// it is shown.
Common::Error MakeFileCodeError(const Common::ErrorSite& site, Common::ErrorCode code) {
  const char16_t* text = FileErrorMessage(code);
  // An unknown code still becomes a failed error with its site and code; the null text must not
  // reach the three-argument constructor.
  if (text == nullptr) return Common::Error(site, code);
  return Common::Error(site, code, text);
}

// Follows the `next` links from the outermost record inwards, so a code is found even when a later
// error has been wrapped around it. An error without a record yields false.
bool ErrorChainHasCode(const Common::Error& error, Common::ErrorCode code) {
  for (const Common::ErrorRecord* r = error.Record(); r != nullptr; r = r->next)
    if (r->code == code) return true;
  return false;
}
