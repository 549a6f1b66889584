#pragma once
// ProgressiveScene: the catalogue's progressive level-of-detail families as
// the client draws them (three levels of one object, optionally with two
// morph carriers between them), with the fixed-size working buffers of the
// per-frame level-of-detail planning. Built empty at start-up and from the
// runtime model catalogue on the bootstrap worker; then owned by the main
// thread.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "qorv_game_product/model_residency/mesh_staging.h"
#include "qorv_presentation/asset_locator.h"
#include "qorv_presentation/mesh_instance.h"
#include "qorv_presentation/presentation_id.h"
#include "qorv_presentation/progressive_lod.h"
#include "qorv_residency/resource_manifest.h"
#include "qorv_residency/resource_session.h"
#include "zeva_rivoz_erazivedi/progressive.h"

namespace qorv_game_product::model_residency {

class GameModelResidency;

// The morph carriers of a family and its three transitions 0->1, 0->2, 1->2.
struct FamilyMotion {
  std::array<qorv_presentation::AssetLocator, 2> carriers;
  struct Step {
    std::uint32_t target_stop = 0;
    double root_motion_bound = 0.0;
    std::uint8_t carrier = 0;
  };
  std::array<Step, 3> transitions;
};

// A family whose levels a ship's render manifest must list.
struct ShipFamilyAuthority {
  std::string manifest_path;
  std::string manifest_sha256;
  std::string artifact_id;
  std::string resource_id;
  std::array<std::uint8_t, 32> manifest_digest{};
};

using FamilyAuthority = std::variant<std::monostate, ShipFamilyAuthority>;  // monostate: static

struct Family {
  std::array<qorv_presentation::AssetLocator, 3> levels;
  // The model shown for each stage: the carriers and level 2 with motion,
  // the three levels without.
  std::array<qorv_presentation::AssetLocator, 3> render;
  std::optional<FamilyMotion> motion;
  qorv_presentation::ProgressiveLodPolicy policy;
  std::array<std::uint8_t, 32> identity{};
  std::string level0_digest;  // 64 lower-case hexadecimal digits
  double bounding_radius = 0.0;
  FamilyAuthority authority;
};

// One stage's model this frame: its lease (none when it has none) and
// whether it is unavailable (unknown or failed).
struct LevelCell {
  std::optional<qorv_residency::LeaseHandle> lease;
  std::uint8_t unavailable = 0;
};

// The planner's memory of one mesh.
struct PreviousState {
  qorv_presentation::PresentationId id = 0;
  std::optional<std::uint32_t> slot;
  bool priority = false;
  qorv_presentation::ProgressiveLodState state;
};

// One mesh planned this frame.
struct Planned {
  qorv_presentation::ProgressiveLodPlan plan;
  qorv_presentation::PresentationId id = 0;
  std::optional<std::uint32_t> slot;
  std::size_t family = 0;
  std::uint32_t sharing = 0;
  bool priority = false;
};

class ProgressiveScene {
 public:
  // The only construction error.
  static constexpr std::uint32_t kError = 90;

  // No families, no storage.
  ProgressiveScene() = default;

  // Converts `families` in catalogue order against `manifest`, which holds
  // every member model; the first family that fails is error 90. With at
  // least one family the per-frame buffers are reserved for `budget` meshes.
  static std::expected<ProgressiveScene, std::uint32_t> create(
      std::span<const zeva_rivoz_erazivedi::RuntimeLodFamily> families,
      const qorv_residency::ResourceManifest& manifest, std::uint64_t budget, bool enabled);

  // (in-use byte, index) of the family whose level-0 locator is `locator`;
  // (0, anything) when none is.
  std::pair<std::uint8_t, std::size_t> family_index(const qorv_presentation::AssetLocator& locator) const;
  std::pair<std::uint8_t, std::size_t> family_index(const qorv_presentation::MeshInstance& mesh) const {
    return family_index(mesh.locator);
  }

  // The family whose level-0 locator is `locator`, in use or not.
  std::optional<std::size_t> find_family(const qorv_presentation::AssetLocator& locator) const;

  // The frame's level-of-detail planning: resolves each family's stage
  // models and which families are in use (`frame.ship` binds ship families),
  // plans every progressive mesh of `meshes` that is not a follower within
  // the copy budget, and demands the models the plans show through
  // `residency`. The residency error of a failing demand, or InvalidRequest
  // (2) for a frame over the budget, a mesh with a copy identity, a failed
  // plan or no free slot.
  std::expected<void, std::uint8_t> prepare(GameModelResidency& residency,
                                            std::span<const qorv_presentation::MeshInstance> meshes,
                                            const StagedFrame& frame, std::uint64_t frame_number);
  // After a published frame: this frame's plans become the previous states.
  void save_states();

  // This frame's plans, sorted by identity; the plan of `id`, or null.
  std::span<const Planned> planned() const { return planned_; }
  const Planned* planned_for(qorv_presentation::PresentationId id) const;
  std::span<const std::array<LevelCell, 3>> cells() const { return cells_; }
  std::span<const std::array<std::uint8_t, 3>> wanted() const { return wanted_; }
  std::span<const PreviousState> previous_states() const { return previous_; }

  std::span<const Family> families() const { return families_; }
  std::uint64_t budget() const { return budget_; }
  bool enabled() const { return enabled_; }
  // Capacity reserved for the per-frame lists.
  std::size_t reserved() const { return planned_.capacity(); }
  std::span<const std::array<qorv_presentation::AssetLocator, 3>> effective_locators() const { return effective_; }
  std::span<std::uint8_t> in_use() { return in_use_; }

 private:
  std::vector<Family> families_;
  std::vector<PreviousState> previous_;
  std::vector<Planned> planned_;
  std::vector<std::uint8_t> slots_;
  std::vector<std::array<std::uint8_t, 3>> wanted_;
  std::vector<std::array<qorv_presentation::AssetLocator, 3>> effective_;
  std::vector<std::uint8_t> in_use_;
  std::vector<std::array<LevelCell, 3>> cells_;
  std::uint64_t budget_ = 0;
  bool enabled_ = false;
};

// Whether QORV_RENDER_LOD's value keeps progressive level of detail on:
// absent or unreadable, or anything but exactly "0" or "off".
bool lod_enabled_by(std::optional<std::string_view> value);

}  // namespace qorv_game_product::model_residency
