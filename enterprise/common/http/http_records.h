// The records an HTTP request and its answer travel in. Strings are 8-bit
// and hold UTF-8 unless said otherwise; every HTTP status, 4xx and 5xx
// included, is an answer, not an error.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Http {

// The server a transport talks to.
struct Endpoint {
  // Scheme, host and an optional base path; request paths are appended to
  // it as they are.
  std::string url;
  // The connection port; 0 leaves it to the URL's scheme.
  int32_t port = 0;
};

// HTTP basic authentication; an empty user means none.
struct BasicCredentials {
  std::u16string user;
  std::u16string password;
};

struct Request {
  // Appended to the endpoint URL with no separator added.
  std::string path;
  // Extra request headers, sent as "name: value" in byte order of the names.
  std::map<std::string, std::string> headers;
  // The body of the methods that send one.
  std::vector<uint8_t> body;
  // Query parameters, appended after "?" in byte order of the names, each
  // name and value percent-encoded.
  std::map<std::string, std::string> query;
};

struct Response {
  // Every header line that holds a ':' of every answer of a redirect chain.
  // A repeated name has its values concatenated; values keep their leading
  // blank and their line end, and a "Set-Cookie" value is cut after its
  // first ';' (see HeaderCallback).
  std::map<std::string, std::string> headers;
  std::vector<uint8_t> body;
  // The status of the last answer; 0 when none arrived.
  long status = 0;
};

// The one part of a multipart upload.
struct FormPart {
  // Empty means "filepart".
  std::string name;
  std::string file_name;
  std::string content_type;
  std::vector<uint8_t> data;
};

}  // namespace Http
