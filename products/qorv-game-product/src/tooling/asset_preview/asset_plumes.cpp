// The asset preview's thruster plumes.
#include "asset_plumes.h"

#include <algorithm>
#include <cmath>

#include "qorv_game_product/tooling/asset_preview.h"
#include "qorv_game_product/world/world_meshes.h"
#include "qorv_presentation/asset_locator.h"
#include "qorv_presentation/quaternion.h"
#include "veva_varu/numeric.h"
#include "vevo_daza_dove/prepared_ship.h"

namespace qorv_game_product::tooling::asset_preview::plumes {
namespace {

namespace qp = qorv_presentation;
namespace vdd = vevo_daza_dove;

constexpr std::string_view kComputeShader = "shaders/asset_preview_plume.comp.spv";
constexpr std::string_view kVertexShader = "shaders/asset_preview_plume.vert.spv";
constexpr std::string_view kFragmentShader = "shaders/asset_preview_plume.frag.spv";

// Indexed by AssetControl.
constexpr std::array<std::string_view, 7> kActuatorWords = {"",           "forward",      "boost-forward", "reverse",
                                                            "strafe-left", "strafe-right", "lift-up"};

// An exhaust point's particle class.
struct PlumeClass {
  std::int32_t particles;
  float half_extent;
  float speed;
  float spread;
  float lifetime;    // the class's shape pair: the first value, seconds
  float spawn_rate;  // and the second
};

// The extent an actuator takes when no frame of the ship carries its id:
// the smallest one the plume radius admits.
constexpr float kDefaultExtent = 0.5f;

Vec3 vec(const vdd::ShipVector3& v) { return world::ship_destruction::ship_vector(v.x, v.y, v.z); }

// The extent of the ship frame named `id`: the anchor's clearance radius.
// None when the frame's extent is not finite and positive.
std::optional<float> frame_extent(const vdd::PreparedShip& ship, std::string_view id) {
  const auto& anchors = ship.manifest().anchors;
  const auto found = std::ranges::find(anchors, id, &vdd::ShipAnchor::id);
  if (found == anchors.end()) return kDefaultExtent;
  const double extent = found->clearance_radius;
  if (!std::isfinite(extent) || !(extent > 0.0)) return std::nullopt;
  return veva_varu::numeric::f64_to_f32(extent);
}

std::optional<PlumeClass> plume_class(const vdd::PreparedShip& ship, const vdd::ShipActuator& actuator) {
  const auto extent = frame_extent(ship, actuator.id);
  if (!extent) return std::nullopt;
  const float radius = std::clamp(*extent, 0.5f, 1.5f) * 0.064f;
  if (actuator.kind == "main-engine") {
    const float speed = actuator.id == "engine-center" ? 8.5f : 7.0f;
    return PlumeClass{28, radius, speed, 0.1f, 0.22f, 0.012f};
  }
  return PlumeClass{18, 0.025f, 4.5f, 0.08f, 0.18f, 0.016f};
}

std::optional<qp::AssetLocator> locator(std::string_view text) {
  auto made = qp::AssetLocator::try_new(text);
  if (!made) return std::nullopt;
  return *made;
}

}  // namespace

std::string_view actuator_word(AssetControl control) {
  return kActuatorWords[static_cast<std::size_t>(control) % kActuatorWords.size()];
}

bool answers(const vdd::ShipActuator& actuator, std::string_view word) {
  return !word.empty() && std::ranges::find(actuator.control_channels, word) != actuator.control_channels.end();
}

std::size_t emitter_count(const vdd::ShipActuator& actuator) {
  return actuator.fx_frames.empty() ? 1 : actuator.fx_frames.size();
}

std::expected<void, std::uint32_t> build(const vdd::PreparedShip& ship, AssetControl control,
                                         std::vector<qp::ParticleEmitter>& out) {
  out.clear();
  out.reserve(kMaxPlumes);
  const std::string_view word = actuator_word(control);
  if (word.empty()) return {};
  const auto compute = locator(kComputeShader);
  const auto vertex = locator(kVertexShader);
  const auto fragment = locator(kFragmentShader);
  if (!compute || !vertex || !fragment) return std::unexpected(kAssetPreviewError);

  bool any = false;
  for (const vdd::ShipActuator& actuator : ship.manifest().actuators) {
    if (!answers(actuator, word)) continue;
    any = true;
    const auto look = plume_class(ship, actuator);
    if (!look) return std::unexpected(kAssetPreviewError);
    // The plume leaves the nozzle against the thrust.
    const Vec3 force = vec(actuator.force_direction);
    const Vec3 exhaust{-force[0], -force[1], -force[2]};
    const std::size_t points = emitter_count(actuator);
    for (std::size_t p = 0; p < points; ++p) {
      const vdd::ShipFrame& frame = actuator.fx_frames.empty() ? actuator.frame : actuator.fx_frames[p];
      if (out.size() == kMaxPlumes) return std::unexpected(kAssetPreviewError);
      const auto rotation = qp::Quaternion::from_forward_up(exhaust, vec(frame.up));
      if (!rotation) return std::unexpected(kAssetPreviewError);
      qp::ParticleEmitter& emitter = out.emplace_back();
      emitter.config.compute_shader = *compute;
      emitter.config.vertex_shader = *vertex;
      emitter.config.fragment_shader = *fragment;
      emitter.config.count_limit = look->particles;
      emitter.config.count = 1;
      emitter.config.lifetime = look->lifetime;
      emitter.config.spawn_rate = look->spawn_rate;
      const float h = look->half_extent;
      emitter.config.spawn_min = {-h, -h, -h};
      emitter.config.spawn_max = {h, h, h};
      for (std::size_t axis = 0; axis < 3; ++axis) {
        const float along = look->speed * exhaust[axis];
        emitter.config.velocity_min[axis] = along - look->spread;
        emitter.config.velocity_max[axis] = along + look->spread;
      }
      emitter.id = out.size();
      emitter.rotation = *rotation;
      emitter.position = vec(frame.position);
      if (!emitter.is_valid()) return std::unexpected(kAssetPreviewError);
    }
  }
  if (!any) return std::unexpected(kAssetPreviewError);
  return {};
}

}  // namespace qorv_game_product::tooling::asset_preview::plumes
