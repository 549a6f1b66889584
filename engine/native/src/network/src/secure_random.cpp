// The secure random source: /dev/urandom, read whole or not at all.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "qorv_entry_abi/network_group.h"
#include "qorv_native/udp_transport.h"

// Fills the caller's buffer from the kernel's random device, looping over short reads and
// interrupted calls until the last byte is in, and reports success only then.
extern "C" int networkSecureRandom(void* buffer, std::size_t length) {
  namespace net = qorv_entry_abi::network;
  if (buffer == nullptr || length == 0 || length > net::kMaxRandomBytes) return net::kInvalidArgument;
  int fd = -1;
  do {
    fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  auto* bytes = static_cast<unsigned char*>(buffer);
  std::size_t filled = 0;
  bool failed = fd < 0;
  while (!failed && filled < length) {
    const ssize_t n = ::read(fd, bytes + filled, length - filled);
    if (n > 0) {
      filled += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      failed = true;  // a read error, or end of file
    }
  }
  if (fd >= 0) ::close(fd);
  if (failed) {
    // A partly filled buffer is wiped, so after a failure the caller finds zeros and not a mix of
    // random and old bytes.
    std::memset(buffer, 0, length);
    return net::kFailed;
  }
  return net::kOk;
}
