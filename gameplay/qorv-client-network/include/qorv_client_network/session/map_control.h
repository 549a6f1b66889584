#pragma once
// ClientMapControl: the map admission with the acquisition of an offered
// package, the summary of both that the presentation shows, and the turning
// of a failed acquisition into a "failed" report. Main thread only.
#include <cstdint>
#include <optional>
#include <string_view>

#include "qorv_client_network/session/map_acquisition.h"
#include "qorv_client_network/session/map_admission.h"

namespace qorv_client_network::session {

// Where the client stands with the offered map. The value is the wire of the
// status summary.
enum class MapPhase : std::uint8_t {
  NoOffer = 0,
  AwaitingPreinstalledMap = 1,
  Acquiring = 2,
  PackageReady = 3,
  Verified = 4,
  Admitted = 5,
  Failed = 6,
};

struct MapStatusSummary {
  std::uint64_t received_bytes = 0;
  std::uint64_t expected_bytes = 0;  // 0 without a transfer request
  std::optional<ClientMapAcquisitionError> error;
  std::uint8_t retries_used = 0;
  MapAcquisitionState state = MapAcquisitionState::Idle;
  std::optional<qorv_protocol::MapOffer> offer;
  MapPhase phase = MapPhase::NoOffer;
  // Meaningful in Verified ("none") and Failed only.
  qorv_protocol::MapStatusReason reason = qorv_protocol::MapStatusReason::None;
  std::uint8_t server_reason = 0;
  std::uint8_t server_decision = 0;
};

class ClientMapControl {
 public:
  // The acquisition reset followed by no offer, report or decision.
  void reset(MapContentHost host);

  // Applies the map part of a received configuration: the admission takes
  // its offer and decision; then no offer or a decision stops any
  // acquisition, a stored report leaves it alone, and otherwise the offer is
  // acquired from `server_address` (a running acquisition of the same offer
  // from the same server goes on). A failure becomes a "failed" report.
  void accept_server_configuration(MapContentHost host, const qorv_protocol::ServerConfig& config,
                                   std::string_view server_address, double now);

  // Whether `active` is the offered map; when it is, the acquisition is
  // reset (any download stopped).
  bool confirm_active_map(MapContentHost host, const qorv_protocol::MapOffer& active);

  // The acquisition's step (while one runs), then its failure recorded.
  void update(MapContentHost host, double now);

  // With an offer and an acquisition error: the report "failed" with the
  // error's reason, the decision cleared and the server reason set to it.
  void record_acquisition_failure();

  MapStatusSummary status() const;

  ClientMapAcquisition acquisition;
  ClientMapAdmission admission;
};

}  // namespace qorv_client_network::session
