/*
 * Prepares what a probe brings to a session and then decides, frame by frame, which commands to
 * give the endpoint. The readers run before the session and return either a value or an exit
 * status whose message is already printed, so callers just pass the status on. The pilot then owns
 * the arenas and controls and works from the latest server configuration alone. Between calls it
 * remembers only when the next map report is due and whether ready was sent.
 */
#include "session_pilot.h"

#include "control_tokens.h"
#include "qorv_arena_data/arena.h"
#include "qorv_client_network/session/map_package.h"
#include "qorv_tool/tool_io.h"
#include "vevo_daza_dove/prepare.h"

namespace client_probe {

std::expected<std::vector<qorv_arena_data::PreparedArena>, int> read_arenas(const std::vector<std::string>& paths) {
  std::vector<qorv_arena_data::PreparedArena> arenas;
  // The first bad path ends the whole read, and arenas prepared before it are dropped. An empty
  // list is no error: it gives an empty vector, and the pilot then reports on no map.
  for (const auto& path : paths) {
    const auto text = qorv_tool::read_bounded_text(path, kMaxArenaBytes);
    if (!text) return std::unexpected(qorv_tool::fail(kTool, "cannot read " + path, qorv_tool::kExitUnreadable));
    auto arena = qorv_arena_data::arena::prepare(*text);
    if (!arena) {
      return std::unexpected(
          qorv_tool::fail(kTool, "arena is invalid: " + std::string(arena.error().message), qorv_tool::kExitRefused));
    }
    arenas.push_back(std::move(*arena));
  }
  return arenas;
}

std::expected<std::optional<qp::ShipCatalogueIdentity>, int> ship_catalogue_of(
    const std::optional<std::optional<qp::ShipCatalogueIdentity>>& given, const std::optional<std::string>& manifest) {
  // The outer optional says whether the flag was given, the inner one whether it named an
  // identity. For "none" the outer is set and the inner empty, so no manifest is read.
  if (given) return *given;
  const std::string path = manifest.value_or(std::string(kDefaultManifest));
  const auto bytes = qorv_tool::read_bounded(path, kMaxManifestBytes);
  if (!bytes) return std::unexpected(qorv_tool::fail(kTool, "cannot read " + path, qorv_tool::kExitUnreadable));
  const auto ship = vevo_daza_dove::prepare(std::span<const std::uint8_t>(*bytes));
  if (!ship) return std::unexpected(qorv_tool::fail(kTool, "ship manifest is invalid: " + path, qorv_tool::kExitRefused));
  return std::optional(ship->artifact_identity());
}

std::expected<std::optional<qp::ControlState>, int> inputs_of(const std::optional<std::string>& list) {
  if (!list) return std::optional<qp::ControlState>();
  const auto controls = lan_probe::controls_of(*list);
  if (!controls) return std::unexpected(qorv_tool::fail(kTool, "unknown input token in " + *list, qorv_tool::kExitUsage));
  return controls;
}

SessionPilot::SessionPilot(std::vector<qorv_arena_data::PreparedArena> arenas, bool ready,
                           std::optional<qp::ControlState> inputs)
    : arenas_(std::move(arenas)), ready_(ready), inputs_(inputs) {}
// Defaulted here because the header only forward-declares PreparedArena, and the vector needs the
// complete type to destroy its elements.
SessionPilot::SessionPilot(SessionPilot&&) noexcept = default;
SessionPilot::~SessionPilot() = default;

void SessionPilot::command(net::RenderedNetworkCommands& commands, const std::optional<qp::ServerConfig>& latest,
                           double now) {
  if (!latest) return;
  const auto& f = latest->fields();
  // The due time starts at 0, so the first matching offer is reported at once. A report at 1.2 s
  // holds the next back until 1.7 s. Without a match the due time stays put and the next call
  // looks again.
  if (f.map_admission == qp::MapAdmission::Pending && f.map_offer && now >= map_status_due_) {
    for (const auto& arena : arenas_) {
      if (!cn::session::preinstalled_map_matches_arena(arena, *f.map_offer)) continue;
      map_status_due_ = now + kMapStatusSeconds;
      const auto& offer = f.map_offer->fields();
      commands.map_status = net::MapStatusReport{qp::MapStatusKind::Verified, qp::MapStatusReason::None,
                                                 offer.gameplay_digest, offer.artifact_digest};
      break;
    }
  }
  const bool seated = f.map_admission == qp::MapAdmission::Admitted && f.assigned_player_id.has_value();
  // ready_sent_ is never cleared, so later configurations do not trigger a second ready from this
  // pilot.
  if (seated && ready_ && !ready_sent_) {
    ready_sent_ = true;
    commands.ready = true;
  }
  if (seated && inputs_) commands.local_input = *inputs_;
}

}  // namespace client_probe
