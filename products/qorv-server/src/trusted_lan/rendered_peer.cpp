// The local player of the process (the player at the keyboard of a client
// that runs the lane itself) joins and acts on the lane without datagrams.
#include <array>
#include <string>

#include "qorv_host_api/product_host.h"
#include "qorv_runtime/qorv_runtime.h"
#include "qorv_server/trusted_lan/runtime_support.h"
#include "qorv_server/trusted_lan/trusted_lan.h"
#include "veva_varu/int_math.h"

namespace qorv_server::trusted_lan {

namespace {

using Kind = TrustedLanServerErrorKind;

// Answers whether a remote controller drives the seat. A runtime without player control, a seat
// past the roster or an empty slot gives false and leaves *live untouched, so a caller must start
// its flag at false. With live set and a false answer, the slot exists but something other than a
// remote player holds it. That is the case apply_rendered_local_control has to tell from a missing
// slot.
bool human_driven(const qorv_runtime::QorvRuntime& runtime, std::uint8_t seat, bool* live = nullptr) {
  const auto* controls = runtime.player_control();
  if (controls == nullptr || seat >= qorv_runtime::kRosterSlots || !controls->slot(seat)) return false;
  if (live != nullptr) *live = true;
  return controls->slot(seat)->authority == qorv_runtime::PlayerControlAuthority::Remote;
}

}  // namespace

// Hands out the stored number and stores its successor, so outbound_sequence holds the number for
// the next call, not the last one used. After installation, which sets it to 1, the first call
// returns 1.
std::uint32_t TrustedLanLocalPeer::next_outbound_sequence() {
  const std::uint32_t taken = outbound_sequence;
  outbound_sequence = veva_varu::next_sequence_nonzero(outbound_sequence);
  return taken;
}

// Builds the whole peer in a local variable and assigns it last, so a refused name or a failed
// random draw leaves local_peer empty and takes no seat generation. A second installation is
// refused, since it would replace the token, seat and counters of the peer already in place.
std::expected<void, TrustedLanServerError> TrustedLanServerRuntime::install_rendered_local_peer(
    qorv_host_api::ProductHost& host, std::string_view display_name) {
  if (local_peer) return std::unexpected(TrustedLanServerError::configuration());
  const auto name = qorv_protocol::LobbyDisplayName::try_new(display_name);
  if (!name) return std::unexpected(TrustedLanServerError::configuration());
  std::array<std::uint8_t, 16> token{};
  std::array<std::uint8_t, 16> nonce{};
  for (auto* bytes : {&token, &nonce}) {
    if (auto drawn = host.secure_random(*bytes); !drawn) {
      return std::unexpected(TrustedLanServerError::of(Kind::Network, qorv_host_api::error_text(drawn.error())));
    }
  }
  TrustedLanLocalPeer peer;
  peer.seat = 0;
  peer.seat_generation = take_seat_generation();
  peer.elimination_epoch = elimination_journal.epoch();
  // Starting at the journal's current end makes eliminations from before the join count as already
  // acknowledged.
  peer.elimination_cursor = journal_cursor();
  peer.display_name = *name;
  peer.session_token = qorv_protocol::SessionToken::from_bytes(token);
  peer.handshake_nonce = qorv_protocol::HandshakeNonce::from_bytes(nonce);
  peer.outbound_sequence = 1;
  local_peer = peer;
  return {};
}

// Marks the peer ready without applying any control frame, so the slot's controller stays as it
// was while the lobby still counts a ready human.
std::expected<void, TrustedLanServerError> TrustedLanServerRuntime::enable_rendered_bot_only_acceptance(
    qorv_host_api::LogSink& log) {
  if (!local_peer) return std::unexpected(TrustedLanServerError::configuration());
  local_peer->ready = true;
  return write_info(log, "[power-grid-ai] rendered observer ready controllerMode=production preserveBotAuthority=1");
}

// Lobby changes come first because they may move the peer to another seat, and staging and control
// must then act on the new one. Without a local peer the call still succeeds if the command holds
// nothing that needs one, and returns before any control is applied.
std::expected<RenderedLocalCommandResult, TrustedLanServerError> TrustedLanServerRuntime::apply_rendered_local_command(
    qorv_host_api::ProductHost& host, qorv_runtime::QorvRuntime& runtime, const RenderedLocalCommand& command) {
  RenderedLocalCommandResult result;
  auto lobby = apply_rendered_lobby_command(host, runtime, command);
  if (!lobby) return std::unexpected(lobby.error());
  result.team_changed = *lobby;
  if (!local_peer) return result;
  if (!command.release) {
    // Staging precedes the control frame, so the input that asks for guided ordnance already meets
    // the staged pair.
    if (auto staged = stage_rendered_guided_pair(host, runtime, command.control, rocket_smoke_acceptance); !staged) {
      return std::unexpected(staged.error());
    }
  }
  auto counter = apply_rendered_local_control(host, runtime, command);
  if (!counter) return std::unexpected(counter.error());
  result.command_counter = *counter;
  return result;
}

// Places attacker and target for the acceptance mode at most once per round: guided_pair_staged
// blocks a repeat until rebind_peers clears it. An unmet condition is no error, so a later input
// can try again.
std::expected<void, TrustedLanServerError> TrustedLanServerRuntime::stage_rendered_guided_pair(
    qorv_host_api::ProductHost& host, qorv_runtime::QorvRuntime& runtime, const qorv_protocol::ControlState& control,
    bool enabled) {
  if (!local_peer) return std::unexpected(TrustedLanServerError::configuration());
  const std::uint8_t attacker = local_peer->seat;
  if (!enabled || local_peer->guided_pair_staged || !control.weapon.guided_ordnance || !control.target_player ||
      lobby_lifecycle.phase != lobby_lifecycle::phase::kRunning ||
      !guided_acceptance_pair_is_ready(runtime, attacker, *control.target_player)) {
    return {};
  }
  const std::uint8_t target = *control.target_player;
  if (auto staged = runtime.stage_guided_acceptance_pair(host, attacker, target); !staged) {
    return std::unexpected(TrustedLanServerError::of(Kind::PhysicalWorld, qorv_runtime::message(staged.error())));
  }
  // Set after the runtime accepts the pair but before the log write: a refused staging can be
  // retried, while a failed write does not stage the pair twice.
  local_peer->guided_pair_staged = true;
  return write_info(host, "[weapon-acceptance] pair staged attacker=" + std::to_string(attacker) +
                              " target=" + std::to_string(target) +
                              " boundary=rendered-guided-input realWeaponPath=true");
}

// Applies the lobby part of a command and returns whether the seat changed. Team and ship choices
// count in the lobby phase only, and a release skips them and the ready flag. Fresh admission and
// the elimination acknowledgement are handled even on a release.
std::expected<bool, TrustedLanServerError> TrustedLanServerRuntime::apply_rendered_lobby_command(
    qorv_host_api::LogSink& log, qorv_runtime::QorvRuntime& runtime, const RenderedLocalCommand& command) {
  bool team_changed = false;
  if (command.fresh_admission) fresh_admission_open = *command.fresh_admission;
  const bool in_lobby = lobby_lifecycle.phase == lobby_lifecycle::phase::kLobby;
  if (!command.release) {
    if (in_lobby && command.team_preference) {
      if (const auto team = team_from_preference(command.team_preference->as_str())) {
        if (!local_peer) return std::unexpected(TrustedLanServerError::configuration());
        const std::uint8_t n = configuration.players_per_team;
        // Seats below n belong to team A and the rest to B. With n = 4, seat 3 is A and seat 4 is
        // B, and the searches below get the bounds 0 and 4 or 4 and 8.
        const TrustedLanTeam current = local_peer->seat < n ? TrustedLanTeam::A : TrustedLanTeam::B;
        if (*team == current) {
          local_peer->preferred_team = command.team_preference;
        } else {
          const auto target = *team == TrustedLanTeam::A
                                  ? available_player_id_in_range(0, n)
                                  : available_player_id_in_range(n, static_cast<std::uint8_t>(2 * n));
          // With no free seat on the wanted team, the peer keeps its seat and its old preference,
          // and the command goes on without an error.
          if (target) {
            // The abandoned slot goes back to its bot at once: left under
            // the last input, its ship would keep flying and firing.
            const std::uint8_t old_seat = local_peer->seat;
            if (human_driven(runtime, old_seat)) {
              if (auto logged = weapon_evidence.control_transfer(log, runtime, old_seat, true, false); !logged) {
                return std::unexpected(logged.error());
              }
            }
            // The release must succeed before any peer field changes, so a refusal leaves the peer
            // on its old seat.
            if (auto released = runtime.apply_player_control(qorv_runtime::ControlRelease{old_seat}); !released) {
              return std::unexpected(
                  TrustedLanServerError::of(Kind::PlayerControl, std::string(qorv_runtime::message(released.error()))));
            }
            // A new session number makes the new slot take the restarted
            // sequence, whatever inputs it saw before.
            local_peer->seat_generation = take_seat_generation();
            local_peer->seat = *target;
            local_peer->preferred_team = command.team_preference;
            local_peer->command_counter = 0;
            // Readiness does not carry over to the new seat, but a ready value in the same command
            // is applied further down and can set it again.
            local_peer->ready = false;
            team_changed = true;
            std::string lowered(command.team_preference->as_str());
            for (char& c : lowered) {
              if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            }
            if (auto logged = write_info(log, "[lobby] rendered-local switched team=" + lowered +
                                                  " playerId=" + std::to_string(*target));
                !logged) {
              return std::unexpected(logged.error());
            }
          }
        }
      }
    }
    if (command.ready) {
      if (!local_peer) return std::unexpected(TrustedLanServerError::configuration());
      if (*command.ready != local_peer->ready) {
        local_peer->ready = *command.ready;
        if (auto logged =
                write_info(log, std::string("[lobby] rendered-local ready=") + (local_peer->ready ? "true" : "false"));
            !logged) {
          return std::unexpected(logged.error());
        }
      }
    }
    if (in_lobby && command.ship_choice) {
      if (!local_peer) return std::unexpected(TrustedLanServerError::configuration());
      if (runtime.offers_ship_selection()) local_peer->ship_choice = 1;
    }
  }
  if (command.elimination_acknowledgement) {
    if (!local_peer) return std::unexpected(TrustedLanServerError::configuration());
    const auto [epoch, cursor] = *command.elimination_acknowledgement;
    const std::uint64_t last = elimination_journal.next_sequence() > 0 ? elimination_journal.next_sequence() - 1 : 0;
    // An acknowledgement may only move forward and not past the last journal entry. With
    // next_sequence 6 and a stored cursor of 3, values 3 to 5 are taken; 2, 6 or another epoch is
    // ignored without an error. The sign test must precede the cast, which would turn a negative
    // epoch into a huge number.
    if (epoch >= 0 && static_cast<std::uint64_t>(epoch) == elimination_journal.epoch() &&
        cursor >= local_peer->elimination_cursor && cursor <= last) {
      local_peer->elimination_epoch = static_cast<std::uint64_t>(epoch);
      local_peer->elimination_cursor = cursor;
    }
  }
  return team_changed;
}

// Numbers each command and passes its control to the runtime under the peer's seat and generation.
// A release also uses up a number but applies no frame. After a team switch the counter restarts,
// so the same command reaches the new seat as number 1.
std::expected<std::uint64_t, TrustedLanServerError> TrustedLanServerRuntime::apply_rendered_local_control(
    qorv_host_api::LogSink& log, qorv_runtime::QorvRuntime& runtime, const RenderedLocalCommand& command) {
  if (!local_peer) return std::unexpected(TrustedLanServerError::configuration());
  // Checked before the increment, so the counter can reach INT64_MAX but not pass it.
  if (local_peer->command_counter >= static_cast<std::uint64_t>(INT64_MAX)) {
    return std::unexpected(TrustedLanServerError::configuration());
  }
  ++local_peer->command_counter;
  if (command.release) return local_peer->command_counter;
  const std::uint8_t seat = local_peer->seat;
  bool live = false;
  // A live slot not yet under remote control is about to be taken over, so the transfer is
  // recorded before the frame changes its authority. Later frames find the slot remote and record
  // nothing.
  if (!human_driven(runtime, seat, &live) && live) {
    if (auto logged = weapon_evidence.control_transfer(log, runtime, seat, false, true); !logged) {
      return std::unexpected(logged.error());
    }
  }
  if (auto applied = runtime.apply_player_control(qorv_runtime::RemoteControlFrame{
          local_peer->seat_generation, local_peer->command_counter, command.control, seat});
      !applied) {
    return std::unexpected(
        TrustedLanServerError::of(Kind::PlayerControl, std::string(qorv_runtime::message(applied.error()))));
  }
  return local_peer->command_counter;
}

}  // namespace qorv_server::trusted_lan
