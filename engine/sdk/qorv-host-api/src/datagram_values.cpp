/*
 * Pairs a network address with a non-zero port; the text overload checks the address first, then
 * leaves the port test to the other overload.
 */
#include "qorv_host_api/datagram_values.h"

namespace qorv_host_api {

std::optional<DatagramEndpoint> DatagramEndpoint::try_new(NetworkAddress address, std::uint16_t port) {
  if (port == 0) return std::nullopt;
  return DatagramEndpoint(address, port);
}

std::optional<DatagramEndpoint> DatagramEndpoint::try_new(std::string_view address, std::uint16_t port) {
  const auto checked = NetworkAddress::try_new(address);
  if (!checked) return std::nullopt;
  return try_new(*checked, port);
}

}  // namespace qorv_host_api
