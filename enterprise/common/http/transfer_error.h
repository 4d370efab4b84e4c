// The error of a request that got no HTTP answer: the method, the full URL,
// the port and libcurl's result code as parameters, with libcurl's own
// record (facility 0x226, its result code, its message) as the cause.
#pragma once

#include <string>

#include <curl/curl.h>

#include "core/common/error.h"

namespace Http::Curl {

inline constexpr uint32_t kCurlFacility = 0x226;

// Parameters "requestType,uri,port,curlResult,$module".
extern const Common::ErrorRecordOps kTransferErrorRecordOps;

// `message` is libcurl's error buffer; empty takes the result's own text.
Common::Error MakeTransferError(const char* method, const std::string& url, int32_t port, CURLcode result,
                                const char* message);

}  // namespace Http::Curl
