#pragma once
// The local pilot's target and the order of designation candidates.
//
// The target is one enemy ship named by its player id. Each frame the live
// controls either acquire a new one (the nearest valid enemy ahead of the
// local ship) or retain the one held (while it stays a valid enemy, wherever
// it is). Both selections are pure and allocate nothing; a lobby or ship
// table holding more than 24 entries is a broken invariant and throws
// `std::logic_error`.
#include <array>
#include <cstdint>

namespace qorv_game_product::match_ui {
struct LobbyView;
}

namespace qorv_game_product::game_controls {

// One ship as the live play presents it. Position in world units; the
// orientation is the quaternion (w, x, y, z).
struct PresentedShipEntry {
  std::uint8_t player_id = 0;
  std::uint8_t presence = 0;  // 1: a ship is present
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;
  float qw = 1.0f;
  float qx = 0.0f;
  float qy = 0.0f;
  float qz = 0.0f;
  float hull = 0.0f;
};

// The presented ships of the frame; `count` above 24 is a broken invariant.
struct PresentedShipList {
  static constexpr std::size_t kMaxShips = 24;
  std::array<PresentedShipEntry, kMaxShips> entries{};
  std::uint8_t count = 0;
};

// Outcome of a selection: whether a target is held, and its player id.
struct TargetChoice {
  bool found = false;
  std::uint8_t target = 0;
  bool operator==(const TargetChoice&) const = default;
};

// A null lobby or ship list means the record is absent.
TargetChoice acquire_target(bool local_known, std::uint8_t local_id, const match_ui::LobbyView* lobby,
                            const PresentedShipList* ships);

// `found` tells whether the held target is kept; `target` is always the id
// handed in.
TargetChoice retain_target(bool has_target, std::uint8_t target, bool local_known, std::uint8_t local_id,
                           const match_ui::LobbyView* lobby, const PresentedShipList* ships);

namespace tactical_designation {

struct DesignationCandidate {
  float alignment = 0.0f;  // cosine between the aim and the direction to the socket
  float distance_squared = 0.0f;
  std::uint16_t socket = 0;
};

// Larger alignment first, then smaller squared distance, then lower socket;
// floats compare by their IEEE 754 total order (-0 before +0, NaNs at the
// ends by sign). Equal candidates do not precede each other.
bool candidate_precedes(const DesignationCandidate& a, const DesignationCandidate& b);

}  // namespace tactical_designation

}  // namespace qorv_game_product::game_controls
