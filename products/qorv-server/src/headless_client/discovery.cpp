#include "qorv_server/headless_client/discovery.h"

// Stand-in until the probe lands.
namespace qorv_server::headless_client {

std::expected<HeadlessDiscovery, HeadlessClientError> HeadlessDiscovery::try_new(qorv_host_api::ProductHost&) {
  return HeadlessDiscovery(0);
}
HeadlessResult HeadlessDiscovery::update(qorv_host_api::ProductHost&, float) { return {}; }

}  // namespace qorv_server::headless_client
