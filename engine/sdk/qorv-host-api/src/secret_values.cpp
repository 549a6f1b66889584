/*
 * Zeroes bytes through a volatile pointer, so the stores are not dropped as dead.
 */
#include "qorv_host_api/secret_values.h"

namespace qorv_host_api {

void wipe(std::span<std::uint8_t> bytes) {
  volatile std::uint8_t* p = bytes.data();
  for (std::size_t i = 0; i < bytes.size(); ++i) p[i] = 0;
}

}  // namespace qorv_host_api
