#pragma once
// ClientMapAdmission: the map offer in force, the server's decision on the
// client's map and the client's own report on it (a "map-status": verified,
// failed or declined, with a reason and the offer's digests). A new offer or
// any decision of the server clears the report; a new report clears the
// decision, so the client waits for the answer to its latest report.
#include <cstdint>
#include <optional>

#include "qorv_protocol/hex_text.h"
#include "qorv_protocol/map_offer.h"
#include "qorv_protocol/map_status.h"
#include "qorv_protocol/server_config.h"

namespace qorv_client_network::session {

// The server's decision byte.
namespace map_decision {
inline constexpr std::uint8_t kNone = 0;
inline constexpr std::uint8_t kAdmitted = 1;
inline constexpr std::uint8_t kRejected = 2;
}  // namespace map_decision

struct MapReport {
  qorv_protocol::MapStatusKind kind = qorv_protocol::MapStatusKind::Verified;
  qorv_protocol::MapStatusReason reason = qorv_protocol::MapStatusReason::None;
  qorv_protocol::Sha256Digest gameplay_digest;
  qorv_protocol::Sha256Digest artifact_digest;
  friend bool operator==(const MapReport&, const MapReport&) = default;
};

class ClientMapAdmission {
 public:
  // How long a sent report waits before it is sent again.
  static constexpr float kResendSeconds = 0.5f;

  // Adopts a configuration's offer with its decision and reason (none of
  // them without an offer). The report stays only when the offer is the
  // same and the server decided nothing.
  void accept_server_configuration(const std::optional<qorv_protocol::MapOffer>& offer,
                                   qorv_protocol::MapAdmission decision, qorv_protocol::MapStatusReason reason);
  void accept_server_configuration(const qorv_protocol::ServerConfig& config);

  // Takes a report on the offer in force: both digests must be the offer's,
  // and "verified" goes only with "none", "failed" and "declined" only with
  // another reason. False, changing nothing, otherwise.
  bool submit_report(const qorv_protocol::Sha256Digest& gameplay_digest,
                     const qorv_protocol::Sha256Digest& artifact_digest, qorv_protocol::MapStatusKind kind,
                     qorv_protocol::MapStatusReason reason);

  // Whether `active` (the map active locally) is the offered map: reports it
  // "verified" unless the server has admitted it already. Another map is
  // reported "failed" / "missing-preinstalled", except under a
  // "lan-http-v1" offer, which can still be fetched.
  bool confirm_active_map(const qorv_protocol::MapOffer& active);

  // No offer, report or decision; the resend timer at 0.
  void clear();

  const std::optional<qorv_protocol::MapOffer>& offer() const { return offer_; }
  const std::optional<MapReport>& report() const { return report_; }
  std::uint8_t server_decision() const { return server_decision_; }
  std::uint8_t server_reason() const { return server_reason_; }
  // Stores a report with its offer's digests, clearing the decision; the
  // resend timer returns to 0 when the report changed.
  void store_report(qorv_protocol::MapStatusKind kind, qorv_protocol::MapStatusReason reason);

  // Counts down while a report waits for the server's admission.
  float resend_timer = 0.0f;

 private:
  void store(const MapReport& report);

  std::optional<qorv_protocol::MapOffer> offer_;
  std::optional<MapReport> report_;
  std::uint8_t server_reason_ = 0;
  std::uint8_t server_decision_ = map_decision::kNone;
};

}  // namespace qorv_client_network::session
