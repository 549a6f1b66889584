/*
 * Ties the fetching of a map to the report the client makes about it. A server configuration goes
 * to admission first, and acquisition starts only if there is an offer with neither a decision nor
 * a report. After a start or an update step an acquisition error is turned into a Failed report,
 * and status() merges both sides into one phase.
 */
#include "qorv_client_network/session/map_control.h"

namespace qorv_client_network::session {

namespace {

using qorv_protocol::MapStatusKind;
using qorv_protocol::MapStatusReason;

}  // namespace

void ClientMapControl::reset(MapContentHost host) {
  acquisition.reset(host);
  admission.clear();
}

void ClientMapControl::accept_server_configuration(MapContentHost host, const qorv_protocol::ServerConfig& config,
                                                   std::string_view server_address, double now) {
  admission.accept_server_configuration(config);
  const auto& offer = admission.offer();
  // Once the server has admitted or rejected the map, or withdrawn its offer, there is nothing
  // left to fetch.
  if (!offer || admission.server_decision() != map_decision::kNone) {
    acquisition.reset(host);
    return;
  }
  // A failed acquisition has forgotten its offer, so without this check each repeated
  // configuration would start it again.
  if (admission.report()) return;
  acquisition.start(host, *offer, server_address, now);
  record_acquisition_failure();
}

// Confirming resets the acquisition, which also drops a prepared package it still holds, so
// anything needed from it has to be taken out beforehand.
bool ClientMapControl::confirm_active_map(MapContentHost host, const qorv_protocol::MapOffer& active) {
  const bool confirmed = admission.confirm_active_map(active);
  if (confirmed) acquisition.reset(host);
  return confirmed;
}

void ClientMapControl::update(MapContentHost host, double now) {
  if (!acquisition.running()) return;
  acquisition.update(host, now);
  record_acquisition_failure();
}

// Does nothing without an offer or an error. The offer's own digests are passed on, so
// submit_report() finds them equal.
void ClientMapControl::record_acquisition_failure() {
  const auto& error = acquisition.error();
  if (!admission.offer() || !error) return;
  const MapStatusReason reason = status_reason(*error);
  // Every error has a reason other than "none", so the report is taken.
  (void)admission.submit_report(admission.offer()->fields().gameplay_digest,
                                admission.offer()->fields().artifact_digest, MapStatusKind::Failed, reason);
}

// The server's decision outranks the client's report, and the report outranks the acquisition's
// state: after confirm_active_map() the phase is Verified although the acquisition is already back
// at Idle.
MapStatusSummary ClientMapControl::status() const {
  MapStatusSummary s;
  s.received_bytes = acquisition.received_bytes();
  s.expected_bytes = acquisition.expected_bytes();
  s.error = acquisition.error();
  s.retries_used = acquisition.retries_used();
  s.state = acquisition.state();
  s.offer = admission.offer();
  s.server_reason = admission.server_reason();
  s.server_decision = admission.server_decision();
  if (!s.offer) {
    s.phase = MapPhase::NoOffer;
    return s;
  }
  if (s.server_decision == map_decision::kAdmitted) {
    s.phase = MapPhase::Admitted;
    return s;
  }
  if (s.server_decision == map_decision::kRejected) {
    s.phase = MapPhase::Failed;
    s.reason = static_cast<MapStatusReason>(s.server_reason);
    return s;
  }
  if (const auto& report = admission.report()) {
    if (report->kind == MapStatusKind::Verified) {
      s.phase = MapPhase::Verified;
      s.reason = MapStatusReason::None;
    } else {
      s.phase = MapPhase::Failed;
      s.reason = report->reason;
    }
    return s;
  }
  switch (s.state) {
    case MapAcquisitionState::Idle:
      s.phase = s.offer->fields().transfer_policy == qorv_protocol::MapTransferPolicy::Preinstalled
                    ? MapPhase::AwaitingPreinstalledMap
                    : MapPhase::Acquiring;
      break;
    case MapAcquisitionState::Ready: s.phase = MapPhase::PackageReady; break;
    case MapAcquisitionState::Failed:
      s.phase = s.error ? MapPhase::Failed : MapPhase::Acquiring;
      if (s.error) s.reason = status_reason(*s.error);
      break;
    default: s.phase = MapPhase::Acquiring; break;
  }
  return s;
}

}  // namespace qorv_client_network::session
