// Starting the test peers from a test: a scratch directory, the test CA,
// the scripted HTTPS server and the CONNECT proxy, with their request logs
// read back. See README.md for the script and log formats.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <json/json.h>

#include "core/linex/create_process.h"
#include "core/linex/run_program.h"
#include "core/linex/shell_quote.h"
#include "core/safe_close/safe_close.h"

namespace Peers {

inline std::string PeersDir() { return CORVANE_PEERS_DIR; }

inline std::string ReadWholeFile(const std::string& path) {
  std::ifstream stream(path, std::ios::binary);
  std::ostringstream text;
  text << stream.rdbuf();
  return text.str();
}

inline void WriteWholeFile(const std::string& path, std::string_view text) {
  std::ofstream stream(path, std::ios::binary | std::ios::trunc);
  stream.write(text.data(), static_cast<std::streamsize>(text.size()));
  if (!stream.flush()) throw std::runtime_error("cannot write " + path);
}

// A fresh private directory under `base`, removed with its contents at the end.
class ScratchDir {
 public:
  explicit ScratchDir(const std::string& base = "/tmp") {
    std::string pattern = base + "/corvane-peers.XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed under " + base);
    path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& Path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// The certificates of make_test_ca.sh, made afresh in `dir`: "server"
// (127.0.0.1 and localhost), "other" (another name), "expired" and
// "selfsigned", each as Cert(name) and Key(name); the CA as CaFile().
class TestCa {
 public:
  explicit TestCa(std::string dir) : dir_(std::move(dir)) {
    LinuxEx::RunProgramResult made = LinuxEx::RunProgram({
        .executable = PeersDir() + "/make_test_ca.sh",
        .arguments = {dir_},
        .capture_output = true,
        .error_into_output = true,
    });
    if (made.exit_status != 0) throw std::runtime_error("make_test_ca.sh failed: " + made.output);
  }
  std::string CaFile() const { return dir_ + "/ca.pem"; }
  std::string Cert(const std::string& name) const { return dir_ + "/" + name + ".pem"; }
  std::string Key(const std::string& name) const { return dir_ + "/" + name + ".key"; }

 private:
  std::string dir_;
};

// A peer program that prints "port N" once it listens; its standard error
// goes to `error_log`. It is ended (SIGTERM, then waited for) at the end.
class PeerProcess {
 public:
  PeerProcess(const std::vector<std::string>& argv, const std::string& error_log) : error_log_(error_log) {
    const std::string command = "exec " + LinuxEx::ShellQuoteJoin(argv) + " 2>>" + LinuxEx::ShellQuote(error_log);
    int output = 1;
    pid_ = LinuxEx::StartProcess(command.c_str(), false, nullptr, &output, nullptr);
    if (pid_ < 0) throw std::runtime_error("cannot start " + argv.front());
    output_ = output;
    port_ = ReadPort();
    if (port_ <= 0) {
      Stop();
      throw std::runtime_error(argv.front() + " did not start: " + ReadWholeFile(error_log_));
    }
  }
  ~PeerProcess() { Stop(); }
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  int Port() const { return port_; }

  void Stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
      pid_ = -1;
    }
    if (output_ >= 0) SafeClose(output_);
    output_ = -1;
  }

 private:
  int ReadPort() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::string line;
    while (line.find('\n') == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return -1;
      pollfd ready{output_, POLLIN, 0};
      if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
      char buffer[64];
      const ssize_t n = ::read(output_, buffer, sizeof buffer);
      if (n <= 0) return -1;
      line.append(buffer, static_cast<size_t>(n));
    }
    if (line.rfind("port ", 0) != 0) return -1;
    return std::atoi(line.c_str() + 5);
  }

  std::string error_log_;
  pid_t pid_ = -1;
  int output_ = -1;
  int port_ = -1;
};

inline std::vector<Json::Value> ReadJsonLines(const std::string& path) {
  std::vector<Json::Value> entries;
  std::istringstream lines(ReadWholeFile(path));
  std::string line;
  Json::CharReaderBuilder builder;
  while (std::getline(lines, line)) {
    if (line.empty()) continue;
    Json::Value value;
    std::string errors;
    std::istringstream stream(line);
    if (!Json::parseFromStream(builder, stream, &value, &errors)) throw std::runtime_error("bad log line: " + line);
    entries.push_back(std::move(value));
  }
  return entries;
}

inline bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// One request as the HTTPS server logged it.
struct LoggedRequest {
  double start = 0;
  double end = 0;
  std::string method;
  std::string path;  // raw, query included
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // A form body's fields as the server decoded them (UTF-8), in order.
  std::vector<std::pair<std::string, std::string>> form;
  std::string action;

  // The first header of that name, whatever its case.
  std::optional<std::string> Header(std::string_view name) const {
    for (const auto& [n, v] : headers)
      if (EqualsIgnoringAsciiCase(n, name)) return v;
    return std::nullopt;
  }
};

inline std::string DecodeHex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// The scripted server (https_server.py). `script` is the JSON script;
// without a certificate it speaks plain HTTP. Its files are "<name>.*"
// in `dir`.
class HttpsServer {
 public:
  struct Options {
    std::string dir;
    std::string name = "server";
    std::string script = "{}";
    std::string cert{};  // empty: plain HTTP
    std::string key{};
    int port = 0;
  };

  explicit HttpsServer(const Options& options)
      : log_(options.dir + "/" + options.name + ".log"), tls_(!options.cert.empty()),
        process_(Arguments(options), options.dir + "/" + options.name + ".err") {}

