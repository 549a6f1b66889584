// The local pilot's target and the order of designation candidates.
#include "qorv_game_product/controls/target_acquisition.h"

#include <bit>
#include <cmath>
#include <stdexcept>

#include "qorv_game_product/match_ui/match_ui.h"

namespace qorv_game_product::game_controls {

namespace {

// Upper bound that check_tables enforces on the lobby before either target function scans it.
constexpr std::size_t kMaxLobbySlots = 24;
// A squared distance: 0.000001 means 0.001 units apart. Anything at or below it is treated as the
// same position, which has no usable direction.
constexpr float kMinimumDistanceSquared = 0.000001f;
// Compared with a dot product that is not divided by distance, so it works as a half-space test
// and not as a cone: an enemy far off to the side still passes if it is slightly in front.
constexpr float kAheadThreshold = 0.001f;

// Runs before any scan because ships.count is the loop bound over entries. Too large a table is a
// broken caller contract, so it throws and does not truncate.
void check_tables(const match_ui::LobbyView& lobby, const PresentedShipList& ships) {
  if (ships.count > PresentedShipList::kMaxShips) {
    throw std::logic_error("presented ship list holds more than 24 ships");
  }
  if (lobby.slots.size() > kMaxLobbySlots) throw std::logic_error("lobby holds more than 24 slots");
}

// The team of the first slot with the player's id; none when there is no slot.
std::uint8_t team_of(const match_ui::LobbyView& lobby, std::uint8_t player) {
  for (const auto& slot : lobby.slots) {
    if (slot.player_id == player) return slot.team;
  }
  return match_ui::kNoTeam;
}

// With duplicate ids the earliest entry wins. The pointer refers into the caller's list, and null
// means the player has no entry.
const PresentedShipEntry* first_entry_of(const PresentedShipList& ships, std::uint8_t player) {
  for (std::size_t i = 0; i < ships.count; ++i) {
    if (ships.entries[i].player_id == player) return &ships.entries[i];
  }
  return nullptr;
}

bool is_valid_enemy(const PresentedShipEntry& entry, const match_ui::LobbyView& lobby, std::uint8_t local_id,
                    std::uint8_t local_team) {
  if (entry.presence != 1 || entry.player_id == local_id) return false;
  // Written as a negated comparison so that a NaN hull fails here too; isfinite then rejects
  // positive infinity.
  if (!(entry.hull > 0.0f) || !std::isfinite(entry.hull)) return false;
  const std::uint8_t team = team_of(lobby, entry.player_id);
  return team != match_ui::kNoTeam && local_team != match_ui::kNoTeam && team != local_team;
}

struct Vector3 {
  float x, y, z;
};

// The ship's +Z axis rotated by its orientation: v + 2w(q x v) + 2 q x (q x v)
// with v = +Z. For that v, q x v = (y, -x, 0) and q x (q x v) =
// (xz, yz, -(x^2 + y^2)).
Vector3 forward_of(const PresentedShipEntry& ship) {
  const float w = ship.qw;
  const float x = ship.qx;
  const float y = ship.qy;
  const float z = ship.qz;
  const Vector3 t{y, -x, 0.0f};
  const Vector3 u{z * x, z * y, -std::fma(x, x, y * y)};
  const float two_w = 2.0f * w;
  // Worked case: the identity (w = 1) gives (0, 0, 1). With w = y = 0.7071, t.x = 0.7071 and u.z =
  // -0.5, so the result is about (1, 0, 0), a quarter turn towards +X.
  return {std::fma(2.0f, u.x, std::fma(two_w, t.x, 0.0f)), std::fma(2.0f, u.y, std::fma(two_w, t.y, 0.0f)),
          std::fma(2.0f, u.z, std::fma(two_w, t.z, 1.0f))};
}

// Maps a float's bits to an unsigned key whose order is the IEEE 754 total
// order: negatives (sign set) reversed below the positives.
std::uint32_t total_order_key(float value) {
  const auto bits = std::bit_cast<std::uint32_t>(value);
  // 1.0 (0x3F800000) becomes 0xBF800000 and -1.0 (0xBF800000) becomes 0x407FFFFF, so plain
  // unsigned comparison orders them.
  return (bits & 0x80000000u) != 0 ? ~bits : bits | 0x80000000u;
}

}  // namespace

// Picks the nearest valid enemy in front of the local ship in one pass, and returns an empty
// choice when the local player has no ship entry or no team.
TargetChoice acquire_target(bool local_known, std::uint8_t local_id, const match_ui::LobbyView* lobby,
                            const PresentedShipList* ships) {
  if (!local_known || lobby == nullptr || ships == nullptr) return {};
  check_tables(*lobby, *ships);
  const PresentedShipEntry* local = first_entry_of(*ships, local_id);
  if (local == nullptr) return {};
  const std::uint8_t local_team = team_of(*lobby, local_id);
  if (local_team == match_ui::kNoTeam) return {};

  const Vector3 forward = forward_of(*local);
  TargetChoice best;
  float best_distance = 0.0f;
  for (std::size_t i = 0; i < ships->count; ++i) {
    const PresentedShipEntry& entry = ships->entries[i];
    if (&entry == local || !is_valid_enemy(entry, *lobby, local_id, local_team)) continue;
    const float dx = entry.x - local->x;
    const float dy = entry.y - local->y;
    const float dz = entry.z - local->z;
    const float distance = std::fma(dx, dx, std::fma(dy, dy, dz * dz));
    // Also drops NaN and infinite distances, which would otherwise upset the comparisons with
    // best_distance.
    if (!std::isfinite(distance) || !(distance > kMinimumDistanceSquared)) continue;
    const float ahead = forward.x * dx + forward.y * dy + forward.z * dz;
    if (!(ahead > kAheadThreshold)) continue;
    // Equal distances go to the lower player id, so the result does not depend on list order.
    if (!best.found || distance < best_distance ||
        (distance == best_distance && entry.player_id < best.target)) {
      best = {true, entry.player_id};
      best_distance = distance;
    }
  }
  return best;
}

// Checks only that the target is still a valid enemy. Distance and facing are not tested, so a
// target that passes behind the ship is kept. The id is returned even when it is not kept.
TargetChoice retain_target(bool has_target, std::uint8_t target, bool local_known, std::uint8_t local_id,
                           const match_ui::LobbyView* lobby, const PresentedShipList* ships) {
  if (!has_target || !local_known || lobby == nullptr || ships == nullptr) return {false, target};
  check_tables(*lobby, *ships);
  const PresentedShipEntry* entry = first_entry_of(*ships, target);
  const bool kept = entry != nullptr && is_valid_enemy(*entry, *lobby, local_id, team_of(*lobby, local_id));
  return {kept, target};
}

namespace tactical_designation {

// Better alignment wins, then the shorter distance, then the lower socket. Equal candidates
// precede neither way, which aimed_structure relies on to skip needless sweeps.
bool candidate_precedes(const DesignationCandidate& a, const DesignationCandidate& b) {
  const std::uint32_t alignment_a = total_order_key(a.alignment);
  const std::uint32_t alignment_b = total_order_key(b.alignment);
  if (alignment_a != alignment_b) return alignment_a > alignment_b;
  const std::uint32_t distance_a = total_order_key(a.distance_squared);
  const std::uint32_t distance_b = total_order_key(b.distance_squared);
  if (distance_a != distance_b) return distance_a < distance_b;
  return a.socket < b.socket;
}

}  // namespace tactical_designation

}  // namespace qorv_game_product::game_controls
