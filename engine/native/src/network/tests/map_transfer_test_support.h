#pragma once
// What the map-transfer tests share: package files named as the map host
// wants them, a raw TCP connection of the test, and a scripted HTTP server on
// its own thread that answers one request with fixed bytes.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "qorv_native/network_sha256.h"

namespace map_test {

namespace fs = std::filesystem;

inline std::string hex(const std::vector<std::uint8_t>& bytes) {
  std::string out(bytes.size() * 2 + 1, '\0');
  qorv_native::write_lower_hex(bytes.data(), bytes.size(), out.data());
  out.pop_back();
  return out;
}

inline std::string sha256_hex(const std::vector<std::uint8_t>& bytes) {
  char out[65];
  networkSha256Hex(bytes.data(), bytes.size(), out);
  return out;
}

// `length` bytes of a fixed pattern that differs from one offset to the next.
inline std::vector<std::uint8_t> pattern(std::size_t length, std::uint32_t seed = 1) {
  std::vector<std::uint8_t> bytes(length);
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& b : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<std::uint8_t>(x);
  }
  return bytes;
}

// A scratch directory removed with its scope.
class Scratch {
 public:
  explicit Scratch(const std::string& name)
      : path_(fs::temp_directory_path() / (name + "-" + std::to_string(::getpid()))) {
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~Scratch() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// A package file "<artifact>.kelmap" of `bytes` in `dir`.
struct PackageFile {
  std::string artifact;  // 64 hex
  std::string digest;    // 64 hex, the SHA-256 of the bytes
  std::vector<std::uint8_t> bytes;
  fs::path path;
};

inline PackageFile write_package(const fs::path& dir, std::vector<std::uint8_t> bytes, std::uint32_t seed = 7) {
  PackageFile p;
  p.artifact = hex(pattern(32, seed));
  p.digest = sha256_hex(bytes);
  p.bytes = std::move(bytes);
  p.path = dir / (p.artifact + ".kelmap");
  std::ofstream(p.path, std::ios::binary).write(reinterpret_cast<const char*>(p.bytes.data()),
                                                static_cast<std::streamsize>(p.bytes.size()));
  return p;
}

inline sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// The test's end of one TCP connection to 127.0.0.1:port.
class Connection {
 public:
  explicit Connection(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    const sockaddr_in a = loopback(port);
    connected_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL, 0) | O_NONBLOCK);
  }
  ~Connection() { close(); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool connected() const { return connected_; }
  int fd() const { return fd_; }
  bool send(const std::string& bytes) const {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }
  // What is waiting now; `closed` is set when the peer ended the stream.
  std::string receive_now(bool& closed) const {
    std::string out;
    char buffer[65536];
    while (true) {
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n > 0) {
        out.append(buffer, static_cast<std::size_t>(n));
        continue;
      }
      if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) closed = true;
      return out;
    }
  }
  // Closes with a reset instead of an orderly end.
  void reset() {
    const linger l{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    close();
  }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
  bool connected_ = false;
};

// Calls `pump` until `done` holds or two seconds passed; true when it held.
inline bool pump_until(const std::function<void()>& pump, const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    pump();
  }
  return true;
}

// A server of the test on its own thread: accepts one connection on a
// loopback address of `family`, reads the request up to its empty line,
// answers `response` and closes.
class ScriptedServer {
 public:
  explicit ScriptedServer(std::string response, int family = AF_INET) : response_(std::move(response)) {
    listener_ = ::socket(family, SOCK_STREAM, 0);
    const int on = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (family == AF_INET6) {
      sockaddr_in6 a{};
      a.sin6_family = AF_INET6;
      a.sin6_addr = in6addr_loopback;
      listening_ = ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    } else {
      sockaddr_in a = loopback(0);
      listening_ = ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    listening_ = listening_ && ::listen(listener_, 1) == 0;
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&bound), &length);
    port_ = family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port)
                               : ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    if (listening_) thread_ = std::thread([this] { serve(); });
  }
  ~ScriptedServer() {
    join();
    ::close(listener_);
  }
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  bool listening() const { return listening_; }
  std::uint16_t port() const { return port_; }
  // The request as received; waits for the server to finish.
  const std::string& request() {
    join();
    return request_;
  }

 private:
  void serve() {
    pollfd p{listener_, POLLIN, 0};
    if (::poll(&p, 1, 3000) != 1) return;
    const int fd = ::accept(listener_, nullptr, nullptr);
    if (fd < 0) return;
    char buffer[9000];
    while (request_.find("\r\n\r\n") == std::string::npos && request_.size() < 8192) {
      pollfd r{fd, POLLIN, 0};
      if (::poll(&r, 1, 3000) != 1) break;
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      request_.append(buffer, static_cast<std::size_t>(n));
    }
    std::size_t done = 0;
    while (done < response_.size()) {
      const ssize_t n = ::send(fd, response_.data() + done, response_.size() - done, MSG_NOSIGNAL);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::shutdown(fd, SHUT_WR);
    // Wait for the client to close first, so no unread byte turns the close
    // into a reset that could overtake the response.
    pollfd r{fd, POLLIN, 0};
    while (::poll(&r, 1, 3000) == 1 && ::recv(fd, buffer, sizeof buffer, 0) > 0) {
    }
    ::close(fd);
  }
  void join() {
    if (thread_.joinable()) thread_.join();
  }

  std::string response_;
  int listener_ = -1;
  bool listening_ = false;
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::string request_;
};

}  // namespace map_test