  int Port() const { return process_.Port(); }
  // "https://127.0.0.1:PORT" (or http), no trailing slash.
  std::string Url() const { return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(Port()); }
  void Stop() { process_.Stop(); }

  // The requests logged so far; waits (up to 20 s) until there are at
  // least `at_least`, since an entry is written just after its answer.
  std::vector<LoggedRequest> Requests(size_t at_least = 0) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
      std::vector<LoggedRequest> requests = ReadRequests();
      if (requests.size() >= at_least || std::chrono::steady_clock::now() > deadline) return requests;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

 private:
  static std::vector<std::string> Arguments(const Options& options) {
    const std::string script = options.dir + "/" + options.name + ".json";
    WriteWholeFile(script, options.script);
    std::vector<std::string> argv = {"/usr/bin/python3", PeersDir() + "/https_server.py", "--script", script,
                                     "--log", options.dir + "/" + options.name + ".log",
                                     "--port", std::to_string(options.port)};
    if (!options.cert.empty()) {
      argv.insert(argv.end(), {"--cert", options.cert, "--key", options.key});
    }
    return argv;
  }

  std::vector<LoggedRequest> ReadRequests() const {
    std::vector<LoggedRequest> requests;
    for (const Json::Value& entry : ReadJsonLines(log_)) {
      if (!entry.isMember("method")) continue;  // a failed handshake
      LoggedRequest request;
      request.start = entry["start"].asDouble();
      request.end = entry["end"].asDouble();
      request.method = entry["method"].asString();
      request.path = entry["path"].asString();
      for (const Json::Value& header : entry["headers"])
        request.headers.emplace_back(header[0].asString(), header[1].asString());
      request.body = DecodeHex(entry["body_hex"].asString());
      for (const Json::Value& field : entry["form"]) request.form.emplace_back(field[0].asString(), field[1].asString());
      request.action = entry["action"].asString();
      requests.push_back(std::move(request));
    }
    return requests;
  }

  std::string log_;
  bool tls_;
  PeerProcess process_;
};

// One CONNECT as the proxy logged it.
struct ProxiedConnect {
  std::string method;
  std::string target;
  std::optional<std::string> authorization;  // the Proxy-Authorization header
  std::optional<std::string> credentials;    // its Basic credentials decoded
};

// The CONNECT proxy (connect_proxy.py); with `require` ("user:password")
// it answers 407 to any other credentials.
class ConnectProxy {
 public:
  struct Options {
    std::string dir;
    std::string name = "proxy";
    std::optional<std::string> require{};
    int port = 0;
  };

  explicit ConnectProxy(const Options& options)
      : log_(options.dir + "/" + options.name + ".log"),
        process_(Arguments(options), options.dir + "/" + options.name + ".err") {}

  int Port() const { return process_.Port(); }

  std::vector<ProxiedConnect> Requests() const {
    std::vector<ProxiedConnect> requests;
    for (const Json::Value& entry : ReadJsonLines(log_)) {
      ProxiedConnect request{entry["method"].asString(), entry["target"].asString(), std::nullopt, std::nullopt};
      if (entry["proxy_authorization"].isString()) request.authorization = entry["proxy_authorization"].asString();
      if (entry["credentials"].isString()) request.credentials = entry["credentials"].asString();
      requests.push_back(std::move(request));
    }
    return requests;
  }

 private:
  static std::vector<std::string> Arguments(const Options& options) {
    std::vector<std::string> argv = {"/usr/bin/python3", PeersDir() + "/connect_proxy.py", "--log",
                                     options.dir + "/" + options.name + ".log", "--port",
                                     std::to_string(options.port)};
    if (options.require) argv.insert(argv.end(), {"--require", *options.require});
    return argv;
  }

  std::string log_;
  PeerProcess process_;
};

// One scratch directory with one test CA: the world of a test suite's peers.
class World {
 public:
  World() : ca_(dir_.Path()) {}
  const std::string& Dir() const { return dir_.Path(); }
  const TestCa& Ca() const { return ca_; }
  // A server named `name` (its files are "<name>.*") with the test CA's
  // certificate `cert`.
  HttpsServer Server(const std::string& name, const std::string& script, const std::string& cert = "server") const {
    return HttpsServer({.dir = Dir(), .name = name, .script = script, .cert = ca_.Cert(cert), .key = ca_.Key(cert)});
  }

 private:
  ScratchDir dir_;
  TestCa ca_;
};

// A loopback port that nothing listens on: bound, then released.
inline int ClosedLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    SafeClose(fd);
    throw std::runtime_error("bind failed");
  }
  SafeClose(fd);
  return ntohs(address.sin_port);
}

// A TCP socket that listens on 127.0.0.1 and never accepts by itself: a
// test hands out its address and then asks whether any client connected.
class Listener {
 public:
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw std::runtime_error("socket failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      SafeClose(fd_);
      throw std::runtime_error("listen failed");
    }
    port_ = ntohs(address.sin_port);
  }
  ~Listener() { SafeClose(fd_); }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  int Port() const { return port_; }
  // "<scheme>://127.0.0.1:PORT".
  std::string Url(const std::string& scheme) const { return scheme + "://127.0.0.1:" + std::to_string(port_); }
  // Whether a connection is waiting (the kernel completes the handshake of
  // a listening socket without an accept).
  bool WasConnected() const {
    pollfd ready{fd_, POLLIN, 0};
    return ::poll(&ready, 1, 0) > 0;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace Peers
