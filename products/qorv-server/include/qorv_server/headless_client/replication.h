#pragma once
// What a headless client leaves in the log about the replication it
// receives: the first arrival of each stream, a SHA-256 line for every
// applied strategic state, optional weapon-event lines for new projectiles
// (HeadlessClientReplication), and the authoritative appearance, damage,
// death and respawn of its own ship (HeadlessAssignedShipEvidence). Lines at
// level 1 under "network".
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "qorv_server/headless_client/error.h"

namespace qorv_host_api {
class LogSink;
}
namespace qorv_protocol {
class WorldFrame;
struct ReplicatedProjectile;
class StrategicState;
class LobbyState;
}  // namespace qorv_protocol

namespace qorv_server::headless_client {

class HeadlessClientReplication {
 public:
  static constexpr std::size_t kMaxProjectileIds = 196;

  HeadlessClientReplication() = default;
  explicit HeadlessClientReplication(bool weapon_events) : weapon_events_(weapon_events) {}

  // A completed world frame carried by `chunks` chunks (1 when whole).
  HeadlessResult report_world(qorv_host_api::LogSink& log, const qorv_protocol::WorldFrame& frame,
                              std::uint8_t chunks);
  // A completed projectile set of `tick` (the assembler's, up to 196
  // records) joined from `chunks` parts.
  HeadlessResult report_projectiles(qorv_host_api::LogSink& log, std::int64_t tick,
                                    std::span<const qorv_protocol::ReplicatedProjectile> projectiles,
                                    std::uint8_t chunks);
  // A completed strategic body exactly as reassembled, the state decoded
  // from it, the tick its chunks announced, the sequence of the completing
  // packet and the number of chunks. Protocol when the state's tick is not
  // the chunks' tick.
  HeadlessResult report_strategic(qorv_host_api::LogSink& log, std::span<const std::uint8_t> body,
                                  const qorv_protocol::StrategicState& state, std::int64_t chunk_tick,
                                  std::uint32_t sequence, std::uint8_t chunks);
  // A completed lobby state, the tick its chunks announced and their count.
  HeadlessResult report_lobby(qorv_host_api::LogSink& log, const qorv_protocol::LobbyState& state,
                              std::int64_t chunk_tick, std::uint8_t chunks);

  // Back to a new session's state; the announcement flags stay (they are
  // written once per process) and so does the weapon-event switch.
  void reset_session();

  std::uint64_t latest_tick() const { return latest_tick_; }
  // The tick of the last strategic state applied, and the slot count of the
  // last lobby state; none before the first of this session.
  std::optional<std::uint64_t> strategic_tick() const { return strategic_tick_; }
  std::optional<std::uint8_t> lobby_slots() const { return lobby_slots_; }
  bool weapon_events() const { return weapon_events_; }

 private:
  bool weapon_events_ = false;
  std::uint64_t latest_tick_ = 0;
  bool world_announced_ = false;
  bool projectiles_announced_ = false;
  bool capacity_announced_ = false;
  bool strategic_announced_ = false;
  bool lobby_announced_ = false;
  std::array<std::int32_t, kMaxProjectileIds> previous_ids_{};
  std::size_t previous_count_ = 0;
  std::optional<std::uint64_t> strategic_tick_;
  std::optional<std::uint8_t> lobby_slots_;
};

class HeadlessAssignedShipEvidence {
 public:
  HeadlessAssignedShipEvidence() = default;
  explicit HeadlessAssignedShipEvidence(bool switched_on) : switched_on_(switched_on) {}

  HeadlessResult observe(qorv_host_api::LogSink& log, const qorv_protocol::WorldFrame& frame,
                         std::uint8_t assigned_player);
  // Forgets the observed ship; the switch stays.
  void clear() { *this = HeadlessAssignedShipEvidence(switched_on_); }

  bool switched_on() const { return switched_on_; }

 private:
  bool switched_on_ = false;
  bool observed_ = false;
  std::uint8_t player_ = 0;
  std::uint16_t shield_ = 0;
  std::uint16_t armor_ = 0;
  bool active_ = false;
};

}  // namespace qorv_server::headless_client
