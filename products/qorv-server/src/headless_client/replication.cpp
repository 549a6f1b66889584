// The headless client's replication reporters and its assigned-ship
// evidence. Every stream's first arrival is logged once per process; the
// strategic reporter also logs the SHA-256 of every body it applies, so two
// clients of one server can be compared line by line.
#include "qorv_server/headless_client/replication.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>

#include "qorv_protocol/lobby_state.h"
#include "qorv_protocol/protocol_codec_error.h"
#include "qorv_protocol/replicated_projectile.h"
#include "qorv_protocol/strategic_state.h"
#include "qorv_protocol/world_frame.h"
#include "veva_varu/sha256.h"

namespace qorv_server::headless_client {

namespace {

// Largest strategic body that is accepted; 8192 bytes still pass, 8193 are refused before any
// hashing or logging.
constexpr std::size_t kMaxBody = 8192;
// A full tick of projectiles: the set whose arrival proves the cut works.
constexpr std::size_t kCapacityProjectiles = 196;

// The clamp comes before the cast because a negative tick would wrap: -1 would become 2^64 - 1,
// and a running maximum such as latest_tick_ would then never move past it.
std::uint64_t clamped_tick(std::int64_t tick) { return tick < 0 ? 0 : static_cast<std::uint64_t>(tick); }

HeadlessClientError protocol(const qorv_protocol::ProtocolCodecError& error) {
  return HeadlessClientError::of(HeadlessClientErrorKind::Protocol, qorv_protocol::message(error));
}

const char* kind_text(qorv_protocol::ReplicatedProjectileKind kind) {
  using K = qorv_protocol::ReplicatedProjectileKind;
  switch (kind) {
    case K::Plasma: return "plasma";
    case K::KineticRocket: return "kinetic-rocket";
    case K::EmpRocket: return "emp-rocket";
    case K::DecoyFlare: return "decoy-flare";
  }
  // Reached only by a value outside the four enumerators, so the log line still gets a valid
  // string instead of a null pointer.
  return "plasma";
}

// A ship whose v_flag is off is returned too, since the evidence needs it to notice a death. The
// pointer refers into the frame and must not outlive it.
const qorv_protocol::ReplicatedShip* find_ship(const qorv_protocol::WorldFrame& frame, std::uint8_t player) {
  for (const auto& ship : frame.ships()) {
    if (ship.player_id == player) return &ship;
  }
  return nullptr;
}

}  // namespace

// A world frame sets latest_tick_ outright, while projectile and strategic reports can only raise
// it: after projectiles at 120, a world frame at 118 leaves 118.
HeadlessResult HeadlessClientReplication::report_world(qorv_host_api::LogSink& log,
                                                       const qorv_protocol::WorldFrame& frame, std::uint8_t chunks) {
  latest_tick_ = clamped_tick(frame.tick());
  if (world_announced_) return {};
  if (auto written =
          write_info(log, "[network] client world stream active tick=" + std::to_string(latest_tick_) +
                              " ships=" + std::to_string(frame.ships().size()) + " chunks=" + std::to_string(chunks));
      !written) {
    return written;
  }
  // Set only once the line is written, so a failed write leaves the announcement due at the next
  // frame. The other stream flags follow the same order.
  world_announced_ = true;
  return {};
}

HeadlessResult HeadlessClientReplication::report_projectiles(
    qorv_host_api::LogSink& log, std::int64_t tick, std::span<const qorv_protocol::ReplicatedProjectile> projectiles,
    std::uint8_t chunks) {
  const std::uint64_t frame_tick = clamped_tick(tick);
  latest_tick_ = std::max(latest_tick_, frame_tick);
  const std::string tick_text = std::to_string(frame_tick);
  if (!projectiles_announced_) {
    if (auto written = write_info(log, "[network] client projectile stream active tick=" + tick_text +
                                           " projectiles=" + std::to_string(projectiles.size()));
        !written) {
      return written;
    }
    projectiles_announced_ = true;
  }
  // The server cuts a tick's set by encoded size, so a full set may take any
  // number of parts up to fourteen: the line reports the count it took.
  if (!capacity_announced_ && projectiles.size() == kCapacityProjectiles) {
    if (auto written = write_info(log, "[network] client projectile capacity assembled tick=" + tick_text +
                                           " projectiles=" + std::to_string(projectiles.size()) +
                                           " chunks=" + std::to_string(chunks));
        !written) {
      return written;
    }
    capacity_announced_ = true;
  }
  // The cut keeps the copy into previous_ids_ within kMaxProjectileIds. Projectiles past it are
  // neither logged as created nor remembered, though the counts in the lines above use the full
  // set.
  const auto kept = projectiles.first(std::min(projectiles.size(), kMaxProjectileIds));
  if (weapon_events_) {
    // A creation is an identity missing from the set reported just before. With 4 and 7 remembered
    // and 7 and 9 arriving, only 9 is logged; if 4 returns one report later, it counts as new
    // again.
    const auto previous = std::span<const std::int32_t>(previous_ids_.data(), previous_count_);
    for (const auto& projectile : kept) {
      if (std::find(previous.begin(), previous.end(), projectile.identity) != previous.end()) continue;
      // Player ids are unsigned, so -1 cannot be mistaken for an owner.
      const std::string owner = projectile.owner ? std::to_string(*projectile.owner) : std::string("-1");
      if (auto written = write_info(
              log, std::string("[weapon-event] phase=client-projectile-create kind=") + kind_text(projectile.kind) +
                       " projectile=" + std::to_string(projectile.identity) + " owner=" + owner +
                       " chargePermille=" + std::to_string(projectile.charge) + " tick=" + tick_text + " ");
          !written) {
        return written;
      }
    }
  }
  // This must follow the loop above, because previous is a view of the same array and overwriting
  // it earlier would hide new projectiles. It runs with weapon events off as well. A failed write
  // returns before this point and keeps the old set, so creations already logged can appear again.
  for (std::size_t i = 0; i < kept.size(); ++i) previous_ids_[i] = kept[i].identity;
  previous_count_ = kept.size();
  return {};
}

HeadlessResult HeadlessClientReplication::report_strategic(qorv_host_api::LogSink& log,
                                                           std::span<const std::uint8_t> body,
                                                           const qorv_protocol::StrategicState& state,
                                                           std::int64_t chunk_tick, std::uint32_t sequence,
                                                           std::uint8_t chunks) {
  // Both checks come before any member changes, so a refused body leaves the reporter as it was.
  // The negative test must precede the cast, or a tick of -1 would be compared as 2^64 - 1.
  if (body.size() > kMaxBody) return std::unexpected(protocol(qorv_protocol::ProtocolCodecError::capacity()));
  if (chunk_tick < 0 || state.tick() != static_cast<std::uint64_t>(chunk_tick)) {
    return std::unexpected(protocol(qorv_protocol::ProtocolCodecError::malformed()));
  }
  const std::uint64_t tick =
      std::min(state.tick(), static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
  latest_tick_ = std::max(latest_tick_, tick);
  const std::string tick_text = std::to_string(tick);
  if (!strategic_announced_) {
    if (auto written = write_info(log, "[network] client strategic stream active tick=" + tick_text + " sequence=" +
                                           std::to_string(sequence) + " chunks=" + std::to_string(chunks));
        !written) {
      return written;
    }
    strategic_announced_ = true;
  }
  // The hash covers the body bytes as passed in, not the decoded state, so two clients print the
  // same value for a tick when they were given identical bytes.
  veva_varu::sha256::Hasher hasher;
  hasher.update(body);
  if (auto written = write_info(log, "[network] applied strategic snapshot tick=" + tick_text +
                                         " hash=" + veva_varu::sha256::to_hex(hasher.finish()));
      !written) {
    return written;
  }
  // Stored after the hash line is out, so strategic_tick_ names a snapshot whose hash was really
  // logged.
  strategic_tick_ = tick;
  return {};
}

// Lobby reports leave latest_tick_ alone; their tick appears only in the announcement.
HeadlessResult HeadlessClientReplication::report_lobby(qorv_host_api::LogSink& log,
                                                       const qorv_protocol::LobbyState& state, std::int64_t chunk_tick,
                                                       std::uint8_t chunks) {
  const std::size_t slots = state.slots().size();
  if (!lobby_announced_) {
    if (auto written =
            write_info(log, "[network] client lobby stream active tick=" + std::to_string(clamped_tick(chunk_tick)) +
                                " slots=" + std::to_string(slots) + " chunks=" + std::to_string(chunks));
        !written) {
      return written;
    }
    lobby_announced_ = true;
  }
  lobby_slots_ = static_cast<std::uint8_t>(slots);
  return {};
}

// The announced flags stay set, which keeps those lines to once per process across sessions.
// latest_tick_ has to return to 0, or the maximum would hold the old session's tick over a new one
// that starts lower. Zeroing previous_count_ is enough to empty the remembered set, as the array
// is read only up to that count.
void HeadlessClientReplication::reset_session() {
  latest_tick_ = 0;
  previous_count_ = 0;
  strategic_tick_.reset();
  lobby_slots_.reset();
}

// Compares the assigned ship with the values kept from its last sighting and logs what changed. A
// frame without the ship returns early and keeps those values, so a change during the gap shows
// when the ship is next present.
HeadlessResult HeadlessAssignedShipEvidence::observe(qorv_host_api::LogSink& log,
                                                     const qorv_protocol::WorldFrame& frame,
                                                     std::uint8_t assigned_player) {
  if (!switched_on_) return {};
  const qorv_protocol::ReplicatedShip* ship = find_ship(frame, assigned_player);
  if (ship == nullptr) return {};
  const std::string player = std::to_string(assigned_player);
  const std::string tick = std::to_string(clamped_tick(frame.tick()));
  const bool active = ship->v_flag;

  // The first sighting, or a switch to another player, has nothing comparable to measure against,
  // so it only sets the baseline. An inactive ship is recorded silently, and its later activation
  // is then logged as a respawn.
  if (!observed_ || player_ != assigned_player) {
    if (active) {
      if (auto written = write_info(log, "[network] client authoritative active player=" + player + " tick=" + tick +
                                             " shield=" + std::to_string(ship->shield) +
                                             " armor=" + std::to_string(ship->armour) + " initial=true");
          !written) {
        return written;
      }
    }
  } else {
    // A drop in either value is enough, and the line prints both: shield 50 to 30 with armour
    // steady at 80 gives "50->30" and "80->80". Gains alone log nothing. A fatal hit can yield
    // this line and then the death line from one frame.
    if (ship->shield < shield_ || ship->armour < armor_) {
      if (auto written =
              write_info(log, "[network] client authoritative damage player=" + player + " tick=" + tick +
                                  " shield=" + std::to_string(shield_) + "->" + std::to_string(ship->shield) +
                                  " armor=" + std::to_string(armor_) + "->" + std::to_string(ship->armour));
          !written) {
        return written;
      }
    }
    if (active_ && !active) {
      if (auto written = write_info(log, "[network] client authoritative death player=" + player + " tick=" + tick);
          !written) {
        return written;
      }
    } else if (!active_ && active) {
      if (auto written = write_info(log, "[network] client authoritative respawn player=" + player + " tick=" + tick);
          !written) {
        return written;
      }
    }
  }
  // The baseline moves only after the writes succeed, so a failed one leaves the same change to be
  // found again on the next call.
  observed_ = true;
  player_ = assigned_player;
  shield_ = ship->shield;
  armor_ = ship->armour;
  active_ = active;
  return {};
}

}  // namespace qorv_server::headless_client
