/*
 * Sends and receives UDP datagrams on the IPv4 loopback address. The constructor opens and binds
 * the socket and records whether that worked and on which port; the other methods use that one
 * descriptor until the destructor closes it.
 */
#include "qorv_testing/loopback_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qorv_testing {

namespace {

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

}  // namespace

LoopbackSocket::LoopbackSocket(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_DGRAM, 0)) {
  sockaddr_in address = loopback(port);
  bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  // Port 0 lets the system pick a free port, so the real number is read back from the socket.
  socklen_t length = sizeof address;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
}

LoopbackSocket::~LoopbackSocket() { ::close(fd_); }

bool LoopbackSocket::send_to(std::uint16_t port, std::string_view payload) const {
  const sockaddr_in address = loopback(port);
  return ::sendto(fd_, payload.data(), payload.size(), 0, reinterpret_cast<const sockaddr*>(&address),
                  sizeof address) == static_cast<ssize_t>(payload.size());
}

std::optional<std::pair<std::string, std::uint16_t>> LoopbackSocket::receive(int milliseconds) const {
  pollfd p{fd_, POLLIN, 0};
  // Both a timeout (0) and an error (-1) end here without a datagram.
  if (::poll(&p, 1, milliseconds) != 1) return std::nullopt;
  char buffer[2048];
  sockaddr_in from{};
  socklen_t length = sizeof from;
  const ssize_t n = ::recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
  // Zero is no failure: a datagram may be empty.
  if (n < 0) return std::nullopt;
  return std::make_pair(std::string(buffer, static_cast<std::size_t>(n)), ntohs(from.sin_port));
}

// The time limits each wait, not the whole call: with 50 milliseconds and a datagram every 40, it
// goes on collecting until a gap of 50 comes.
std::vector<std::string> LoopbackSocket::drain(int milliseconds) const {
  std::vector<std::string> all;
  while (const auto d = receive(milliseconds)) all.push_back(d->first);
  return all;
}

}  // namespace qorv_testing
