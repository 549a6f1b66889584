// Shutdown of the server application: each part is taken out of the record
// and then ended, so that a second call finds nothing left to end.
#include <utility>

#include "qorv_host_api/product_host.h"
#include "qorv_server/server_application.h"
#include "qorv_server/headless_client/discovery.h"
#include "qorv_server/headless_client/official.h"
#include "qorv_server/headless_client/scripted_pilot.h"
#include "qorv_server/headless_client/trusted_client.h"

namespace qorv_server {

void ServerApplication::shutdown(qorv_host_api::ProductHost& host) {
  // The weapon-rotation pilot writes its last line before anything goes.
  if (auto pilot = std::move(weapon_rotation_pilot)) (void)pilot->retire(host);

  // The physical world first: nothing that names a host body may outlive the
  // host's world, which goes once, right after it.
  power_grid_ai.reset();
  network_ramming.reset();
  network_beam.reset();
  if (runtime->retire_physical_ship_world()) host.destroy_physics_world();
  runtime->retire_power_grid_match();
  runtime->shutdown();

  // The official lane reports what its network pilots did and writes every
  // battle result still waiting before it goes; the transport and the
  // security it runs on close after it.
  if (official) {
    official->retire(host);
    official.reset();
  }

  // The trusted-LAN lane reports what its network pilots did.
  if (trusted_lan) {
    if (trusted_lan->pilot_metrics) {
      for (const auto& progress : trusted_lan->pilot_progress) {
        (void)trusted_lan::write_info(host, progress.shutdown_line());
      }
    }
    trusted_lan.reset();
  }

  // The trusted headless client writes its reconciliation's and its pilot's
  // last lines; the probe has nothing to report.
  if (trusted_client) {
    trusted_client->retire(host);
    trusted_client.reset();
  }
  // The official client also wipes the secrets it still holds.
  if (official_client) {
    official_client->retire(host);
    official_client.reset();
  }
  discovery.reset();

  if (std::exchange(transport_active, false)) host.shutdown_transport();
  // The official security's keys are wiped through the host; the disabled
  // security of a "private-lan" configuration holds no secret.
  if (security) security->retire(host);
  security.reset();

  launch.reset();
  configuration.reset();
  package_catalogue.reset();
  maps.reset();
  admission.reset();
  telemetry = HeadlessOperationalTelemetry{};
}

}  // namespace qorv_server
