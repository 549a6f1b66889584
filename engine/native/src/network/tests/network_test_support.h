#pragma once
// What the network tests share: the logic's host over the real network
// groups, a raw loopback socket to talk to the transport from outside, the
// transport's standard output captured, and environment variables set for
// one test.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "qorv_entry_abi/raw_product_host.h"
#include "qorv_native/network_service.h"
#include "qorv_testing/loopback_socket.h"

namespace network_test {

// RawProductHost over the native transport and packet-crypto functions.
inline qorv_entry_abi::RawProductHost real_host() {
  const auto table = qorv_native::network_services_table();
  return std::move(*qorv_entry_abi::RawProductHost::read(table.data()));
}

// A plain UDP socket on 127.0.0.1 with a system-chosen port (or `port`).
using LoopbackSocket = qorv_testing::LoopbackSocket;

// Sends standard output to a temporary file until text() or destruction.
class StdoutCapture {
 public:
  StdoutCapture() : file_(std::tmpfile()) {
    std::fflush(stdout);
    saved_ = ::dup(1);
    ::dup2(::fileno(file_), 1);
  }
  ~StdoutCapture() { restore(); }
  StdoutCapture(const StdoutCapture&) = delete;
  StdoutCapture& operator=(const StdoutCapture&) = delete;

  // Everything written so far; standard output is back to normal afterwards.
  std::string text() {
    restore();
    std::rewind(file_);
    std::string out;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file_)) > 0;) out.append(buffer, n);
    return out;
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    std::fflush(stdout);
    ::dup2(saved_, 1);
    ::close(saved_);
    saved_ = -1;
  }
  std::FILE* file_;
  int saved_ = -1;
};

// Sets (or with nullopt unsets) one environment variable until destruction.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// The port of the "[network] Bound UDP socket to HOST:PORT" line in `text`.
inline std::uint16_t bound_port(const std::string& text) {
  const std::string tag = "[network] Bound UDP socket to ";
  const auto at = text.find(tag);
  if (at == std::string::npos) return 0;
  const auto colon = text.find_last_of(':', text.find('\n', at));
  return static_cast<std::uint16_t>(std::stoul(text.substr(colon + 1)));
}

// The lines of `text` that contain `needle`.
inline std::vector<std::string> lines_with(const std::string& text, const std::string& needle) {
  std::vector<std::string> found;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.find(needle) != std::string::npos) found.push_back(line);
  }
  return found;
}

}  // namespace network_test
