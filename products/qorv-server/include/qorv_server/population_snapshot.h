#pragma once
// The population a listening server publishes for the worker that runs it:
// active and reconnectable human sessions, bot slots and capacity under the
// worker's id; the boundary record the host reads it through; and the one
// validity rule the application and the host's writer both apply.
#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" {
// Filled by qorvHeadlessReadPopulationV1: version 1, size 92; the worker id
// is `worker_id_length` bytes (1..64) and not terminated. Owned by the caller.
struct HeadlessPopulationSnapshotV1 {
  std::uint32_t version;
  std::uint32_t size;
  std::uint32_t worker_id_length;
  std::int32_t active_human_sessions;
  std::int32_t reconnectable_human_sessions;
  std::int32_t bot_slots;
  std::int32_t maximum_players;
  char worker_id[64];
};
static_assert(sizeof(HeadlessPopulationSnapshotV1) == 92);
}

namespace qorv_server::population {

inline constexpr std::uint32_t kRecordVersion = 1;
inline constexpr std::uint32_t kRecordSize = 92;
inline constexpr std::size_t kMaxWorkerIdBytes = 64;
inline constexpr std::int32_t kMaxPlayers = 24;
// The worker id of a server that runs without a community configuration.
inline constexpr std::string_view kLocalWorkerId = "local-headless";

// One population reading; the worker id borrows the application's text.
struct Population {
  std::string_view worker_id;
  std::int32_t active_human_sessions = 0;
  std::int32_t reconnectable_human_sessions = 0;
  std::int32_t bot_slots = 0;
  std::int32_t maximum_players = 0;
};

// 1..64 characters of a-z, 0-9, "-", "." and "_", beginning with a-z or 0-9.
bool valid_worker_id(std::string_view id);

// A valid worker id; maximum players 1..24; each count 0..maximum players;
// active + bot slots = maximum players; active + reconnectable at most
// maximum players.
bool valid(const Population& population);

}  // namespace qorv_server::population
