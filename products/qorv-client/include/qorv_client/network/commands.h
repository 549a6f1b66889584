#pragma once
// What the game product hands the network endpoint each frame, and the link
// summary the endpoint reports back.
#include <cstdint>
#include <optional>
#include <string_view>

#include "qorv_protocol/control_state.h"
#include "qorv_protocol/hex_text.h"
#include "qorv_protocol/map_status.h"
#include "veva_varu/inline_text.h"

namespace qorv_client::network {

// The client's verdict on the offered map, sent as one "map-status".
struct MapStatusReport {
  qorv_protocol::MapStatusKind status = qorv_protocol::MapStatusKind::Verified;
  qorv_protocol::MapStatusReason reason = qorv_protocol::MapStatusReason::None;
  qorv_protocol::Sha256Digest gameplay_digest;
  qorv_protocol::Sha256Digest artifact_digest;
};

// One frame's outgoing commands. Every update and every configure takes the
// record and leaves an empty one in its place.
struct RenderedNetworkCommands {
  // The pilot's controls of this frame, sampled into the input history.
  qorv_protocol::ControlState local_input{};
  std::optional<MapStatusReport> map_status;
  // The ship frame the pilot asks for in the lobby (up to 32 bytes).
  std::optional<veva_varu::InlineText<33>> preferred_ship_frame;
  // The readiness the pilot declares (true) or withdraws (false); none
  // leaves it as the server holds it.
  std::optional<bool> ready;
  // 0 team A, 1 team B.
  std::optional<std::uint8_t> preferred_team;
};

// The link state the interface shows.
namespace link_state {
inline constexpr std::uint8_t kConnecting = 0;
inline constexpr std::uint8_t kConnected = 1;
inline constexpr std::uint8_t kDegraded = 2;
inline constexpr std::uint8_t kReconnecting = 3;
inline constexpr std::uint8_t kPreparing = 4;
}  // namespace link_state

// An official session's link figures: the two values its configuration
// carries, then the recovery statistics.
struct OfficialLinkStatus {
  std::uint64_t first = 0;
  std::uint64_t second = 0;
  std::optional<std::string_view> failure_code;
  std::uint64_t elapsed_milliseconds = 0;
  std::uint64_t silence_milliseconds = 0;
  std::uint64_t outbound_packets = 0;
  std::uint64_t inbound_packets = 0;
  std::uint64_t attempts = 0;
  // 2 when no failure was recorded.
  std::uint8_t failed_phase = 2;
};

struct RenderedNetworkHealth {
  std::optional<OfficialLinkStatus> official_status;
  // The name of the session-reset reason that ended or refused the session.
  std::optional<std::string_view> reset_reason;
  bool official = false;
  std::uint8_t link_state = link_state::kConnecting;
};

}  // namespace qorv_client::network
