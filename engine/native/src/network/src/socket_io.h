#pragma once
// Socket helpers of the map host and client: non-blocking mode, closing and
// the errors that only mean "not now".
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <unistd.h>

namespace qorv_native::socket_io {

inline bool set_non_blocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL, 0);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// Closes `fd` when open and sets it to -1.
inline void close_socket(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// A send, receive or accept that would block or was interrupted.
inline bool not_now(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

// getaddrinfo's list, freed with its scope.
class AddressList {
 public:
  AddressList() = default;
  ~AddressList() {
    if (list_ != nullptr) ::freeaddrinfo(list_);
  }
  AddressList(const AddressList&) = delete;
  AddressList& operator=(const AddressList&) = delete;
  // False when the lookup failed.
  bool resolve(const char* host, const char* port, const addrinfo& hints) {
    return ::getaddrinfo(host, port, &hints, &list_) == 0;
  }
  const addrinfo* first() const { return list_; }

 private:
  addrinfo* list_ = nullptr;
};

}  // namespace qorv_native::socket_io
