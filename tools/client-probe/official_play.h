#pragma once
// The endpoint in official play, as `official` and a community join run it:
// each frame the session pilot's commands, the update, and `join`'s lines
// (the client's own log lines go to the host's log, standard output).
#include <cstdint>
#include <expected>
#include <optional>

#include "probe.h"
#include "qorv_entry_abi/host_services_table.h"
#include "session_pilot.h"

namespace client_probe {

// The host-services table of `official` and `community`: the native
// datagram transport, packet crypto, log and community HTTP client.
qorv_entry_abi::HostServicesTableV1 official_host_table();

class OfficialPlay {
 public:
  OfficialPlay(const Timeline& timeline, SessionPilot pilot);

  // Configures the endpoint with `config`; the endpoint's error code when it
  // refuses.
  std::expected<void, std::uint32_t> start(qorv_host_api::ProductHost& host,
                                           const cn::RenderedNetworkConfig& config,
                                           std::optional<qp::ShipCatalogueIdentity> ship_catalogue);
  bool started() const { return started_; }
  // One frame once started; false after a failed update (its error line
  // written).
  bool frame(qorv_host_api::ProductHost& host, float delta);
  // The summary line, then the endpoint is torn down.
  void finish(qorv_host_api::ProductHost& host);

 private:
  const Timeline& timeline_;
  SessionPilot pilot_;
  net::RenderedClientNetwork network_;
  Tally tally_;
  Relay relay_;
  SessionLines lines_;
  bool started_ = false;
};

}  // namespace client_probe
