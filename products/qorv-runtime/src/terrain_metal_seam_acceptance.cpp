/*
 * Finds a place in an arena where a ship can be sent across a seam between a lower surface and a
 * higher one, and samples how a ship fares there. Candidates come from edges shared by two terrain
 * products, from metal decks over terrain and from decks over a substrate box. resolve_target
 * gathers them, sorts them and returns the first whose real support and lane pass validation. The
 * probe points, footprint and lane all derive from the candidate's face and outward axis, which
 * points from the higher side to the lower.
 */
#include "qorv_runtime/terrain_metal_seam_acceptance.h"

#include <algorithm>
#include <bit>
#include <iterator>
#include <cmath>
#include <optional>
#include <string_view>
#include <tuple>
#include <utility>

#include "qorv_arena_data/collision_query/scratch.h"
#include "qorv_arena_data/prepared_arena.h"
#include "qorv_runtime/qorv_runtime.h"
#include "veva_varu/int_math.h"
#include "veva_varu/numeric.h"

namespace qorv_runtime {
namespace terrain_metal_seam_acceptance {
namespace {

using qorv_arena_data::ArenaCollisionBox;
using qorv_arena_data::PreparedArenaData;
using qorv_arena_data::collision_query::ArenaCollisionQueryScratch;
using qorv_arena_data::collision_query::ArenaSupportQuery;
using Candidates = std::vector<TerrainMetalSeamStaging>;
using Error = PhysicalShipWorldUpdateError;
using Vec2 = std::array<float, 2>;

// On the shortest accepted edge, 24 m, the quarter points lie 6 m from the ends.
constexpr std::int64_t kMinimumSharedEdgeMillimeters = 24000;
// The midpoint comes first on purpose of order: the three candidates of one edge share their ids,
// and the later stable sorting keeps them in this sequence.
constexpr std::array<float, 3> kEdgeFractions{0.5f, 0.25f, 0.75f};
// A small negative step is allowed, so a level edge between two products qualifies; metal decks
// must rise by at least 0.5.
constexpr float kProductEdgeStepMinimum = -0.15f;
constexpr float kProductEdgeStepMaximum = 12.0f;
constexpr float kMetalStepMinimum = 0.5f;
constexpr float kMetalStepMaximum = 12.0f;
// Compared with a half length, so a face has to be at least 19.5 long.
constexpr float kMinimumFaceHalfLength = 9.75f;
constexpr float kMinimumSubstrateMargin = 31.4f;
constexpr float kRouteWidening = 0.25f;
constexpr float kRouteBandFloor = 0.15f;
constexpr float kRouteBandCeiling = 9.0f;
constexpr float kValidationTolerance = 0.15f;
constexpr float kValidationCeilingAboveDeck = 1.0f;
constexpr std::uint32_t kSupportCategoryMask = 1;
constexpr float kSampleCeilingAboveShip = 12.0f;

constexpr std::string_view kDeckMarker = "/deck-";
constexpr std::string_view kSubstrateSuffix = "/substrate";

// Both limits are included, and a NaN value is outside every range.
bool within(float value, float minimum, float maximum) { return value >= minimum && value <= maximum; }

// A box's planar ranges and its top and bottom. Each sum is taken in 32-bit
// integers (saturating) and then converted, as every query reads the boxes.
struct BoxBounds {
  float min_x, max_x, min_z, max_z, bottom, top;
};

float sum(std::int32_t a, std::int32_t b) { return static_cast<float>(veva_varu::saturating_add(a, b)); }
float difference(std::int32_t a, std::int32_t b) { return static_cast<float>(veva_varu::saturating_sub(a, b)); }

// Box integers enter the float calculations undivided, next to values in metres. Terrain product
// coordinates are millimetres and are divided by 1000 before the two meet.
BoxBounds bounds(const ArenaCollisionBox& box) {
  return {difference(box.center_x, box.half_extent_x), sum(box.center_x, box.half_extent_x),
          difference(box.center_z, box.half_extent_z), sum(box.center_z, box.half_extent_z),
          difference(box.center_y, box.half_extent_y), sum(box.center_y, box.half_extent_y)};
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The modules whose model names `marker` in any ASCII case, by id.
std::vector<const qorv_arena_data::ArenaModule*> modules_with_model(const PreparedArenaData& arena,
                                                                    std::string_view marker) {
  // Only the model text is lowered, so marker must already be lower case. The returned pointers
  // refer into arena.modules and last no longer than it does.
  std::vector<const qorv_arena_data::ArenaModule*> selected;
  for (const auto& module : arena.modules) {
    if (ascii_lower(module.model).find(marker) != std::string::npos) selected.push_back(&module);
  }
  std::ranges::stable_sort(selected, {}, [](const auto* module) -> const std::string& { return module->id; });
  return selected;
}

// The module's collision boxes, or none when its span reaches past the table.
std::optional<std::span<const ArenaCollisionBox>> module_boxes(const PreparedArenaData& arena,
                                                               const qorv_arena_data::ArenaModule& module) {
  const std::uint64_t first = module.first_collision_box;
  // With a table of 10 boxes, a first index of 8 and a count of 3 end at 11 and give none. Callers
  // then skip the module rather than fail.
  const std::uint64_t end = first + module.collision_box_count;
  if (end > arena.collision_boxes.size()) return std::nullopt;
  return std::span(arena.collision_boxes).subspan(first, module.collision_box_count);
}

// Sorting by id makes the order of candidates independent of the order of boxes in the table. The
// pointers refer to the caller's boxes.
std::vector<const ArenaCollisionBox*> deck_boxes_by_id(std::span<const ArenaCollisionBox> boxes, auto&& keep) {
  std::vector<const ArenaCollisionBox*> decks;
  for (const auto& box : boxes) {
    if (box.id.find(kDeckMarker) != std::string::npos && keep(box)) decks.push_back(&box);
  }
  std::ranges::stable_sort(decks, {}, [](const auto* box) -> const std::string& { return box->id; });
  return decks;
}

// One face of a deck box: a point on it, its outward axis and its half
// length along the face.
struct DeckFace {
  Vec2 point;
  Vec2 outward;
  float half_length;
};

// West, east, south, north.
std::array<DeckFace, 4> deck_faces(const ArenaCollisionBox& box) {
  // A box centred at x 10, z 20 with half extents 4 and 12 has its west face at (6, 20), with a
  // half length of 12 taken from the other axis. legacy_metal_targets pairs margins with these
  // faces by index, so their order must not change.
  const BoxBounds b = bounds(box);
  const float cx = static_cast<float>(box.center_x);
  const float cz = static_cast<float>(box.center_z);
  const float hx = static_cast<float>(box.half_extent_x);
  const float hz = static_cast<float>(box.half_extent_z);
  return {{{{b.min_x, cz}, {-1.0f, 0.0f}, hz},
           {{b.max_x, cz}, {1.0f, 0.0f}, hz},
           {{cx, b.min_z}, {0.0f, -1.0f}, hx},
           {{cx, b.max_z}, {0.0f, 1.0f}, hx}}};
}

TerrainMetalSeamStaging metal_target(TerrainMetalSeamKind kind, const qorv_arena_data::ArenaModule& module,
                                     std::string substrate_id, const ArenaCollisionBox& deck, const DeckFace& face,
                                     float lower_top, float upper_top) {
  return {kind, module.id, std::move(substrate_id), deck.id, face.point, face.outward, lower_top, upper_top};
}

// The key of the IEEE total order of a float, as an unsigned integer.
std::uint32_t total_order_key(float value) {
  // Negative floats have all bits inverted and the others get the top bit set, so unsigned
  // comparison follows numeric order. 1.0 becomes 0xBF800000, -1.0 becomes 0x407FFFFF and -2.0
  // becomes 0x3FFFFFFF.
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
  return (bits & 0x80000000u) != 0 ? ~bits : bits | 0x80000000u;
}

// A terrain product's collision sample grid in millimetres. Wide enough that
// no grid overflows.
struct ProductRectangle {
  __int128 x0, x1, z0, z1;
};

ProductRectangle rectangle(const qorv_arena_data::ArenaTerrainProduct& product) {
  const auto& d = product.collision.domain;
  const __int128 spacing = d.sample_spacing_millimeters;
  // Samples sit at both ends, so n samples span n - 1 spacings: 5 samples 1000 mm apart reach 4000
  // mm from the origin.
  const __int128 last_x = static_cast<__int128>(d.sample_count_x) - 1;
  const __int128 last_z = static_cast<__int128>(d.sample_count_z) - 1;
  return {d.origin_x_millimeters, d.origin_x_millimeters + last_x * spacing, d.origin_z_millimeters,
          d.origin_z_millimeters + last_z * spacing};
}

// A point along a shared edge, in metres: the fraction taken with a fused
// multiply-add over the millimetre integers, then divided by 1000.
float along_edge(__int128 low, __int128 overlap, float fraction) {
  using veva_varu::numeric::i128_to_f32;
  // A start of 2000 and an overlap of 24000 at fraction 0.25 give 8000 mm, hence 8 m.
  return std::fmaf(i128_to_f32(overlap), fraction, i128_to_f32(low)) / 1000.0f;
}

// Used by the validation as well as by the live sample, so both ask for support with the same
// category mask.
ArenaSupportQuery footprint_query(Vec2 centre, Vec2 half, float ceiling) {
  ArenaSupportQuery query;
  query.geometry = {centre[0], centre[1], half[0], half[1]};
  query.policy = {kSupportCategoryMask, ceiling, false};
  return query;
}

// Validation of one candidate: the support under the footprint at the outer
// and at the inner point must meet the candidate's tops within 0.15, and
// the lane must be clear.
std::expected<bool, Error> passes_validation(const PreparedArenaData& arena, ArenaCollisionQueryScratch& scratch,
                                             const TerrainMetalSeamStaging& target) {
  const Vec2 half = footprint_half_extents(target);
  // The ceiling sits just above the expected upper top, for the outer query as well as the inner
  // one.
  const float ceiling = target.upper_top + kValidationCeilingAboveDeck;
  const auto outer = scratch.support_surface_top_within_including_terrain(
      arena, footprint_query(outer_point(target), half, ceiling));
  if (!outer) return std::unexpected(Error::of(outer.error()));
  const auto inner = scratch.support_surface_top_within_including_terrain(
      arena, footprint_query(inner_point(target), half, ceiling));
  if (!inner) return std::unexpected(Error::of(inner.error()));
  // No support under one of the points merely rejects this candidate. A failed query, by contrast,
  // is passed up and ends the whole search.
  if (!*outer || !*inner) return false;
  // The expected tops come from box bounds or from terrain height at a single point. Here they are
  // held against the support found under the full footprint.
  return std::fabs(**outer - target.lower_top) <= kValidationTolerance &&
         std::fabs(**inner - target.upper_top) <= kValidationTolerance && route_is_clear(arena.collision_boxes, target);
}

}  // namespace

// With the face at x 10 and outward +x, the outer point lies at 10 + kOuterProbeDistance on the
// lower side and the inner point at 10 - kInnerProbeDistance on the upper side.
Vec2 outer_point(const TerrainMetalSeamStaging& target) {
  return {target.face[0] + target.outward[0] * kOuterProbeDistance,
          target.face[1] + target.outward[1] * kOuterProbeDistance};
}

Vec2 inner_point(const TerrainMetalSeamStaging& target) {
  return {target.face[0] - target.outward[0] * kInnerProbeDistance,
          target.face[1] - target.outward[1] * kInnerProbeDistance};
}

Vec2 footprint_half_extents(const TerrainMetalSeamStaging& target) {
  // Outward axes here have exactly one non-zero component. A zero x means the face runs along x,
  // so the extent along the face belongs to x.
  if (target.outward[0] == 0.0f) return {kFootprintHalfAlongFace, kFootprintHalfAlongOutward};
  return {kFootprintHalfAlongOutward, kFootprintHalfAlongFace};
}

// Checks that no foreign box stands in the lane between the outer and the inner point. The lane is
// a rectangle around both footprints, widened by 0.25, in a height band above the upper top.
// upper_top must therefore be filled in before the call.
bool route_is_clear(std::span<const ArenaCollisionBox> boxes, const TerrainMetalSeamStaging& target) {
  const Vec2 outer = outer_point(target);
  const Vec2 inner = inner_point(target);
  const Vec2 half = footprint_half_extents(target);
  const float lane_min_x = std::fmin(outer[0], inner[0]) - (half[0] + kRouteWidening);
  const float lane_max_x = std::fmax(outer[0], inner[0]) + (half[0] + kRouteWidening);
  const float lane_min_z = std::fmin(outer[1], inner[1]) - (half[1] + kRouteWidening);
  const float lane_max_z = std::fmax(outer[1], inner[1]) + (half[1] + kRouteWidening);
  // For an upper top of 4 the band runs from 4.15 to 13, so neighbouring boxes level with the deck
  // do not count as obstacles.
  const float band_floor = target.upper_top + kRouteBandFloor;
  const float band_ceiling = target.upper_top + kRouteBandCeiling;
  for (const auto& box : boxes) {
    // The two boxes that form the seam are part of the route and may not block it.
    if (box.id == target.substrate_id || box.id == target.deck_id) continue;
    const BoxBounds b = bounds(box);
    // The comparisons are strict: a box that only touches the lane or the band leaves it clear.
    if (b.top > band_floor && b.bottom < band_ceiling && b.max_x > lane_min_x && b.min_x < lane_max_x &&
        b.max_z > lane_min_z && b.min_z < lane_max_z) {
      return false;
    }
  }
  return true;
}

// Measures one crossing of a shared edge and keeps it if the step fits. substrate and deck are
// product indices, and outward must point from the deck product towards the substrate product,
// otherwise the two heights are read on the wrong sides.
std::expected<void, Error> add_product_edge_candidate(const PreparedArenaData& arena,
                                                      ArenaCollisionQueryScratch& scratch, Candidates& candidates,
                                                      std::size_t substrate, std::size_t deck, Vec2 face, Vec2 outward) {
  TerrainMetalSeamStaging target{TerrainMetalSeamKind::ProductEdge,
                                 "terrain-product-edge-" + std::to_string(substrate) + "-" + std::to_string(deck),
                                 "terrain-product-" + std::to_string(substrate),
                                 "terrain-product-" + std::to_string(deck),
                                 face,
                                 outward,
                                 0.0f,
                                 0.0f};
  const Vec2 outer = outer_point(target);
  const auto lower = scratch.terrain_height_at(arena, outer[0], outer[1]);
  if (!lower) return std::unexpected(Error::of(lower.error()));
  const Vec2 inner = inner_point(target);
  const auto upper = scratch.terrain_height_at(arena, inner[0], inner[1]);
  if (!upper) return std::unexpected(Error::of(upper.error()));
  // A probe point without terrain height drops the candidate without an error.
  if (!*lower || !*upper) return {};
  target.lower_top = **lower;
  target.upper_top = **upper;
  // Each edge point is offered in both directions. A step of 3 one way is -3 the other way and is
  // refused there, so a real step yields one candidate, while a nearly level edge can yield two.
  if (within(target.upper_top - target.lower_top, kProductEdgeStepMinimum, kProductEdgeStepMaximum)) {
    candidates.push_back(std::move(target));
  }
  return {};
}

std::expected<Candidates, Error> product_edge_targets(const PreparedArenaData& arena,
                                                      ArenaCollisionQueryScratch& scratch) {
  Candidates candidates;
  const auto& products = arena.terrain_products;
  for (std::size_t i = 0; i < products.size(); ++i) {
    // Starting at i + 1 visits each pair once and never pairs a product with itself.
    for (std::size_t j = i + 1; j < products.size(); ++j) {
      const ProductRectangle a = rectangle(products[i]);
      const ProductRectangle b = rectangle(products[j]);
      // The shared edge: along z at an x (west product low) or along x at a
      // z (south product low).
      bool along_z = false;
      std::size_t low = i;
      std::size_t high = j;
      // Edges are compared exactly, which is possible because the coordinates are still integers.
      // Products separated by a gap of even one millimetre do not share an edge.
      if (a.x1 == b.x0 || b.x1 == a.x0) {
        along_z = true;
        // If a does not end where b begins, b is the western product, and the swap makes low refer
        // to it.
        if (a.x1 != b.x0) std::swap(low, high);
      } else if (a.z1 == b.z0 || b.z1 == a.z0) {
        if (a.z1 != b.z0) std::swap(low, high);
      } else {
        continue;
      }
      const ProductRectangle& west_or_south = low == i ? a : b;
      const __int128 start = along_z ? std::max(a.z0, b.z0) : std::max(a.x0, b.x0);
      // Spans 0 to 40000 and 10000 to 50000 start at 10000 and overlap by 30000, which puts the
      // midpoint at 25 m. Products that meet only at a corner overlap by 0, and ones lying apart
      // come out negative; both fail the minimum below.
      const __int128 overlap = along_z ? std::min(a.z1, b.z1) - start : std::min(a.x1, b.x1) - start;
      if (overlap < kMinimumSharedEdgeMillimeters) continue;
      const float edge = veva_varu::numeric::i128_to_f32(along_z ? west_or_south.x1 : west_or_south.z1) / 1000.0f;
      for (const float fraction : kEdgeFractions) {
        const float along = along_edge(start, overlap, fraction);
        const Vec2 face = along_z ? Vec2{edge, along} : Vec2{along, edge};
        const Vec2 toward_low = along_z ? Vec2{-1.0f, 0.0f} : Vec2{0.0f, -1.0f};
        const Vec2 toward_high = along_z ? Vec2{1.0f, 0.0f} : Vec2{0.0f, 1.0f};
        if (auto added = add_product_edge_candidate(arena, scratch, candidates, low, high, face, toward_low); !added) {
          return std::unexpected(added.error());
        }
        if (auto added = add_product_edge_candidate(arena, scratch, candidates, high, low, face, toward_high); !added) {
          return std::unexpected(added.error());
        }
      }
    }
  }
  return candidates;
}

// Builds candidates from deck boxes that stand on terrain: the upper top is the box's own, the
// lower one is the terrain height at the outer point. A module with an invalid box span or a point
// without terrain is passed over, while a failed height query ends the search.
std::expected<Candidates, Error> baked_metal_targets(const PreparedArenaData& arena,
                                                     ArenaCollisionQueryScratch& scratch) {
  Candidates candidates;
  for (const auto* module : modules_with_model(arena, "exposed-rock-deck")) {
    const auto boxes = module_boxes(arena, *module);
    if (!boxes) continue;
    for (const auto* deck : deck_boxes_by_id(*boxes, [](const ArenaCollisionBox&) { return true; })) {
      const float upper_top = bounds(*deck).top;
      for (const DeckFace& face : deck_faces(*deck)) {
        if (face.half_length < kMinimumFaceHalfLength) continue;
        // The lower top is a placeholder until the height is known. The outer point depends on
        // face and outward alone, so it can be taken from the unfinished target.
        TerrainMetalSeamStaging target =
            metal_target(TerrainMetalSeamKind::BakedMetal, *module, "baked-terrain", *deck, face, 0.0f, upper_top);
        const Vec2 outer = outer_point(target);
        const auto lower = scratch.terrain_height_at(arena, outer[0], outer[1]);
        if (!lower) return std::unexpected(Error::of(lower.error()));
        if (!*lower) continue;
        target.lower_top = **lower;
        if (within(upper_top - target.lower_top, kMetalStepMinimum, kMetalStepMaximum) &&
            route_is_clear(arena.collision_boxes, target)) {
          candidates.push_back(std::move(target));
        }
      }
    }
  }
  return candidates;
}

// Builds candidates from boxes alone, with both tops taken from the deck and the substrate of one
// module. It makes no arena query and so has no error to return. The marker also matches the
// exposed-rock-deck models; those without a substrate box drop out below.
Candidates legacy_metal_targets(const PreparedArenaData& arena) {
  Candidates candidates;
  for (const auto* module : modules_with_model(arena, "exposed-rock")) {
    const auto boxes = module_boxes(arena, *module);
    if (!boxes || boxes->empty()) continue;
    const auto substrate = std::ranges::find_if(*boxes, [](const ArenaCollisionBox& box) {
      return box.id.size() >= kSubstrateSuffix.size() && box.id.ends_with(kSubstrateSuffix);
    });
    if (substrate == boxes->end()) continue;
    const BoxBounds ground = bounds(*substrate);
    // Decks less than 0.5 or more than 12 above the substrate top are left out before their faces
    // are considered.
    const auto decks = deck_boxes_by_id(*boxes, [&](const ArenaCollisionBox& box) {
      return within(bounds(box).top - ground.top, kMetalStepMinimum, kMetalStepMaximum);
    });
    for (const auto* deck : decks) {
      const BoxBounds top = bounds(*deck);
      const std::array<DeckFace, 4> faces = deck_faces(*deck);
      // Each face with its margin: how far the substrate reaches past it on
      // its outward side.
      std::array<std::pair<DeckFace, float>, 4> ranked{{{faces[0], top.min_x - ground.min_x},
                                                         {faces[1], ground.max_x - top.max_x},
                                                         {faces[2], top.min_z - ground.min_z},
                                                         {faces[3], ground.max_z - top.max_z}}};
      std::ranges::stable_sort(ranked, [](const auto& a, const auto& b) {
        const auto key = [](const auto& entry) {
          // Inverting the key puts the widest margin first. Equal margins fall back to the outward
          // axis, which gives west, south, north, east.
          return std::tuple(~total_order_key(entry.second), total_order_key(entry.first.outward[0]),
                            total_order_key(entry.first.outward[1]));
        };
        return key(a) < key(b);
      });
      for (const auto& [face, margin] : ranked) {
        if (face.half_length < kMinimumFaceHalfLength || margin < kMinimumSubstrateMargin) continue;
        TerrainMetalSeamStaging target =
            metal_target(TerrainMetalSeamKind::LegacyMetal, *module, substrate->id, *deck, face, ground.top, top.top);
        const Vec2 outer = outer_point(target);
        const Vec2 half = footprint_half_extents(target);
        // The whole footprint at the outer point must rest on the substrate, not just its centre.
        const bool on_substrate = outer[0] - half[0] >= ground.min_x && outer[0] + half[0] <= ground.max_x &&
                                  outer[1] - half[1] >= ground.min_z && outer[1] + half[1] <= ground.max_z;
        if (on_substrate && route_is_clear(arena.collision_boxes, target)) candidates.push_back(std::move(target));
      }
    }
  }
  return candidates;
}

// Gathers the candidates of all three sources and returns the first, in sorted order, that passes
// validation. Product edges need two products and baked decks need one, while decks over a
// substrate are tried in every arena. If none passes, the result is InvalidAcceptancePosition.
std::expected<TerrainMetalSeamStaging, Error> resolve_target(const PreparedArenaData& arena) {
  auto made = ArenaCollisionQueryScratch::try_for(arena);
  if (!made) return std::unexpected(Error::of(made.error()));
  ArenaCollisionQueryScratch& scratch = *made;

  Candidates candidates;
  if (arena.terrain_products.size() >= 2) {
    auto edges = product_edge_targets(arena, scratch);
    if (!edges) return std::unexpected(edges.error());
    for (auto& target : *edges) {
      // Product edges have not had their lane checked yet; the other two builders check it
      // themselves.
      if (route_is_clear(arena.collision_boxes, target)) candidates.push_back(std::move(target));
    }
  }
  if (!arena.terrain_products.empty()) {
    auto baked = baked_metal_targets(arena, scratch);
    if (!baked) return std::unexpected(baked.error());
    std::ranges::move(*baked, std::back_inserter(candidates));
  }
  std::ranges::move(legacy_metal_targets(arena), std::back_inserter(candidates));

  // The ids are compared as text, so product edge 10 sorts before product edge 2. Stability keeps
  // the builders' preference among candidates of one deck, such as widest margin or midpoint
  // first.
  std::ranges::stable_sort(candidates, [](const TerrainMetalSeamStaging& a, const TerrainMetalSeamStaging& b) {
    return std::tie(a.kind, a.module_id, a.deck_id) < std::tie(b.kind, b.module_id, b.deck_id);
  });
  for (auto& target : candidates) {
    const auto passed = passes_validation(arena, scratch, target);
    if (!passed) return std::unexpected(passed.error());
    if (*passed) return std::move(target);
  }
  return std::unexpected(Error::of(Error::Kind::InvalidAcceptancePosition));
}

}  // namespace terrain_metal_seam_acceptance

// Reads the state of a live ship on the seam without moving it. The support is queried at the
// ship's present position with the target's footprint, so the sample reflects the same orientation
// that validation used.
std::expected<TerrainMetalSeamSample, PhysicalShipWorldUpdateError> QorvRuntime::terrain_metal_seam_acceptance_sample(
    std::uint8_t slot, const TerrainMetalSeamStaging& target) {
  using Error = PhysicalShipWorldUpdateError;
  if (!arena_) return std::unexpected(Error::of(Error::Kind::InvalidAcceptancePosition));
  auto* world = worlds_.physical.get();
  if (world == nullptr || slot >= world->ships.size() || !world->ships[slot]) {
    return std::unexpected(Error::of(Error::Kind::MissingPlayer));
  }
  const auto& ship = *world->ships[slot];
  const auto& at = ship.transform.position;
  const auto support = world->scratch.support_surface_top_within_including_terrain(
      arena_->data, terrain_metal_seam_acceptance::footprint_query(
                        {at.x, at.z}, terrain_metal_seam_acceptance::footprint_half_extents(target),
                        at.y + terrain_metal_seam_acceptance::kSampleCeilingAboveShip));
  if (!support) return std::unexpected(Error::of(support.error()));
  const auto& telemetry = world->wall_telemetry[slot];
  TerrainMetalSeamSample sample;
  sample.support_found = support->has_value();
  // Without support the top is reported as 0, which may also be a real height, so support_found
  // has to be read first.
  sample.support_top = support->value_or(0.0f);
  sample.static_wall_impact_count = telemetry.static_wall_impact_count;
  sample.damage_event_count = telemetry.damage_event_count;
  sample.position = {at.x, at.y, at.z};
  // Backward motion is reported as 0: a velocity of -3 gives 0.
  sample.forward_speed = std::fmax(0.0f, ship.flight.local_forward_velocity);
  sample.glidable_support_step_count = ship.hover.glidable_support_step_count;
  sample.last_glidable_support_rise = ship.hover.last_glidable_support_rise;
  return sample;
}

}  // namespace qorv_runtime
