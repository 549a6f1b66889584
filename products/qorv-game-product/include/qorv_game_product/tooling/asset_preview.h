#pragma once
// AssetPreview: the isolated viewer of the asset-preview mode. It shows one
// staged GLB (protocol 1, framed by its glTF bounds) or a compiled ship
// (protocols 2 and 3, from the staged manifest), lit by the inspection
// lights, with the thruster plumes of the actuators the chosen control fires
// and, in the cockpit view, the cockpit instrument panels. No gameplay,
// audio or physics; it draws into a store of its own, which the host
// presents in place of the arena's.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "qorv_game_product/presentation_camera.h"
#include "qorv_game_product/tooling/asset_launch.h"

namespace qorv_host_api {
class ProductHost;
}
namespace qorv_presentation {
class PresentationStore;
class PresentationDraft;
struct PresentationFrame;
struct MeshInstance;
struct ParticleEmitter;
}  // namespace qorv_presentation
namespace vevo_daza_dove {
class PreparedShip;
struct ShipActuator;
}  // namespace vevo_daza_dove

namespace qorv_game_product::tooling::asset_preview {

// Start-up and publication failures.
inline constexpr std::uint32_t kAssetPreviewError = 78;
// A frame delta that is not finite or is negative.
inline constexpr std::uint32_t kFrameTimeError = 74;
// The host input cannot be read.
inline constexpr std::uint32_t kInputError = 76;

// The framing of a previewed GLB, from its glTF bounds (node transforms not
// applied).
struct PreviewBounds {
  Vec3 min{};
  Vec3 max{};
  Vec3 centre{};
  float scale = 1.0f;  // the bounding sphere's radius / 7

  // The bounds of a GLB 2.0 file's first mesh-bearing node; none when the
  // file or its bounds document is refused.
  static std::optional<PreviewBounds> from_glb(std::span<const std::uint8_t> bytes);
};

// The preview's orbit (the "beauty" view's camera), degrees and world units.
struct AssetOrbit {
  float yaw = 131.18593f;
  float pitch = 45.542385f;
  float distance = 18.0f;
};

class AssetPreview {
 public:
  // The store (world-space panels in the cockpit view, else particle
  // emitters), no ship, no bounds, the initial orbit, counter 0.
  explicit AssetPreview(const AssetLaunch& launch);
  ~AssetPreview();
  AssetPreview(AssetPreview&&) noexcept;
  AssetPreview& operator=(AssetPreview&&) noexcept;

  // The start-up: the manifest or the GLB bounds by protocol, the start-up
  // orbit, the first frame, the actuators and the ready line. Each failure
  // logs its stage line and "[asset-preview] initialization failed
  // status={}", and answers that status (78 unless stated). `watch` is the
  // launch's watch bit (the ready line's watch policy).
  std::expected<void, std::uint32_t> start(qorv_host_api::ProductHost& host, bool watch);
  // One frame: the delta check (74), the beauty view's orbit from the keys
  // (76 when the input cannot be read) or the thruster-orbit sweep, then
  // publish.
  std::expected<void, std::uint32_t> frame(qorv_host_api::ProductHost& host, float delta);
  // Draws one frame into the store and publishes it; 78 on any refusal.
  std::expected<void, std::uint32_t> publish();
  // The prepared ship's actuators the launch control fires (none for idle);
  // 78 when a control names no actuator or there is no ship for it.
  std::expected<std::vector<const vevo_daza_dove::ShipActuator*>, std::uint32_t> active_actuators() const;

  // The published frame of the preview's store.
  const qorv_presentation::PresentationFrame& published_frame() const;

  const AssetLaunch& launch() const { return launch_; }
  const AssetOrbit& orbit() const { return orbit_; }
  AssetOrbit& orbit() { return orbit_; }
  std::uint32_t orbit_counter() const { return counter_; }
  const vevo_daza_dove::PreparedShip* ship() const { return ship_.get(); }
  const std::optional<PreviewBounds>& bounds() const { return bounds_; }
  // Test and start-up seams: the ship or the bounds the start-up stores.
  void set_ship(std::shared_ptr<const vevo_daza_dove::PreparedShip> ship) { ship_ = std::move(ship); }
  void set_bounds(std::optional<PreviewBounds> bounds) { bounds_ = bounds; }

 private:
  std::unique_ptr<qorv_presentation::PresentationStore> store_;
  std::shared_ptr<const vevo_daza_dove::PreparedShip> ship_;
  std::optional<PreviewBounds> bounds_;
  AssetLaunch launch_;
  AssetOrbit orbit_;
  std::uint32_t counter_ = 0;
  // The thruster plumes of the frame being published; kept so that frames
  // after the first allocate nothing.
  std::vector<qorv_presentation::ParticleEmitter> plumes_;
};

// The staged GLB's mesh instance ("preview/asset.glb" at the origin) in the
// team's material.
std::expected<qorv_presentation::MeshInstance, std::uint32_t> preview_mesh(AssetTeam team);
// The prepared ship's own meshes (protocol 3), cannon pitch applied.
bool publish_ship_meshes(qorv_presentation::PresentationDraft& draft, const vevo_daza_dove::PreparedShip& ship,
                         const AssetLaunch& launch);

namespace instruments {
// The cockpit instrument panels of the cockpit view (protocol 3).
bool publish(qorv_presentation::PresentationDraft& draft, const vevo_daza_dove::PreparedShip& ship);
}  // namespace instruments

}  // namespace qorv_game_product::tooling::asset_preview
