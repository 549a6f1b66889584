#pragma once
// Habitat lighting: habitat blocks (modules whose model begins
// "models/modules/hab-block-") glow in the colour of the team whose delivering
// sockets (finished, powered, active relays, power cores and utility sockets)
// reach their footprint, fading over one second towards the new team mix.
// One scene per active arena; `update` every published frame, then `material`
// per habitat module. Intensities are thousandths; positions are whole world
// units (metres), footprint points twice that.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace qorv_arena_data {
struct PreparedArenaData;
struct ArenaModule;
struct ArenaSocket;
}  // namespace qorv_arena_data

namespace qorv_protocol {
class StrategicState;
}

namespace qorv_game_presentation::hab_lighting {

inline constexpr std::string_view kHabBlockPrefix = "models/modules/hab-block-";
inline constexpr std::size_t kMaxFootprintCells = 4096;
// Grid slots, one per socket index 0 to 31.
inline constexpr std::size_t kGridSlots = 32;
// The team of an empty grid slot.
inline constexpr std::uint8_t kNoTeam = 255;
// One fade lasts this many milliseconds.
inline constexpr std::uint32_t kFadeMilliseconds = 1000;
// The preview cycle's length in milliseconds.
inline constexpr std::uint32_t kPreviewCycleMilliseconds = 48000;

// Why a footprint or a scene could not be built; the value is its code.
enum class HabLightingError : std::uint8_t {
  ZeroSize = 0,            // footprint width, height or tile size 0
  Rotation = 1,            // rotation above 3 quarter turns
  EmptyOccupancy = 2,      // no cell
  TooManyCells = 3,        // more than 4096 cells
  CellOutside = 4,         // a cell outside the footprint
  RepeatedCell = 5,        // a cell named twice
  CoordinateOverflow = 6,  // a point past the signed 64-bit range
  Allocation = 7,          // allocation failure
  RepeatedModule = 9,      // two habitat modules with the same index
};

std::string_view error_text(HabLightingError error);

// A footprint cell centre: twice its world coordinates (x, z).
struct FootprintPoint {
  std::int64_t x = 0;
  std::int64_t z = 0;
  auto operator<=>(const FootprintPoint&) const = default;
};

// The cell centres a habitat block covers, sorted by (x, z), 1 to 4096.
class HabLightingFootprint {
 public:
  // Cells are (column, row) of a width x height footprint whose lower corner
  // is (world_x, world_z), turned by `rotation` quarter turns (odd turns swap
  // width and height on the ground) after an optional mirror of the columns.
  struct Placement {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t tile_size = 0;
    std::int32_t world_x = 0;
    std::int32_t world_z = 0;
    std::uint32_t rotation = 0;
    bool reflected = false;
  };

  static std::expected<HabLightingFootprint, HabLightingError> try_new(
      const Placement& placement, std::span<const std::array<std::uint32_t, 2>> cells);

  // The footprint of a module of the structures layer on a grid of
  // `tile_size`: its occupancy cells, else its whole rectangle (at most 4096
  // cells). None for a module of any other layer.
  static std::expected<std::optional<HabLightingFootprint>, HabLightingError> from_module(
      const qorv_arena_data::ArenaModule& module, std::uint32_t tile_size);

  std::span<const FootprintPoint> points() const { return points_; }

