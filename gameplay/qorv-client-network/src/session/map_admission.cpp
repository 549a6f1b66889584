/*
 * Keeps the client's side of the agreement on a map: the server's offer and decision, and the
 * report the client answers with. Server configurations replace the offer and may end a report,
 * while submit_report() and confirm_active_map() create one. A new report goes through store(),
 * which also clears the server's decision, so the two are never both in force.
 */
#include "qorv_client_network/session/map_admission.h"

namespace qorv_client_network::session {

namespace {

using qorv_protocol::MapStatusKind;
using qorv_protocol::MapStatusReason;

}  // namespace

void ClientMapAdmission::accept_server_configuration(const std::optional<qorv_protocol::MapOffer>& offer,
                                                     qorv_protocol::MapAdmission decision, MapStatusReason reason) {
  const bool same = offer_ == offer;
  offer_ = offer;
  server_decision_ = offer ? static_cast<std::uint8_t>(decision) : map_decision::kNone;
  server_reason_ = offer ? static_cast<std::uint8_t>(reason) : 0;
  // The same offer with no decision is a mere repeat, so the report and its resend timer stay as
  // they are.
  if (!same || server_decision_ != map_decision::kNone) {
    report_.reset();
    resend_timer = 0.0f;
  }
}

void ClientMapAdmission::accept_server_configuration(const qorv_protocol::ServerConfig& config) {
  const auto& fields = config.fields();
  accept_server_configuration(fields.map_offer, fields.map_admission, fields.map_admission_reason);
}

bool ClientMapAdmission::submit_report(const qorv_protocol::Sha256Digest& gameplay_digest,
                                       const qorv_protocol::Sha256Digest& artifact_digest, MapStatusKind kind,
                                       MapStatusReason reason) {
  if (!offer_) return false;
  const auto& fields = offer_->fields();
  if (!(gameplay_digest == fields.gameplay_digest) || !(artifact_digest == fields.artifact_digest)) return false;
  // Verified goes with None, and any other kind with a real reason: Verified with HashMismatch is
  // refused, and so is Failed with None.
  if ((kind == MapStatusKind::Verified) != (reason == MapStatusReason::None)) return false;
  store(MapReport{kind, reason, gameplay_digest, artifact_digest});
  server_reason_ = static_cast<std::uint8_t>(reason);
  return true;
}

bool ClientMapAdmission::confirm_active_map(const qorv_protocol::MapOffer& active) {
  if (!offer_) return false;
  if (!offer_->same_map_as(active)) {
    // With a LAN offer the wrong active map is no failure, as the right one may still be
    // downloaded.
    if (offer_->fields().transfer_policy == qorv_protocol::MapTransferPolicy::LanHttpV1) return false;
    store_report(MapStatusKind::Failed, MapStatusReason::MissingPreinstalled);
    return false;
  }
  // Must come before the report, because storing one would clear the admission.
  if (server_decision_ == map_decision::kAdmitted) return true;
  store_report(MapStatusKind::Verified, MapStatusReason::None);
  server_reason_ = 0;
  return true;
}

void ClientMapAdmission::clear() {
  offer_.reset();
  report_.reset();
  server_reason_ = 0;
  server_decision_ = map_decision::kNone;
  resend_timer = 0.0f;
}

void ClientMapAdmission::store_report(MapStatusKind kind, MapStatusReason reason) {
  if (!offer_) return;
  const auto& fields = offer_->fields();
  store(MapReport{kind, reason, fields.gameplay_digest, fields.artifact_digest});
}

void ClientMapAdmission::store(const MapReport& report) {
  // Repeating an equal report leaves the timer alone.
  if (report_ != report) resend_timer = 0.0f;
  report_ = report;
  server_decision_ = map_decision::kNone;
}

}  // namespace qorv_client_network::session
