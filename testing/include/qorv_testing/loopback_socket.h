#pragma once
// A plain UDP socket on 127.0.0.1 for tests that talk to a transport, or to
// each other, from outside the host's one socket.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qorv_testing {

class LoopbackSocket {
 public:
  // Binds 127.0.0.1:`port`; 0 lets the system choose.
  explicit LoopbackSocket(std::uint16_t port = 0);
  ~LoopbackSocket();
  LoopbackSocket(const LoopbackSocket&) = delete;
  LoopbackSocket& operator=(const LoopbackSocket&) = delete;

  bool bound() const { return bound_; }
  std::uint16_t port() const { return port_; }

  // Sends one datagram to 127.0.0.1:`port`; whether all of it went.
  bool send_to(std::uint16_t port, std::string_view payload) const;

  // The next datagram and its sender's port, waiting at most `milliseconds`.
  std::optional<std::pair<std::string, std::uint16_t>> receive(int milliseconds = 1000) const;

  // Every datagram that arrives within `milliseconds` of the last one.
  std::vector<std::string> drain(int milliseconds = 200) const;

 private:
  int fd_;
  bool bound_ = false;
  std::uint16_t port_ = 0;
};

}  // namespace qorv_testing