 private:
  std::vector<FootprintPoint> points_;
};

// What the grid reads of one socket's strategic state.
struct HabSocketRecord {
  std::uint32_t integrity = 0;              // non-zero while the socket's structure stands
  std::uint16_t construction_permille = 0;  // 1000 when finished
  std::uint8_t state = 0;                   // 1 when powered
  std::uint8_t team = 0;                    // 0 none, 1, 2
  std::uint8_t active = 0;                  // non-zero while a structure stands
};

// One delivering socket of the grid; team kNoTeam marks an empty slot.
struct HabLightingSlot {
  std::uint32_t socket_index = 0;
  std::int32_t x = 0;
  std::int32_t z = 0;
  std::uint8_t team = kNoTeam;
  bool operator==(const HabLightingSlot&) const = default;
};

// The delivering sockets, slot i for socket index i.
class HabLightingGrid {
 public:
  // Rebuilds the slots from the socket table and the sockets' records
  // (record i for socket index i); true when any slot changed.
  bool update(std::span<const qorv_arena_data::ArenaSocket> sockets, std::span<const HabSocketRecord> records);
  // How strongly `team`'s (1 or 2) delivering sockets reach the footprint,
  // 0 to 1000: full within 240 world units, nothing from 480.
  std::uint16_t influence(const HabLightingFootprint& footprint, std::uint8_t team) const;
  void clear();

  const std::array<HabLightingSlot, kGridSlots>& slots() const { return slots_; }

 private:
  std::array<HabLightingSlot, kGridSlots> slots_{};
};

enum class HabLightingState : std::uint8_t { Dark = 0, TeamOne = 1, TeamTwo = 2, Shared = 3 };

// Team-one and team-two intensities in thousandths.
struct TeamIntensity {
  std::uint16_t one = 0;
  std::uint16_t two = 0;
  bool operator==(const TeamIntensity&) const = default;
};

// One habitat block.
struct HabLightingEntry {
  HabLightingFootprint footprint;
  std::uint32_t module_index = 0;  // the key; entries sorted by it, unique
  TeamIntensity from;              // at the start of the current fade
  TeamIntensity current;
  TeamIntensity target;
  std::uint32_t progress = 0;  // thousandths of the fade, 0 to 1000
  HabLightingState state = HabLightingState::Dark;
  std::uint32_t phase = 0;  // module index x 31,161 XOR the low 32 bits of the presentation seed
};

// What a habitat module's mesh carries.
struct HabLightingMaterial {
  float team_one_share = 0.0f;  // 0 to 1
  float team_two_share = 0.0f;  // 0 to 1; the two sum to at most 1
  float base = 0.28f;
  std::uint16_t phase = 0;  // low 16 bits of the entry's phase
  std::array<std::uint8_t, 6> levels{};
};

class HabLightingScene {
 public:
  // One dark entry per habitat block of the arena; the first footprint error,
  // or RepeatedModule.
  static std::expected<HabLightingScene, HabLightingError> prepare(const qorv_arena_data::PreparedArenaData& arena);

  // Advances one frame. `state` is the current strategic state or null; its
  // tick orders the states (a lower tick than the last live one starts over).
  // `preview` runs the 48-second demonstration cycle instead of the state.
  // A frame time that is not finite counts as 0; it is clamped to [0, 1] s.
  void update(std::span<const qorv_arena_data::ArenaSocket> sockets, const qorv_protocol::StrategicState* state,
              bool preview, float frame_seconds);

  // The material of habitat module `module_index`, or none.
  std::optional<HabLightingMaterial> material(std::uint32_t module_index) const;

  std::span<const HabLightingEntry> entries() const { return entries_; }
  const HabLightingGrid& grid() const { return grid_; }
  std::uint32_t preview_clock_milliseconds() const { return preview_clock_ms_; }

 private:
  void reset();
  void set_delivered(std::span<const qorv_arena_data::ArenaSocket> sockets, std::span<const HabSocketRecord> records);
  void advance(std::uint32_t milliseconds);
  void deliver_preview(std::span<const qorv_arena_data::ArenaSocket> sockets);

  std::vector<HabLightingEntry> entries_;
  HabLightingGrid grid_;
  std::uint8_t source_ = 0;  // 1 when the last update had a live strategic state
  std::uint64_t generation_ = 0;
  std::uint64_t carry_seconds_ = 0;
  std::uint32_t carry_nanoseconds_ = 0;
  std::uint32_t preview_clock_ms_ = 0;  // [0, 48,000)
  std::uint8_t preview_ = 0;
};

}  // namespace qorv_game_presentation::hab_lighting
