/*
 * Lights habitat modules in the colours of the teams whose working sockets stand near them.
 * HabLightingScene::prepare turns each habitat module into a footprint of cell centres. Each
 * update then converts strategic state, or a scripted preview, into socket records, and
 * HabLightingGrid keeps the sockets that deliver. When the grid changes, set_delivered picks a
 * state and target intensity for each module, and advance fades towards it. material reads the
 * faded result. The arithmetic is in integers up to that last step, with influence and intensity
 * in thousandths.
 */
#include "qorv_game_presentation/hab_lighting.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <new>
#include <tuple>

#include "qorv_arena_data/prepared_arena.h"
#include "qorv_protocol/strategic_state.h"
#include "veva_varu/numeric.h"

namespace qorv_game_presentation::hab_lighting {

namespace {

using qorv_arena_data::ArenaSocket;
using qorv_arena_data::ArenaSocketKind;
using Cell = std::array<std::uint32_t, 2>;  // (column, row)

// A squared distance in doubled units from which a socket no longer reaches
// (480 world units), and the quarter-distances of full and fading reach.
constexpr unsigned __int128 kReachSquared = 921'600;
// A squared distance in doubled units divided by 4 is the squared distance in world units, so this
// is 240 units squared.
constexpr std::uint64_t kFullReach = 57'600;
// The last value for which the fade formula still gives 1: (230,400 - 230,227) x 1000 / 172,800 is
// just above 1, and one step further it would round down to 0.
constexpr std::uint64_t kFadeEnd = 230'227;

// Full up to 240 units, then falling linearly with the squared distance. At 360 units q is 129,600
// and the result 100,800 x 1000 / 172,800 = 583. Past kFadeEnd it stays at 1, so a socket within
// reach never counts as nothing. The caller has already dropped distances from kReachSquared on.
std::uint16_t point_influence(const unsigned __int128 squared) {
  const auto q = static_cast<std::uint64_t>(squared / 4);
  if (q <= kFullReach) return 1000;
  if (q <= kFadeEnd) return static_cast<std::uint16_t>((230'400 - q) * 1000 / 172'800);
  return 1;
}

// Worked out in 128 bits, because the difference of two 64-bit values and its square can both
// exceed 64 bits.
unsigned __int128 square_distance(const std::int64_t a, const std::int64_t b) {
  const __int128 d = static_cast<__int128>(a) - b;
  const auto magnitude = static_cast<unsigned __int128>(d < 0 ? -d : d);
  return magnitude * magnitude;
}

// Whole nanoseconds of a finite frame time clamped to [0, 1] s, rounded to
// the nearest (ties to even), computed from the float's bits.
std::uint64_t frame_nanoseconds(const float seconds) {
  const float t = std::clamp(seconds, 0.0f, 1.0f);
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(t);
  const std::uint32_t biased = (bits >> 23) & 0xFF;
  std::uint64_t mantissa = bits & 0x7FFFFF;
  int exponent = -149;  // subnormal: mantissa x 2^-149
  // A normal float has an implicit leading mantissa bit, which is added here. For 0.5 s the
  // mantissa is 2^23 and the exponent -24, which gives 500,000,000 ns.
  if (biased != 0) {
    mantissa |= 0x800000;
    exponent = static_cast<int>(biased) - 150;
  }
  const std::uint64_t scaled = mantissa * 1'000'000'000ull;  // below 2^54
  if (exponent >= 0) return scaled << exponent;
  const int shift = -exponent;
  // Shifting a 64-bit value by 64 or more is undefined. As scaled is below 2^54, the true result
  // is far below half a nanosecond and rounds to 0.
  if (shift >= 64) return 0;
  const std::uint64_t whole = scaled >> shift;
  const std::uint64_t rest = scaled - (whole << shift);
  const std::uint64_t half = std::uint64_t{1} << (shift - 1);
  if (rest > half || (rest == half && (whole & 1) != 0)) return whole + 1;
  return whole;
}

bool delivers(const ArenaSocket& socket, std::span<const HabSocketRecord> records) {
  // The socket's index selects both its record and its grid slot, so it is checked against both
  // sizes before the record is read.
  if (socket.index >= kGridSlots || socket.index >= records.size()) return false;
  if (socket.kind == ArenaSocketKind::HangarRoot) return false;
  const HabSocketRecord& r = records[socket.index];
  // A socket counts only when fully built, in state 1, active, with integrity left and owned by a
  // team.
  return r.construction_permille == 1000 && r.state == 1 && r.active != 0 && r.integrity != 0 && r.team != 0;
}

HabSocketRecord strategic_record(const qorv_protocol::StrategicSocketState& s) {
  HabSocketRecord r;
  // Negative health becomes 0 and does not wrap to a large integrity, so delivers refuses the
  // socket.
  r.integrity = s.health > 0 ? static_cast<std::uint32_t>(s.health) : 0u;
  r.construction_permille = s.construction_permille;
  r.state = s.powered ? 1 : 0;
  r.team = static_cast<std::uint8_t>(s.owner);
  r.active = s.structure != 0 ? 1 : 0;
  return r;
}

// The demonstration cycle's records at `clock` milliseconds: phase p of four
// 12-second phases, second t within it.
std::array<HabSocketRecord, kGridSlots> preview_records(std::span<const ArenaSocket> sockets,
                                                        const std::uint32_t clock) {
  std::array<HabSocketRecord, kGridSlots> records{};
  const std::uint32_t p = clock / 12'000;
  const std::uint32_t t = (clock % 12'000) / 1000;
  for (const ArenaSocket& socket : sockets) {
    if (socket.kind == ArenaSocketKind::HangarRoot || socket.index >= kGridSlots) continue;
    const std::uint32_t i = socket.index;
    const std::uint32_t digit = i % 10;
    const bool odd = (i & 1) != 0;
    std::uint8_t team = 0;
    // Sockets switch one last digit per second. Phase 0 lights them for team 1, phase 1 splits
    // them by odd and even index, phase 2 hands them to team 2 and phase 3 turns them off. At
    // 27,000 ms, p is 2 and t is 3: socket 3 has gone over to team 2, while socket 4 is still with
    // team 1.
    switch (p) {
      case 0: team = digit <= t ? 1 : 0; break;
      case 1: team = odd ? 2 : 1; break;
      case 2: team = t < digit ? (odd ? 2 : 1) : 2; break;
      default: team = t < digit ? 2 : 0; break;
    }
    if (team != 0) records[i] = {2500, 1000, 1, team, 1};
  }
  return records;
}

}  // namespace

std::string_view error_text(const HabLightingError error) {
  switch (error) {
    case HabLightingError::ZeroSize: return "habitat footprint width, height or tile size is zero";
    case HabLightingError::Rotation: return "habitat footprint rotation is above three quarter turns";
    case HabLightingError::EmptyOccupancy: return "habitat footprint has no cell";
    case HabLightingError::TooManyCells: return "habitat footprint has more than 4096 cells";
    case HabLightingError::CellOutside: return "habitat footprint cell lies outside the footprint";
    case HabLightingError::RepeatedCell: return "habitat footprint cell is repeated";
    case HabLightingError::CoordinateOverflow: return "habitat footprint coordinate overflows";
    case HabLightingError::Allocation: return "habitat lighting allocation failed";
    case HabLightingError::RepeatedModule: return "two habitat modules share one index";
  }
  return "habitat lighting failed";
}

// Checks the placement, then the cells, and stores each cell's centre in doubled world units. Any
// failure returns an error and no partial footprint.
std::expected<HabLightingFootprint, HabLightingError> HabLightingFootprint::try_new(const Placement& placement,
                                                                                    std::span<const Cell> cells) {
  const std::uint32_t w = placement.width;
  const std::uint32_t h = placement.height;
  if (w == 0 || h == 0 || placement.tile_size == 0) return std::unexpected(HabLightingError::ZeroSize);
  if (placement.rotation > 3) return std::unexpected(HabLightingError::Rotation);
  if (cells.empty()) return std::unexpected(HabLightingError::EmptyOccupancy);
  if (cells.size() > kMaxFootprintCells) return std::unexpected(HabLightingError::TooManyCells);

  std::vector<Cell> sorted(cells.begin(), cells.end());
  // Ordering by row, then column, puts equal cells side by side, so comparing neighbours finds
  // every repeat.
  std::ranges::sort(sorted, [](const Cell& a, const Cell& b) { return std::tie(a[1], a[0]) < std::tie(b[1], b[0]); });
  for (std::size_t k = 0; k < sorted.size(); ++k) {
    if (k > 0 && sorted[k] == sorted[k - 1]) return std::unexpected(HabLightingError::RepeatedCell);
    if (sorted[k][0] >= w || sorted[k][1] >= h) return std::unexpected(HabLightingError::CellOutside);
  }

  HabLightingFootprint footprint;
  footprint.points_.reserve(sorted.size());
  const __int128 tile = placement.tile_size;
  constexpr __int128 kMin = std::numeric_limits<std::int64_t>::min();
  constexpr __int128 kMax = std::numeric_limits<std::int64_t>::max();
  for (const Cell& cell : sorted) {
    const std::uint64_t c = cell[0];
    const std::uint64_t row = cell[1];
    // The mirror is applied before the turn, in the footprint's own columns. Changing that order
    // would move the cells of a module that is both reflected and turned by an odd number of
    // quarters.
    const std::uint64_t o = placement.reflected ? w - 1 - c : c;
    std::uint64_t i = o;
    std::uint64_t k = row;
    // Odd turns swap the extents, so i then runs below h and k below w. With w = 3 and h = 2, cell
    // (0, 0) goes to (1, 0) after one turn, (2, 1) after two and (0, 2) after three.
    switch (placement.rotation) {
      case 1: i = h - 1 - row, k = o; break;
      case 2: i = w - 1 - o, k = h - 1 - row; break;
      case 3: i = row, k = w - 1 - o; break;
      default: break;
    }
    // Doubling keeps the half-tile centre whole. With world_x 100, tile 25 and i = 1 the result is
    // 200 + 75 = 275, which stands for 137.5.
    const __int128 x = 2 * static_cast<__int128>(placement.world_x) + tile * (2 * static_cast<__int128>(i) + 1);
    const __int128 z = 2 * static_cast<__int128>(placement.world_z) + tile * (2 * static_cast<__int128>(k) + 1);
    if (x < kMin || x > kMax || z < kMin || z > kMax) return std::unexpected(HabLightingError::CoordinateOverflow);
    footprint.points_.push_back({static_cast<std::int64_t>(x), static_cast<std::int64_t>(z)});
  }
  // The stored order depends on the positions alone, not on how the placement was turned or
  // reflected.
  std::ranges::sort(footprint.points_);
  return footprint;
}

// An empty optional means the module is not in the structures layer and has no footprint, which is
// not an error. An explicit cell list is used as given, and any other occupancy, or none, fills
// the whole rectangle.
std::expected<std::optional<HabLightingFootprint>, HabLightingError> HabLightingFootprint::from_module(
    const qorv_arena_data::ArenaModule& module, const std::uint32_t tile_size) {
  if (module.layer != qorv_arena_data::ArenaModuleLayer::Structures) return std::optional<HabLightingFootprint>{};
  const Placement placement{module.footprint_width_cells, module.footprint_height_cells, tile_size,
                            module.world_x, module.world_z, module.rotation_quarter_turns, module.reflected};
  const auto& occupancy = module.footprint_occupancy;
  if (occupancy && occupancy->kind == qorv_arena_data::ArenaModuleFootprintOccupancy::Kind::Cells) {
    auto footprint = try_new(placement, occupancy->cells);
    if (!footprint) return std::unexpected(footprint.error());
    return std::optional<HabLightingFootprint>(std::move(*footprint));
  }
  // The whole rectangle; the first checks come before the cell count.
  if (placement.width == 0 || placement.height == 0 || tile_size == 0) {
    return std::unexpected(HabLightingError::ZeroSize);
  }
  if (placement.rotation > 3) return std::unexpected(HabLightingError::Rotation);
  // The product is taken in 64 bits, as 65,536 x 65,536 would wrap to 0 in 32. Testing it here
  // also bounds the allocation below.
  if (std::uint64_t{placement.width} * placement.height > kMaxFootprintCells) {
    return std::unexpected(HabLightingError::TooManyCells);
  }
  std::vector<Cell> cells;
  cells.reserve(std::size_t{placement.width} * placement.height);
  for (std::uint32_t row = 0; row < placement.height; ++row) {
    for (std::uint32_t column = 0; column < placement.width; ++column) cells.push_back({column, row});
  }
  auto footprint = try_new(placement, cells);
  if (!footprint) return std::unexpected(footprint.error());
  return std::optional<HabLightingFootprint>(std::move(*footprint));
}

// Rebuilds the whole table, so a socket that stopped delivering disappears, and reports whether
// anything differs from the previous one. If two sockets share an index, the later one fills the
// slot.
bool HabLightingGrid::update(std::span<const ArenaSocket> sockets, std::span<const HabSocketRecord> records) {
  std::array<HabLightingSlot, kGridSlots> next{};
  for (const ArenaSocket& socket : sockets) {
    if (!delivers(socket, records)) continue;
    next[socket.index] = {socket.index, socket.world_x, socket.world_z, records[socket.index].team};
  }
  const bool changed = next != slots_;
  slots_ = next;
  return changed;
}

void HabLightingGrid::clear() { slots_ = {}; }

// Averages, over the footprint's points, the influence of the team's nearest socket. Further
// sockets of the same team do not add up. With one point at full reach and another out of reach,
// the result is 500.
std::uint16_t HabLightingGrid::influence(const HabLightingFootprint& footprint, const std::uint8_t team) const {
  const auto points = footprint.points();
  if (points.empty()) return 0;
  std::uint64_t sum = 0;
  for (const FootprintPoint& point : points) {
    std::optional<unsigned __int128> nearest;
    for (const HabLightingSlot& slot : slots_) {
      if (slot.team != team) continue;
      // Footprint points are in doubled units, so the slot's coordinates are doubled to match,
      // after widening to 64 bits.
      const unsigned __int128 d2 =
          square_distance(point.x, 2 * std::int64_t{slot.x}) + square_distance(point.z, 2 * std::int64_t{slot.z});
      if (d2 < kReachSquared && (!nearest || d2 < *nearest)) nearest = d2;
    }
    if (nearest) sum += point_influence(*nearest);
  }
  return static_cast<std::uint16_t>(sum / points.size());
}

// The function-level try also covers the vectors built by from_module and try_new, so running out
// of memory there comes back as Allocation.
std::expected<HabLightingScene, HabLightingError> HabLightingScene::prepare(
    const qorv_arena_data::PreparedArenaData& arena) try {
  HabLightingScene scene;
  // Only the low 32 bits of the seed are used, and a missing seed counts as 0.
  const auto seed = static_cast<std::uint32_t>(static_cast<std::uint64_t>(arena.artifact.presentation_seed.value_or(0)));
  for (const qorv_arena_data::ArenaModule& module : arena.modules) {
    if (!module.model.starts_with(kHabBlockPrefix)) continue;
    auto footprint = HabLightingFootprint::from_module(module, arena.tile_size);
    if (!footprint) return std::unexpected(footprint.error());
    if (!*footprint) continue;
    HabLightingEntry entry;
    entry.footprint = std::move(**footprint);
    entry.module_index = module.index;
    // The multiplier is odd, so modules whose indices differ in their low 16 bits also differ in
    // the 16 phase bits that material passes on.
    entry.phase = (module.index * 31'161u) ^ seed;
    scene.entries_.push_back(std::move(entry));
  }
  // material searches the entries by binary search, which needs this order. It also brings
  // repeated indices together for the check below.
  std::ranges::sort(scene.entries_, {}, &HabLightingEntry::module_index);
  const auto repeated = std::ranges::adjacent_find(scene.entries_, {}, &HabLightingEntry::module_index);
  if (repeated != scene.entries_.end()) return std::unexpected(HabLightingError::RepeatedModule);
  return scene;
} catch (const std::bad_alloc&) {
  return std::unexpected(HabLightingError::Allocation);
}

// Returns the lighting to dark and drops leftover time, while the footprints, indices and phases
// from prepare stay. update sets the source, generation and preview fields itself after calling
// it.
void HabLightingScene::reset() {
  grid_.clear();
  preview_clock_ms_ = 0;
  carry_seconds_ = 0;
  carry_nanoseconds_ = 0;
  for (HabLightingEntry& e : entries_) {
    e.from = {};
    e.current = {};
    e.target = {};
    e.progress = 0;
    e.state = HabLightingState::Dark;
  }
}

void HabLightingScene::set_delivered(std::span<const ArenaSocket> sockets, std::span<const HabSocketRecord> records) {
  // Targets depend on the grid and on each entry's previous state, so with an unchanged grid they
  // are left alone and running fades go on.
  if (!grid_.update(sockets, records)) return;
  for (HabLightingEntry& e : entries_) {
    const std::uint32_t f = grid_.influence(e.footprint, 1);
    const std::uint32_t s = grid_.influence(e.footprint, 2);
    const std::uint32_t m = std::max(f, s);
    TeamIntensity target{};
    HabLightingState state = HabLightingState::Dark;
    // A dark module needs an influence of 100 to light up, but a lit one stays lit down to 50,
    // which stops flicker around a single limit.
    const std::uint32_t threshold = e.state == HabLightingState::Dark ? 100 : 50;
    if (m >= threshold) {
      // At most 600, reached at full influence 1000.
      const std::uint32_t g = m * 3 / 5;
      // As m is at least 50 here, the other team is known to have 50 or more when this one has
      // less.
      if (s < 50) {
        state = HabLightingState::TeamOne;
      } else if (f < 50) {
        state = HabLightingState::TeamTwo;
      } else {
        // The lead of team one in thousandths of the sum, from -1000 to 1000. Influences of 600
        // and 400 give 200: a module already held by team one keeps that state, since it needs
        // only 200 to stay, while any other becomes shared, since it takes 300 to win.
        const std::int32_t balance =
            (static_cast<std::int32_t>(f) - static_cast<std::int32_t>(s)) * 1000 / static_cast<std::int32_t>(f + s);
        const std::int32_t to_one = e.state == HabLightingState::TeamOne ? 200 : 300;
        const std::int32_t to_two = e.state == HabLightingState::TeamTwo ? 200 : 300;
        if (balance >= to_one) {
          state = HabLightingState::TeamOne;
        } else if (balance <= -to_two) {
          state = HabLightingState::TeamTwo;
        } else {
          state = HabLightingState::Shared;
          // The second share is what the first leaves, so rounding loses nothing. With f = 600, s
          // = 400 and g = 360 the shares are 216 and 144.
          const std::uint32_t one = f * g / (f + s);
          target = {static_cast<std::uint16_t>(one), static_cast<std::uint16_t>(g - one)};
        }
      }
      if (state == HabLightingState::TeamOne) target = {static_cast<std::uint16_t>(g), 0};
      if (state == HabLightingState::TeamTwo) target = {0, static_cast<std::uint16_t>(g)};
    }
    e.state = state;
    if (target != e.target) {
      // A new fade starts from the intensity shown now, so a change in mid-fade causes no jump.
      e.from = e.current;
      e.target = target;
      e.progress = 0;
    }
  }
}

// Blends from the start of the fade and not from the last step, so the size of the steps does not
// affect the result. Fading from 0 to 600 shows 150 at progress 250. The divisor 1000 has to equal
// kFadeMilliseconds for a finished fade to land on its target.
void HabLightingScene::advance(const std::uint32_t milliseconds) {
  for (HabLightingEntry& e : entries_) {
    e.progress = std::min<std::uint64_t>(std::uint64_t{e.progress} + milliseconds, kFadeMilliseconds);
    const auto blend = [&](const std::uint16_t from, const std::uint16_t to) {
      return static_cast<std::uint16_t>((e.progress * to + (kFadeMilliseconds - e.progress) * from) / 1000);
    };
    e.current = {blend(e.from.one, e.target.one), blend(e.from.two, e.target.two)};
  }
}

void HabLightingScene::deliver_preview(std::span<const ArenaSocket> sockets) {
  const auto records = preview_records(sockets, preview_clock_ms_);
  set_delivered(sockets, records);
}

void HabLightingScene::update(std::span<const ArenaSocket> sockets, const qorv_protocol::StrategicState* state,
                              const bool preview, const float frame_seconds) {
  const bool live = state != nullptr && !preview;
  const std::uint64_t generation = state != nullptr ? state->tick() : 0;
  // Starts from dark when the preview is switched on or off, when live state is lost, or when its
  // tick runs backwards. Going from no state to live state keeps the current lighting.
  const bool restart = (preview ? 1 : 0) != preview_ || (source_ == 1 && !live) ||
                       (live && source_ == 1 && generation < generation_);
  if (restart) reset();
  source_ = live ? 1 : 0;
  generation_ = generation;
  preview_ = preview ? 1 : 0;

  // A NaN or infinite frame time adds nothing, and only time carried over is left.
  if (std::isfinite(frame_seconds)) {
    const std::uint64_t total = std::uint64_t{carry_nanoseconds_} + frame_nanoseconds(frame_seconds);
    carry_seconds_ += total / 1'000'000'000;
    carry_nanoseconds_ = static_cast<std::uint32_t>(total % 1'000'000'000);
  }
  const std::uint64_t whole_ms = carry_seconds_ * 1000 + carry_nanoseconds_ / 1'000'000;
  const std::uint32_t elapsed =
      whole_ms > std::numeric_limits<std::uint32_t>::max() ? 1000u : static_cast<std::uint32_t>(whole_ms);
  carry_seconds_ = 0;
  // The part below a millisecond waits for the next frame: 600,000 ns carried plus a frame of
  // 16,700,000 ns gives 17 ms and leaves 300,000 ns. Without it, short frames would slow the fade.
  carry_nanoseconds_ %= 1'000'000;

  if (!preview) {
    std::array<HabSocketRecord, kGridSlots> records{};
    std::size_t count = 0;
    // With no state the record list stays empty, so no socket delivers and lit modules fade to
    // dark.
    if (state != nullptr) {
      for (const auto& socket : state->sockets()) {
        if (count == kGridSlots) break;
        // Records are stored in the order the state lists its sockets, yet delivers looks them up
        // by socket index, so the two orders have to agree.
        records[count++] = strategic_record(socket);
      }
    }
    // Targets are set before time advances, so a change starts to fade in the same frame.
    set_delivered(sockets, std::span(records).first(count));
    advance(elapsed);
    return;
  }
  deliver_preview(sockets);
  for (std::uint32_t remaining = elapsed; remaining > 0;) {
    // The script changes only at whole seconds, so each step stops at the next one and the records
    // are renewed there. From 11,400 ms, a frame of 900 ms runs 600 ms, enters phase 1 at 12,000
    // ms and then runs the other 300.
    const std::uint32_t step = std::min(remaining, 1000 - preview_clock_ms_ % 1000);
    advance(step);
    preview_clock_ms_ = (preview_clock_ms_ + step) % kPreviewCycleMilliseconds;
    deliver_preview(sockets);
    remaining -= step;
  }
}

std::optional<HabLightingMaterial> HabLightingScene::material(const std::uint32_t module_index) const {
  const auto it = std::ranges::lower_bound(entries_, module_index, {}, &HabLightingEntry::module_index);
  // No material for a module without an entry, which includes those outside the structures layer.
  if (it == entries_.end() || it->module_index != module_index) return std::nullopt;
  const std::uint32_t a = it->current.one;
  const std::uint32_t b = it->current.two;
  if (a > 1000 || b > 1000 || a + b > 1000) return std::nullopt;
  const std::uint32_t g = std::min(a + b, 600u);
  // Scales k by g / 600, rounded to the nearest: 255 at g = 300 gives (76,500 + 300) / 600 = 128,
  // and at g = 600 the full 255. The levels follow the two teams' combined intensity, and the
  // split is carried by the shares.
  const auto level = [g](const std::uint32_t k) { return static_cast<std::uint8_t>((k * g + 300) / 600); };
  HabLightingMaterial material;
  material.team_one_share = veva_varu::numeric::u32_to_f32(a) / 1000.0f;
  material.team_two_share = veva_varu::numeric::u32_to_f32(b) / 1000.0f;
  material.phase = static_cast<std::uint16_t>(it->phase & 0xFFFF);
  material.levels = {level(5), level(255), level(64), level(255), level(4), level(8)};
  return material;
}

}  // namespace qorv_game_presentation::hab_lighting
