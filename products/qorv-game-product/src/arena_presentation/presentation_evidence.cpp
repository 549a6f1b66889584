// What the arena presentation tells measured and acceptance runs about its
// own frames: the peaks of what it published, the standing of the sector
// residency, and a digest of where a socket's structure stands.
#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "qorv_game_presentation/socket_frame.h"
#include "qorv_game_product/arena/arena_owner.h"
#include "qorv_game_product/arena_presentation/arena_presentation.h"
#include "qorv_game_product/arena_presentation/deployables.h"
#include "qorv_game_product/model_residency/game_model_residency.h"
#include "qorv_protocol/strategic_state.h"
#include "veva_varu/int_math.h"
#include "veva_varu/sha256.h"

namespace qorv_game_product::arena_presentation {

namespace {

// The identities of the deployables' own meshes; the operator's placement
// ghost takes those of the block after the last deployable.
constexpr qorv_presentation::PresentationId kDeployableMeshesEnd =
    deployables::kDeployableIdBase + deployables::kPartsPerDeployable * deployables::kDeployableSlots;

// Clamps before narrowing, since a bare cast would wrap: 70000 would become 4464 and hide the
// peak, whereas here it is held as 65535.
std::uint16_t peak(const std::uint16_t held, const std::size_t seen) {
  return std::max<std::uint16_t>(held, static_cast<std::uint16_t>(std::min<std::size_t>(seen, 65535)));
}

// Writes the lowest byte first by shifting, so the digest does not depend on the host's byte
// order: 0x01020304 is hashed as 04, 03, 02, 01.
void put_u32(veva_varu::sha256::Hasher& hasher, const std::uint32_t value) {
  const std::array<std::uint8_t, 4> bytes{static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                                          static_cast<std::uint8_t>(value >> 16),
                                          static_cast<std::uint8_t>(value >> 24)};
  hasher.update(bytes);
}

// Hashes the exact bit pattern with no rounding, so the smallest change in a float changes the
// digest, and 0.0 and -0.0 count as different.
void put_f32(veva_varu::sha256::Hasher& hasher, const float value) { put_u32(hasher, std::bit_cast<std::uint32_t>(value)); }

}  // namespace

// Clears the record when switching off as well as on, so the peaks have to be read before
// observation is stopped.
void ArenaPresentation::observe_presentation(const bool on) {
  observation_ = {};
  observation_.active = on;
}

// Reads the frame currently held in the store, so it measures whatever was last put there. Calling
// it twice for one frame counts that frame twice but leaves the peaks unchanged.
void ArenaPresentation::observe_power_grid_ai(const qorv_protocol::StrategicState* strategic) {
  if (!observation_.active) return;
  PresentationObservation& o = observation_;
  o.frames = veva_varu::saturating_add<std::uint64_t>(o.frames, 1);
  const auto& frame = store_.frame();
  o.mesh_peak = peak(o.mesh_peak, frame.meshes.size());
  o.paint_peak = peak(o.paint_peak, frame.ui.commands().size());
  if (strategic != nullptr) {
    // The count is capped at the slot number before it is narrowed to a byte. Raising the slot
    // number above 255 would make the cast below wrap.
    const std::size_t deployables = std::min<std::size_t>(strategic->deployables().size(), deployables::kDeployableSlots);
    o.deployable_peak = std::max(o.deployable_peak, static_cast<std::uint8_t>(deployables));
  }
  std::size_t meshes = 0;
  std::size_t visible = 0;
  for (const auto& mesh : frame.meshes) {
    // Keeps ids whose top four bits are 0xC and which lie below the end of the deployable block.
    // The upper bound is what leaves out the placement ghost, whose ids start right there.
    if ((mesh.id >> 60) != 0xCu || mesh.id >= kDeployableMeshesEnd) continue;
    ++meshes;
    if (mesh.visible != 0) ++visible;
  }
  // Both peaks are kept separately, so the highest total and the highest visible count may come
  // from different frames.
  o.deployable_mesh_peak = peak(o.deployable_mesh_peak, meshes);
  o.visible_deployable_mesh_peak = peak(o.visible_deployable_mesh_peak, visible);
}

// Gathers counters from the residency session, the sector table and the model map in one call. A
// missing residency and unavailable metrics return the same error code, so the caller cannot tell
// them apart.
std::expected<SectorEvidence, std::uint32_t> ArenaPresentation::sector_evidence() {
  if (model_residency == nullptr) return std::unexpected(kStagedError);
  auto metrics = model_residency->session().metrics();
  if (!metrics) return std::unexpected(kStagedError);
  const auto& sectors = model_residency->sectors();
  SectorEvidence evidence;
  evidence.active = sectors.active();
  evidence.issued = sectors.counters.issued;
  evidence.resident = sectors.counters.completed_resident;
  evidence.failed = sectors.counters.completed_failed;
  evidence.released = sectors.counters.withdrawn;
  for (const auto& [locator, model] : model_residency->models()) {
    // A model is pending when something demands it but it holds no lease yet; models nobody
    // demands are not counted.
    if (model.demanded && !model.lease) ++evidence.pending;
  }
  evidence.metrics = *metrics;
  evidence.admitted = sectors.admitted_is_wanted;
  evidence.status = sectors.error;
  return evidence;
}

// Hashes the socket index and its progress, then the index, position and shown flag of each
// component in table order. Reordering the components or the writes changes the digest even if
// nothing moved.
std::optional<std::array<std::uint8_t, 32>> ArenaPresentation::acceptance_infrastructure_transform_sha256(
    const arena_owner::GameArenaCandidate& arena, const std::uint32_t socket_index, const bool reveal) const {
  if (socket_index >= socket_progress_.size()) return std::nullopt;
  const float progress = socket_progress_[socket_index];
  // A progress that is NaN or infinite would carry into the positions, so no digest is given.
  if (!std::isfinite(progress)) return std::nullopt;
  const auto& data = arena.prepared.data;
  // The socket is found by its own index field, not its place in the table, while the progress
  // above is read by position under the same number.
  const auto socket = std::find_if(data.sockets.begin(), data.sockets.end(),
                                   [&](const auto& s) { return s.index == socket_index; });
  if (socket == data.sockets.end()) return std::nullopt;
  const auto* product = qorv_game_presentation::socket_frame::socket_product(data, *socket);
  if (product == nullptr) return std::nullopt;

  veva_varu::sha256::Hasher hasher;
  put_u32(hasher, socket_index);
  put_f32(hasher, progress);
  // Each component stands on its parent's deployed position; a parent not
  // yet reached in table order counts as the origin.
  const std::size_t count = product->components.size();
  std::vector<qorv_presentation::Vec3> positions(count, qorv_presentation::Vec3{0.0f, 0.0f, 0.0f});
  std::vector<std::uint8_t> visited(count, 0);
  for (const auto& c : product->components) {
    // The index addresses both arrays below, so one outside them would write out of bounds; the
    // whole digest is dropped rather than the single component.
    if (c.index >= count) return std::nullopt;
    qorv_presentation::Vec3 parent{0.0f, 0.0f, 0.0f};
    if (c.parent_index && *c.parent_index < count && visited[*c.parent_index] != 0) parent = positions[*c.parent_index];
    // Each axis adds the component's own offset at this progress to its parent's position: a
    // parent at height 2.0 and an offset of 0.5 give 2.5.
    const qorv_presentation::Vec3 position{
        parent[0] + module_scene::presentation_axis(c.motion_start_permille, c.motion_end_permille,
                                                    c.start_x_millimeters, c.final_x_millimeters, progress),
        parent[1] + module_scene::presentation_axis(c.motion_start_permille, c.motion_end_permille,
                                                    c.start_y_millimeters, c.final_y_millimeters, progress),
        parent[2] + module_scene::presentation_axis(c.motion_start_permille, c.motion_end_permille,
                                                    c.start_z_millimeters, c.final_z_millimeters, progress)};
    positions[c.index] = position;
    visited[c.index] = 1;
    const bool always = static_cast<std::uint8_t>(c.role) < 3;  // bay collar, bay well, hatch leaf
    // Roles from 3 upwards need both the reveal flag and a progress that has reached their visible
    // start; reaching it exactly counts as shown.
    const bool shown =
        always || (reveal && qorv_game_presentation::socket_frame::to_f32(c.visible_start_permille) <= progress);
    // Hidden components are hashed with their positions as well, so visibility changes the flag
    // alone and not the length of the data.
    put_u32(hasher, c.index);
    for (const float axis : position) put_f32(hasher, axis);
    put_u32(hasher, shown ? 1u : 0u);
  }
  return hasher.finish();
}

}  // namespace qorv_game_product::arena_presentation
