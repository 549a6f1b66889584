#pragma once
// RenderedServerAuthority: the match run inside the client for offline and
// LAN play, reached through an in-process packet queue, and the factory
// that prepares one. The product's implementation (same_process_authority.h)
// runs the server's authority.
#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "qorv_client_network/rendered_network_config.h"
#include "qorv_game_product/controls/live_command.h"
#include "qorv_game_product/world/presented_effects.h"
#include "qorv_host_api/product_host.h"
#include "qorv_protocol/control_state.h"
#include "qorv_runtime/relay_construction.h"
#include "qorv_server/power_grid_ai_gates.h"
#include "qorv_server/rendered_authority/rendered_server_setup.h"

namespace qorv_server::rendered_authority {
class RenderedServerAuthority;
}

namespace qorv_game_product {

struct RenderedServerAuthorityError {
  std::string display;  // for "[network] rendered authority ... failed: "
  std::string debug;    // the variant name
};

// What the authority is prepared or reconfigured with, and the offered
// map's transfer terms in it (policy 0 "preinstalled", 1 "lan-http-v1", 2
// "disabled").
using RenderedServerSetup = qorv_server::rendered_authority::RenderedServerSetup;
using MapTransferTerms = qorv_server::rendered_authority::MapTransferTerms;
using PowerGridAiAudioLedger = qorv_server::power_grid_ai_acceptance::PowerGridAiAudioLedger;
using PowerGridAiPresentationLedger = qorv_server::power_grid_ai_acceptance::PowerGridAiPresentationLedger;

// The `RenderedServerSetup` of an in-process configuration (modes 4 and 5): its
// player name, server name, arena path, players per team and UDP port, the
// content-transfer address as the bind address only with a non-zero port,
// LAN hosting exactly in mode 5. A hosting endpoint asks for "lan-http-v1"
// with the served package's digest and its size (the endpoint's
// identifier); without a content port yet (`content_port` 0: no content
// server runs) or without a digest the terms are "disabled", carrying the
// size and digest only together. Without a hosting endpoint the map is
// preinstalled.
RenderedServerSetup rendered_server_setup(const qorv_client_network::RenderedNetworkConfig& config,
                                        std::uint16_t content_port);

// Preference texts of the two teams, as the lane reads them.
inline constexpr std::string_view kTeamAPreference = "team-a";
inline constexpr std::string_view kTeamBPreference = "team-b";

// A command handed to the authority, with the relay's acknowledgement.
struct AuthoritySubmission {
  // The frame's flight and weapon controls as the runtime takes them, and
  // the same controls as the pilot-control block.
  qorv_protocol::ControlState control{};
  PilotControls pilot;
  bool has_order = false;
  OperatorOrder order;
  std::uint8_t selection = kNoSelection;
  // The lobby request: the team asked for ("team-a" or "team-b"; none: no
  // request), the ship selection and the readiness declared or withdrawn.
  std::optional<std::string> team_preference;
  bool ship_selection = false;
  std::optional<bool> ready;
  // The lane's flag that admits new LAN peers; none leaves it as it is.
  std::optional<bool> admission;
  // The relay's last presented snapshot: its elimination epoch and tick.
  std::optional<std::pair<std::int64_t, std::int64_t>> acknowledgement;
};

// One queued packet of the authority: 1 to 1,200 bytes, kind 0 a
// configuration, 1 replication. The bytes stay valid until the event is
// popped.
struct AuthorityEvent {
  std::uint8_t kind = 0;
  std::span<const std::uint8_t> bytes;
};
namespace authority_event {
inline constexpr std::uint8_t kConfiguration = 0;
inline constexpr std::uint8_t kReplication = 1;
}  // namespace authority_event

class RenderedServerAuthority {
 public:
  virtual ~RenderedServerAuthority() = default;
  // On failure the authority stays as it was, unless the failure lost its
  // match: stopped() is then true and the owner drops it.
  virtual std::expected<void, RenderedServerAuthorityError> reconfigure(qorv_host_api::ProductHost&,
                                                                        const RenderedServerSetup&) = 0;
  // The authority shut down and can run no match any more.
  virtual bool stopped() const = 0;
  // Retires the match and asks the host to shut the transport down.
  virtual void shutdown(qorv_host_api::ProductHost&) = 0;
  virtual std::expected<void, RenderedServerAuthorityError> submit(qorv_host_api::ProductHost&,
                                                                   const AuthoritySubmission&) = 0;
  virtual std::expected<void, RenderedServerAuthorityError> update(qorv_host_api::ProductHost&, float) = 0;
  // New transfer terms for the offered map (the content server started with
  // its port, stopped or refused); a refusal leaves the offer as it was.
  virtual std::expected<void, RenderedServerAuthorityError> update_map_acquisition(qorv_host_api::ProductHost&,
                                                                                  const MapTransferTerms&) = 0;
  // The oldest queued packet, none when the queue is empty; pop_event
  // removes it.
  virtual std::optional<AuthorityEvent> next_event() = 0;
  virtual void pop_event() = 0;
  // The world the world presentation shows this frame: the ships and debris
  // bodies the match simulated and the ticks it ran.
  virtual std::expected<world::WorldPresentationState, RenderedServerAuthorityError> world_presentation_state() = 0;
  // The local player's slot (0 to 23); none before the local player took one.
  virtual std::optional<std::uint8_t> local_player_slot() const = 0;
  // The status record of a player slot's strategic controls: its status, or
  // the code of an error held in its place.
  virtual std::expected<std::int32_t, std::uint32_t> player_status(std::uint8_t slot) const = 0;
  // The latest power-node attempt of a player slot as the match recorded
  // it (its answer and the attempt count); none for a slot it keeps none of.
  virtual std::optional<qorv_runtime::RelayConstructionRecord> relay_attempt(std::uint8_t slot) const = 0;
  // Whether the lane that serves the authority's players is built.
  virtual bool relay_built() const = 0;
  // Whether the authority runs the power-grid AI soak, whose completion
  // waits for the client's audio and presentation ledgers.
  virtual bool has_power_grid_publisher() const = 0;
  // Whether the authority records a full-match performance run, which
  // measures the client's audio and presentation as the soak does.
  virtual bool full_match_recording() const = 0;
  // The frame's ledgers for the soak's publisher, handed over every frame;
  // an absent one is evidence the client has not got.
  virtual void deliver_power_grid_ledgers(const std::optional<PowerGridAiAudioLedger>&,
                                          const std::optional<PowerGridAiPresentationLedger>&) = 0;
  // The server's authority behind this one, for the content server that
  // shares it; none when no server's authority stands behind it.
  virtual qorv_server::rendered_authority::RenderedServerAuthority* server() = 0;

  // The staged start a scenario asks for at start-up (the playtest start
  // pose, the underpass camera suite): the match is to place the local ship
  // where the client chose. An authority that has stopped can serve no
  // scenario and refuses it (false). Only the flag is kept here: the
  // placement that honours it belongs to the scenario's own match code.
  bool stage_start() {
    if (stopped()) return false;
    staged_start_ = true;
    return true;
  }
  bool staged_start() const { return staged_start_; }

 private:
  bool staged_start_ = false;
};

class RenderedServerAuthorityFactory {
 public:
  virtual ~RenderedServerAuthorityFactory() = default;
  virtual std::expected<std::unique_ptr<RenderedServerAuthority>, RenderedServerAuthorityError> prepare(
      qorv_host_api::ProductHost&, const RenderedServerSetup&) = 0;
};

}  // namespace qorv_game_product
