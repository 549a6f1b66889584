/*
 * Builds the picture of an arena from its prepared data, the strategic state and the frame's
 * inputs. activate sizes the per-arena display values, compiles lights and sky, and publishes a
 * first frame. After that each publish advances the display values, begins a draft, fills it
 * through publish_scene and passes it to publish_staged_resources, which publishes directly or
 * through the model residency. Values that move over time, such as module visibility, construction
 * progress and hangar exposure, live in members between frames. activate keeps the candidate's
 * address, so the candidate must stay alive until it is replaced or reset.
 */
#include "qorv_game_product/arena_presentation/arena_presentation.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "qorv_celestial/compiler.h"
#include "qorv_game_presentation/celestial.h"
#include "qorv_game_product/arena/arena_owner.h"
#include "qorv_game_product/arena/module_meshes.h"
#include "qorv_game_product/arena_presentation/dynamic_world.h"
#include "qorv_game_product/arena_presentation/interface_layer.h"
#include "qorv_game_product/arena_presentation/strategic_scene.h"
#include "qorv_game_product/arena_presentation/tower_lights.h"
#include "qorv_game_product/frontend/systems_archive.h"
#include "qorv_game_product/model_residency/game_model_residency.h"
#include "qorv_protocol/strategic_state.h"
#include "veva_varu/numeric.h"

namespace qorv_game_product::arena_presentation {

namespace {

namespace numeric = veva_varu::numeric;
namespace lighting = qorv_game_presentation::arena_lighting;
using qorv_arena_data::ArenaSocketKind;
using qorv_presentation::AssetLocator;
using qorv_presentation::MeshInstance;
using qorv_presentation::PresentationDraft;
using qorv_presentation::SceneLight;
using qorv_presentation::Vec3;
using Result = std::expected<void, std::uint32_t>;

// Marks a display value without history. The finite checks in update_display_values fail on it, so
// the next update takes the target at once instead of moving towards it.
constexpr float kQuietNan = std::bit_cast<float>(0x7FC00000u);
// Module visibility, in tiles from the focus: a visible module stays within
// 40, a hidden one appears within 38.
constexpr float kKeepVisibleTiles = 40.0f;
// The gap stops flicker at the border: at 39 tiles a visible module stays visible and a hidden one
// stays hidden.
constexpr float kBecomeVisibleTiles = 38.0f;

// Eases a value from 0 to 1 with flat ends: 0.25 gives 0.15625 and 0.5 stays 0.5. The caller must
// keep t within 0 and 1.
float smoothstep(float t) { return t * t * (3.0f - 2.0f * t); }

// Null stands for no state, whether there is no strategic state at all or the socket list is
// shorter than the index.
const qorv_protocol::StrategicSocketState* lane(const qorv_protocol::StrategicState* strategic, std::uint64_t index) {
  if (strategic == nullptr || index >= strategic->sockets().size()) return nullptr;
  return &strategic->sockets()[index];
}

// The hangar overlay's team colour.
std::array<float, 4> overlay_colour(const qorv_protocol::StrategicSocketState* socket) {
  const auto owner = socket == nullptr ? 0 : static_cast<std::uint8_t>(socket->owner);
  if (owner == 0) return {0.04f, 0.72f, 0.96f, 1.0f};
  if (owner == 1) return socket->powered ? std::array{0.06f, 1.0f, 0.24f, 1.0f} : std::array{0.035f, 0.31f, 0.12f, 1.0f};
  return socket->powered ? std::array{1.0f, 0.04f, 0.08f, 1.0f} : std::array{0.34f, 0.035f, 0.055f, 1.0f};
}

// The habitat values in the mesh's first further block: the two team
// colours packed, the two shares, the phase and the base level.
qorv_presentation::EffectBlock2 habitat_block(const qorv_game_presentation::hab_lighting::HabLightingMaterial& m) {
  // Three levels below 256 fit in 24 bits, which a float holds exactly. Levels 1, 2 and 3 pack to
  // 65536 + 512 + 3 = 66051.
  const auto packed = [&](std::size_t first) {
    return numeric::u32_to_f32((std::uint32_t{m.levels[first]} << 16) | (std::uint32_t{m.levels[first + 1]} << 8) |
                               m.levels[first + 2]);
  };
  return {{packed(0), packed(3), m.team_one_share, m.team_two_share, numeric::u32_to_f32(m.phase), m.base}};
}

bool title(const ArenaFrameInputs& inputs) { return inputs.frontend && inputs.frontend->title_screen; }
bool archive(const ArenaFrameInputs& inputs) { return inputs.frontend && inputs.frontend->archive_screen; }

// The archive's team spawn hangar subject, whose model placements are the
// items it stages.
constexpr std::size_t kHangarSubject = 10;

// `v` in a module's own axes: its quarter turns about y (module_transform
// turns by -90 degrees each) undone exactly, then its scale divided out.
Vec3 module_axes(Vec3 v, const std::uint32_t quarter_turns, const Vec3& scale) {
  // Each step is a swap and a sign change, so no rounding creeps in: (1, 0, 0) becomes (0, 0, -1).
  // The mask drops full turns. No scale component may be zero in the division that follows.
  for (std::uint32_t turn = 0; turn < (quarter_turns & 3u); ++turn) v = {v[2], v[1], -v[0]};
  return {v[0] / scale[0], v[1] / scale[1], v[2] / scale[2]};
}

// The archive's hangar subject lights each item it stages with the
// practical lights of every arena module drawn from the item's model,
// carried into the item's frame, at their authored colour and intensity.
// No hangar slot is chosen there, so no key light is added.
Result publish_staged_item_lights(PresentationDraft& draft, const qorv_arena_data::PreparedArenaData& data,
                                  std::span<const lighting::ArenaPracticalLight> lights, const std::size_t subject) {
  if (subject != kHangarSubject) return {};
  for (const auto& item : frontend::archive::subject(kHangarSubject).models) {
    for (const auto& module : data.modules) {
      if (module.model != item.asset) continue;
      const auto transform = module_scene::module_transform(module, data.tile_size);
      const auto& t = transform.translation;
      for (const auto& source : lights) {
        if (source.source != lighting::PracticalLightSource::Module || source.module_index != module.index) continue;
        SceneLight light = lighting::scene_light(source);
        const Vec3 offset{source.position[0] - t[0], source.position[1] - t[1], source.position[2] - t[2]};
        const Vec3 local = module_axes(offset, module.rotation_quarter_turns, transform.scale);
        for (std::size_t axis = 0; axis < 3; ++axis) {
          // The offset is scaled with the item and then moved to its place: local x 2 with item
          // scale 0.5 and position 10 gives 11.
          light.position[axis] = local[axis] * item.scale[axis] + item.position[axis];
        }
        light.direction = module_axes(source.direction, module.rotation_quarter_turns, transform.scale);
        // Range is a single number, so the item's x scale stands for all three axes.
        light.range = source.range * item.scale[0];
        if (!draft.push_light(light)) return std::unexpected(kLightError);
      }
    }
  }
  return {};
}

}  // namespace

// Tints a socket's light by its owner and scales it by structure, health and power. The factor
// multiplies the intensity already set, so a dimming applied earlier is kept. Owner 0 leaves the
// authored colour.
void apply_socket_state(SceneLight& light, const lighting::ArenaPracticalLight& source,
                        const qorv_protocol::StrategicSocketState& socket, std::uint64_t tick) {
  const auto owner = static_cast<std::uint8_t>(socket.owner);
  if (owner == 1) {
    light.colour = {0.045f, 1.0f, 0.22f};
  } else if (owner != 0) {
    light.colour = {1.0f, 0.035f, 0.065f};
  }
  float factor = 1.0f;
  const std::uint8_t kind = static_cast<std::uint8_t>(source.socket_kind);
  // An empty or destroyed socket gets the same dim level whether it is powered or not.
  if (socket.structure == 0 || socket.health == 0) {
    factor = 0.28f;
  } else if (kind == 3) {
    // This kind follows power alone; its health has no effect as long as something stands there.
    factor = socket.powered ? 1.15f : 0.42f;
  } else {
    // A power core (structure 2) is measured against its own hull, also on
    // the utility sockets the power grid builds it on.
    const std::int64_t maximum = kind == 1 || socket.structure == 2 ? strategic_scene::kPowerCoreFullHealth
                                                                    : strategic_scene::kRelayFullHealth;
    const std::int64_t health = socket.health;
    // Health below the maximum dims the light only once construction is complete, so a structure
    // still being built does not look damaged.
    float base = socket.construction_permille >= 1000 && health < maximum ? 0.92f : 1.0f;
    // Critical means 35 percent of full health or less. Comparing 64-bit products avoids a
    // fraction: with a maximum of 1000, health 350 is critical and 351 is not.
    if (health * 1000 <= maximum * 350) {
      // The light flickers in step with its socket's critical structure.
      base = strategic_scene::critical_intensity(source.owner_index, tick);
      const Vec3 c = light.colour;
      // Mixes 58 percent of the current colour with 42 percent of the orange (1, 0.16, 0.025). An
      // owner 1 light with red 0.045 ends at about 0.446.
      light.colour = {0.42f + 0.58f * c[0], 0.0672f + 0.58f * c[1], 0.0105f + 0.58f * c[2]};
      // The offsets keep a floor under the flicker: a base of 1 gives 0.87 powered and 0.58
      // unpowered, and a base of 0 still gives 0.35 and 0.22.
      factor = socket.powered ? base * 0.52f + 0.35f : base * 0.36f + 0.22f;
    } else {
      // A damaged but powered structure comes to 0.92 * 1.15 = 1.058, an intact unpowered one to
      // 0.42.
      factor = base * (socket.powered ? 1.15f : 0.42f);
    }
  }
  light.intensity *= factor;
}

// The scale changes only the intensity. publish_lights gives the sun and the ambient light the
// same scale, so they fade together.
SceneLight sun_light(const float scale) {
  SceneLight light;
  light.id = kSunId;
  light.kind = 2;
  light.colour = {0.72f, 0.84f, 1.0f};
  light.direction = {std::bit_cast<float>(0x3E8F8670u), std::bit_cast<float>(0xBF54B98Bu),
                     std::bit_cast<float>(0xBEF60B09u)};
  light.intensity = 0.72f * scale;
  return light;
}

SceneLight ambient_light(const float scale) {
  SceneLight light;
  light.id = kAmbientId;
  light.kind = 3;
  light.colour = {0.028f, 0.043f, 0.064f};
  light.intensity = 0.52f * scale;
  return light;
}

ArenaPresentation::ArenaPresentation()
    : store_(qorv_presentation::PresentationStore::new_with_world_ui(
          {kMeshCapacity, kPaintCapacity, kTextCapacity, kImageCapacity}, kEmitterCapacity)) {}

ArenaPresentation::~ArenaPresentation() = default;

// An invalid camera is refused before anything changes. In live play the focus follows the eye and
// is cleared with the camera; the other modes keep the focus they were given.
bool ArenaPresentation::set_camera(const std::optional<qorv_presentation::Camera>& camera) {
  if (camera && !camera->is_valid()) return false;
  camera_ = camera;
  if (config_.mode == PresentationMode::LiveArena) {
    config_.focus = camera ? std::optional<Vec3>(camera->eye) : std::nullopt;
  }
  return true;
}

// Gives the old arena's sector handles back to the residency. activate passes false so that a
// failure stops it, while reset passes true because it has no way to report one.
Result ArenaPresentation::release_sector_handles(const bool stop_silently) {
  if (!model_residency) return {};
  auto released = model_residency->sectors().withdraw(model_residency->session());
  if (!released && !stop_silently) return std::unexpected(kStagedError);
  return {};
}

Result ArenaPresentation::activate(const arena_owner::GameArenaCandidate& arena) {
  // A new arena logs each cockpit failure again.
  cockpit.forget_failures();
  staged_ready = false;
  whole_arena_view = false;
  whole_arena_ready = false;
  const auto& data = arena.prepared.data;
  // Prepared into a local first, so a failure here leaves active_ and the old lighting in place.
  auto hab = qorv_game_presentation::hab_lighting::HabLightingScene::prepare(data);
  if (!hab) return std::unexpected(kStoreError);
  if (model_residency) {
    // The old arena's handles must go back before the residency is switched to the new arena.
    if (auto r = release_sector_handles(false); !r) return r;
    // 255 stands for no model set error; otherwise the residency receives the error's own code.
    std::uint8_t reason = 255;
    if (!arena.model_set) reason = static_cast<std::uint8_t>(arena.model_set.error());
    model_residency->activate_arena(arena.sector_residency, reason, data.tile_size);
  }
  active_ = &arena;
  hab_lighting_ = std::move(*hab);
  const float tile = numeric::u32_to_f32(data.tile_size);
  // The longer side of the arena in world units, at least 1. A grid of 100 by 60 cells with tile
  // size 4 gives 400, and so a sky radius of 800 unless the minimum is larger.
  const float extent = std::max({numeric::u32_to_f32(data.grid_width) * tile,
                                 numeric::u32_to_f32(data.grid_height) * tile, 1.0f});
  sky_radius_ = std::max(2.0f * extent, kMinimumSkyRadius);
  celestial_ = qorv_celestial::compile_map_seed(data.artifact.presentation_seed);
  // Outside the editor modules start hidden, so in live play the first update applies the nearer
  // appearing limit to all of them.
  module_visible_.assign(data.modules.size(), config_.mode == PresentationMode::Editor ? 1 : 0);
  baked_terrain_.clear();
  terrain_meshes_.clear();
  // Without a residency the terrain geometry is built here and kept. With one, only the mesh
  // references are kept, so just one of the two lists is filled.
  if (!model_residency) {
    auto terrain = module_scene::terrain_instances(data);
    if (!terrain) return std::unexpected(terrain.error());
    baked_terrain_ = std::move(*terrain);
  } else if (arena.sector_residency) {
    // Terrain comes from the residency: each mesh is bound to its resident
    // product when the frame is mapped.
    for (const auto& source : arena.sector_residency->terrain_sources) {
      terrain_meshes_.push_back(source.mesh);
      terrain_meshes_.back().progressive = 1;
    }
  } else if (!data.terrain_products.empty()) {
    // A residency without sector data has no source for the terrain. An arena without terrain
    // products passes.
    return std::unexpected(kTerrainError);
  }
  route_values_.assign(module_scene::route_item_count(arena.route_plan), module_scene::RouteValue{});
  // Progress is indexed by socket and exposure by hangar lane. NaN makes the first frame show the
  // true values without an animation.
  socket_progress_.assign(data.sockets.size(), kQuietNan);
  hangar_exposure_.assign(data.hangars.size(), kQuietNan);
  practical_lights_ = lighting::compile_arena_practical_lights(data);
  strategic_revision_.reset();
  ArenaFrameInputs first;
  first.interface_mode = 2;
  // Publishing at once, without strategic state or elapsed time, makes activation fail if the
  // arena's first frame cannot be built.
  return publish(arena, nullptr, first, 0.0f);
}

// Returns to the state without an arena and forgets its display values, so that nothing carries
// over into the next activation.
void ArenaPresentation::reset() {
  staged_ready = false;
  whole_arena_view = false;
  whole_arena_ready = false;
  if (model_residency) {
    (void)release_sector_handles(true);
    model_residency->activate_arena(nullptr, 255, 1);
  }
  active_ = nullptr;
  strategic_revision_.reset();
  observation_ = {};
  config_ = {};
  camera_.reset();
  celestial_.reset();
  hab_lighting_.reset();
  module_visible_.clear();
  baked_terrain_.clear();
  terrain_meshes_.clear();
  route_values_.clear();
  socket_progress_.clear();
  hangar_exposure_.clear();
  practical_lights_ = {};
  cockpit.reset_refresh();
  cockpit.forget_failures();
  sky_radius_ = kMinimumSkyRadius;
  // An empty one-pixel frame replaces the last picture, which would otherwise keep showing the old
  // arena.
  auto draft = store_.begin(1, 1, 1.0f);
  if (draft) draft->publish();
}

// Draws the loading screen with interface text alone, so it needs neither an arena nor a camera.
Result ArenaPresentation::publish_startup_loading() {
  auto draft = store_.begin(kLoadingWidth, kLoadingHeight, 1.0f);
  if (!draft) return std::unexpected(kStoreError);
  auto style = qorv_presentation::UiTextStyle::with_family("ui");
  if (!style) return std::unexpected(kStoreError);
  style->font_size = 24.0f;
  style->line_height = 32.0f;
  style->weight = 400;
  style->letter_spacing = 0.2f;
  style->max_lines = 1;
  style->alignment = 1;
  const qorv_presentation::PixelRect clip{0, 0, static_cast<std::int32_t>(kLoadingWidth),
                                          static_cast<std::int32_t>(kLoadingHeight)};
  // The two boxes start at 320 and 365 and are 40 high, which leaves a gap of 5 between the lines.
  const qorv_presentation::UiPaintGeometry title{{240, 320, 800, 40}, clip, 1, 0x55d9d0ffu, 1.0f};
  const qorv_presentation::UiPaintGeometry hint{{240, 365, 800, 40}, clip, 2, 0x86a0a6ffu, 1.0f};
  if (!draft->ui().push_ui_text(title, "PREPARING ARENA", *style)) return std::unexpected(kStoreError);
  if (!draft->ui().push_ui_text(hint, "ESC TO QUIT", *style)) return std::unexpected(kStoreError);
  draft->publish();
  return {};
}

// Advances the values that move over time. publish calls it before the draft begins, so that
// everything drawn in the frame reads the same finished values.
void ArenaPresentation::update_display_values(const arena_owner::GameArenaCandidate& arena,
                                              const qorv_protocol::StrategicState* strategic,
                                              const ArenaFrameInputs& inputs, const float delta) {
  const auto& data = arena.prepared.data;
  // Module visibility around the focus, with hysteresis.
  if (title(inputs) || inputs.whole_arena_framed || whole_arena_view || config_.mode != PresentationMode::LiveArena) {
    // Filling the array also sets the state the hysteresis starts from: back in live play, a
    // module at 39 tiles is still visible.
    std::fill(module_visible_.begin(), module_visible_.end(), 1);
  } else if (config_.focus && data.tile_size != 0) {
    const float tile = numeric::u32_to_f32(data.tile_size);
    const float fx = (*config_.focus)[0] / tile;
    const float fz = (*config_.focus)[2] / tile;
    for (const auto& module : data.modules) {
      if (module.index >= module_visible_.size()) continue;
      // An odd number of quarter turns swaps the footprint's sides: a module of 4 by 2 cells
      // turned once spans 2 along x and 4 along z.
      const bool odd = (module.rotation_quarter_turns & 1u) != 0;
      const float hx = numeric::u32_to_f32(odd ? module.footprint_height_cells : module.footprint_width_cells) / 2.0f;
      const float hz = numeric::u32_to_f32(odd ? module.footprint_width_cells : module.footprint_height_cells) / 2.0f;
      const float cx = numeric::i128_to_f32(module.world_x) / tile + hx;
      const float cz = numeric::i128_to_f32(module.world_z) / tile + hz;
      // Measures to the nearest edge of the footprint, and 0 inside it. With centre 10, half width
      // 2 and focus 5 the gap is 3 tiles, so large modules do not vanish while their edge is near.
      const float distance =
          std::hypot(std::max(std::fabs(fx - cx) - hx, 0.0f), std::max(std::fabs(fz - cz) - hz, 0.0f));
      std::uint8_t& visible = module_visible_[module.index];
      visible = distance < (visible != 0 ? kKeepVisibleTiles : kBecomeVisibleTiles) ? 1 : 0;
    }
  }

  // Construction progress climbs at 750 permille per second; a socket that
  // jumps to 840 or more starts from 840; a fall shows at once.
  const float step = 750.0f * std::min(std::max(delta, 0.0f), 0.1f);
  // The capped delta limits a step to 75 permille, so a long stall does not finish a building in
  // one frame. A negative delta counts as 0.
  for (const auto& socket : data.sockets) {
    if (socket.kind == ArenaSocketKind::HangarRoot || socket.index >= socket_progress_.size()) continue;
    float& current = socket_progress_[socket.index];
    float target = 0.0f;
    if (strategic != nullptr) {
      const auto* state = lane(strategic, socket.index);
      if (state != nullptr && state->structure != 0) target = numeric::u32_to_f32(state->construction_permille);
    }
    // Written as a negation so that reaching or falling below the current value jumps straight to
    // the target, as does missing state or history.
    if (strategic == nullptr || !std::isfinite(current) || !(current < target)) {
      current = target;
    } else {
      // With a step of 75, progress 300 towards 500 becomes 375. Towards 900 it becomes 840 at
      // once and then climbs by steps, and the outer minimum stops it at the target.
      current = std::min(target, std::max(current + step, target >= 840.0f ? 840.0f : 0.0f));
    }
  }

  // Hangar exposure moves toward its defence target by at most a full swing
  // per 0.75 s.
  const float weight = std::isfinite(delta) ? std::min(std::max(delta, 0.0f), 0.75f) / 0.75f : 1.0f;
  // weight is the largest change allowed this frame: 0.15 s gives 0.2, and 0.75 s or more allows
  // the full swing. A delta that is not finite also allows it.
  for (const auto& hangar : data.hangars) {
    const std::uint32_t lane_index = module_scene::hangar_lane(hangar.team_slot, hangar.index);
    if (lane_index >= hangar_exposure_.size()) continue;
    // Indexed by defence level 0, 1 and 2; the minimum below treats higher levels as 2 and keeps
    // the index in range.
    static constexpr std::array<float, 3> kTargets{0.0f, 0.45f, 1.0f};
    const float target =
        kTargets[std::min<std::uint8_t>(module_scene::hangar_defence(data, lane_index, hangar.root_socket_index, strategic), 2)];
    float& current = hangar_exposure_[lane_index];
    if (!std::isfinite(current)) {
      current = target;
    } else {
      // From 0 towards 1 with weight 0.2 the exposure becomes 0.2. Once the target is closer than
      // the weight it is reached exactly, without overshoot.
      const float from = std::clamp(current, 0.0f, 1.0f);
      current = from + std::clamp(target - from, -weight, weight);
    }
  }
}

// Builds one frame. The display values advance before the draft begins, and an error while filling
// it returns before the draft reaches publish_staged_resources.
Result ArenaPresentation::publish(const arena_owner::GameArenaCandidate& arena,
                                  const qorv_protocol::StrategicState* strategic, const ArenaFrameInputs& inputs,
                                  const float delta) {
  // Returns before the strategic tick and the display values are touched, so they stay as the last
  // ordinary frame left them.
  if (inputs.title_preview && stress_) return publish_stress(inputs);
  // A strategic state that went away or back in time starts the display over.
  if (strategic_revision_ && (strategic == nullptr || strategic->tick() < *strategic_revision_)) {
    // A tick that falls from 500 to 20, for example, belongs to another course of play, so
    // animating from the old values would be wrong. NaN makes the update below jump to the new
    // ones.
    std::fill(socket_progress_.begin(), socket_progress_.end(), kQuietNan);
    std::fill(hangar_exposure_.begin(), hangar_exposure_.end(), kQuietNan);
    std::fill(route_values_.begin(), route_values_.end(), module_scene::RouteValue{});
  }
  // Stored only after the comparison above, which needs the tick of the previous frame.
  strategic_revision_ = strategic ? std::optional<std::uint64_t>(strategic->tick()) : std::nullopt;
  if (hab_lighting_) hab_lighting_->update(arena.prepared.data.sockets, strategic, title(inputs), delta);
  update_display_values(arena, strategic, inputs, delta);

  float blend = 1.0f;
  if (inputs.frontend) blend = smoothstep(std::clamp(inputs.frontend->fade, 0.0f, 1.0f));
  // std::clamp lets NaN through and smoothstep passes it on, so it is caught here and the blend
  // becomes 0.
  if (std::isnan(blend)) blend = 0.0f;
  const auto [width, height] = interface_layer::canvas(inputs);
  auto draft = store_.begin(width, height, blend);
  if (!draft) return std::unexpected(kStoreError);
  if (auto r = publish_scene(*draft, arena, strategic, inputs, delta); !r) return r;
  if (auto r = publish_staged_resources(*draft, inputs, delta, camera_, true); !r) return r;
  // Reached only after the frame was handed on without an error.
  observe_power_grid_ai(strategic);
  return {};
}

// Sun and ambient light come first in every case. The archive then adds only the lights of its
// staged items; other screens get all practical lights of the arena, changed by the state of their
// sockets.
Result ArenaPresentation::publish_lights(PresentationDraft& draft, const arena_owner::GameArenaCandidate& arena,
                                         const qorv_protocol::StrategicState* strategic,
                                         const ArenaFrameInputs& inputs) {
  float scale = 1.0f;
  // A title screen that gives no light level is shown at full light.
  if (title(inputs)) scale = std::clamp(inputs.frontend->title_light.value_or(1.0f), 0.0f, 1.0f);
  if (std::isnan(scale)) scale = 0.0f;
  if (!draft.push_light(sun_light(scale)) || !draft.push_light(ambient_light(scale))) return std::unexpected(kLightError);
  if (archive(inputs)) {
    return publish_staged_item_lights(draft, arena.prepared.data, practical_lights_.lights,
                                      inputs.frontend->archive_subject);
  }
  const std::uint64_t tick = strategic ? strategic->tick() : 0;
  for (const auto& source : practical_lights_.lights) {
    SceneLight light = lighting::scene_light(source);
    light.intensity *= scale;
    if (source.source == lighting::PracticalLightSource::Socket) {
      // For a socket light the owner index is the socket's index. Without state the light keeps
      // its authored colour and the scaled intensity.
      if (const auto* state = lane(strategic, source.owner_index)) apply_socket_state(light, source, *state, tick);
    }
    if (!draft.push_light(light)) return std::unexpected(kLightError);
  }
  return {};
}

// Pushes each module as one mesh, and outside the editor a hangar's module as two. Modules that
// should not be seen are still pushed, with visible set to 0.
Result ArenaPresentation::publish_modules(PresentationDraft& draft, const arena_owner::GameArenaCandidate& arena,
                                          const qorv_protocol::StrategicState* strategic,
                                          const ArenaFrameInputs& inputs) {
  const auto& data = arena.prepared.data;
  const bool editor = config_.mode == PresentationMode::Editor;
  const bool hidden = config_.hide_world_dressing != 0 || archive(inputs);
  // Title and whole arena views get no reduced meshes. In other views they are given only when the
  // module has both of them.
  const bool pairs = !title(inputs) && !whole_arena_view;
  const auto fallback = AssetLocator::try_new(kFallbackBlock);
  if (!fallback) return std::unexpected(kModuleError);
  for (const auto& module : data.modules) {
    const auto locator = AssetLocator::try_new(module_scene::module_variant(module));
    const auto lods = arena_presentation::module_meshes::module_lods(module.model);
    if (!locator || !lods) return std::unexpected(kModuleError);
    const auto transform = module_scene::module_transform(module, data.tile_size);

    MeshInstance mesh;
    mesh.id = kModuleIdBase + module.index;
    mesh.locator = *locator;
    mesh.rotation = transform.rotation;
    mesh.position = transform.translation;
    mesh.scale = transform.scale;
    // Only the editor marks the selected module.
    mesh.material = module_scene::module_material(module, editor && config_.selection == module.index);
    if (!editor && hab_lighting_) {
      if (const auto habitat = hab_lighting_->material(module.index)) mesh.material.effect_block_2 = habitat_block(*habitat);
    }
    mesh.resources.fallback = *fallback;
    // The fallback block is stretched to the footprint in cells, and a negative x scale mirrors it
    // for a reflected module.
    const float width = numeric::u32_to_f32(module.footprint_width_cells);
    mesh.resources.fallback_scale = Vec3{module.reflected ? -width : width, 1.0f,
                                         numeric::u32_to_f32(module.footprint_height_cells)};
    if (pairs && (*lods)[0] && (*lods)[1]) {
      mesh.resources.reduced = (*lods)[0];
      mesh.resources.coarse = (*lods)[1];
    }
    // All bits set means every part of the model is drawn; a hangar narrows this below.
    mesh.resources.render_component_mask = ~0ull;
    mesh.opacity = 1.0f;
    const bool shown = module.index < module_visible_.size() && module_visible_[module.index] != 0;
    mesh.visible = (hidden || !shown) ? 0 : (inputs.solo_module && *inputs.solo_module != module.index ? 0 : 1);

    const qorv_arena_data::ArenaHangar* hangar = nullptr;
    if (!editor) {
      // The first hangar that names this module is used. The editor skips the search and so draws
      // a hangar as one whole mesh.
      for (const auto& h : data.hangars) {
        if (h.module_index == module.index) {
          hangar = &h;
          break;
        }
      }
    }
    if (hangar != nullptr) mesh.resources.render_component_mask = kHangarPartMask;
    if (!draft.push_mesh(mesh)) return std::unexpected(kModuleError);
    if (hangar != nullptr) {
      // The second mesh copies the first, so both halves share one transform and visibility. It
      // draws only the overlay parts in the team colour, under an id of its own taken from the
      // hangar's lane.
      mesh.id = kHangarOverlayIdBase + module_scene::hangar_lane(hangar->team_slot, hangar->index);
      mesh.resources.render_component_mask = kHangarOverlayMask;
      mesh.material.debug_colour = overlay_colour(lane(strategic, hangar->root_socket_index));
      if (!draft.push_mesh(mesh)) return std::unexpected(kModuleError);
    }
  }
  return {};
}

// Fills the draft from lights to interface and stops at the first part that fails. The caller
// still has to publish the draft.
Result ArenaPresentation::publish_scene(PresentationDraft& draft, const arena_owner::GameArenaCandidate& arena,
                                        const qorv_protocol::StrategicState* strategic, const ArenaFrameInputs& inputs,
                                        const float delta) {
  if (camera_) {
    if (!camera_->is_valid() || !draft.set_camera(*camera_)) return std::unexpected(kCameraError);
  }
  if (auto r = publish_lights(draft, arena, strategic, inputs); !r) return r;

  const bool hidden = config_.hide_world_dressing != 0 || archive(inputs);
  // Each mesh is copied, so hiding it for this frame leaves the stored one unchanged.
  for (MeshInstance mesh : terrain_meshes_) {
    mesh.visible = hidden ? 0 : 1;
    if (!draft.push_mesh(mesh)) return std::unexpected(kTerrainError);
  }
  for (const auto& terrain : baked_terrain_) {
    if (!draft.push_baked_terrain({terrain.geometry, terrain.id, static_cast<std::uint8_t>(hidden ? 0 : 1)})) {
      return std::unexpected(kTerrainError);
    }
  }
  if (celestial_ && !inputs.hide_sky && config_.hide_world_dressing == 0) {
    // Centring the sky on the eye keeps it at the same distance as the camera moves. Without a
    // camera it sits at the origin.
    const Vec3 centre = camera_ ? camera_->eye : Vec3{0.0f, 0.0f, 0.0f};
    auto sky = qorv_game_presentation::celestial::celestial_mesh(kSkyId, *celestial_, centre, 15, 0, sky_radius_);
    if (!sky || !draft.push_mesh(*sky)) return std::unexpected(kTerrainError);
  }
  if (auto r = publish_modules(draft, arena, strategic, inputs); !r) return r;

  const bool editor = config_.mode == PresentationMode::Editor;
  // The editor shows the arena without routes, strategic structures, dynamic objects or cockpit.
  if (!editor) {
    const module_scene::RouteContext context{strategic, delta, inputs.viewer_team, hidden, config_.animate_routes != 0};
    if (!module_scene::publish_routes(draft, arena.prepared.data, arena.route_plan, route_values_, context)) {
      return std::unexpected(kRouteError);
    }
    // The configured focus wins over the camera's eye, and with neither the scene receives no
    // focus.
    strategic_scene::StrategicSceneInput scene{
        .focus = config_.focus ? config_.focus
                               : (camera_ ? std::optional<Vec3>(camera_->eye) : std::optional<Vec3>()),
        .marked_socket = inputs.marked_socket,
        .socket_progress = socket_progress_,
        .hangar_exposure = hangar_exposure_,
        .strategic = strategic,
        .deployable_table = inputs.deployable_table,
        .detached_parts = inputs.detached_parts,
        .hangar_override = inputs.hangar_override,
        .muted = hidden,
        .structures_hidden = config_.fixture_flag != 0,
    };
    if (auto r = strategic_scene::publish_strategic_scene(draft, arena.prepared.data, scene); !r) return r;
    const bool overlays_suppressed = config_.fixture_flag != 0 || config_.hide_world_dressing != 0;
    if (auto r = dynamic_world::publish_dynamic_world_and_operator(draft, arena.prepared, strategic, inputs,
                                                                   archive(inputs), overlays_suppressed);
        !r) {
      return r;
    }
  }
  const bool cockpit_allowed = !editor && !archive(inputs);
  return interface_layer::publish(draft, inputs, arena.prepared, cockpit, cockpit_allowed, delta);
}

// Hands the finished draft on. Without a residency it is published here, in the whole arena view
// without its scene; otherwise the residency receives it together with the data it needs for
// staging.
Result ArenaPresentation::publish_staged_resources(PresentationDraft& draft, const ArenaFrameInputs& inputs,
                                                   const float delta,
                                                   const std::optional<qorv_presentation::Camera>& camera,
                                                   const bool prefetch) {
  if (!model_residency) {
    if (whole_arena_view) {
      draft.publish_ui_without_scene();
    } else {
      draft.publish();
    }
    return {};
  }
  model_residency::StagedFrame frame;
  frame.camera = camera;
  frame.surface_height = surface_height;
  frame.ship = inputs.product_view;
  frame.title_preview = inputs.title_preview;
  frame.delta = delta;
  // The draft will be numbered one above the published frame.
  const std::uint64_t published = store_.frame().generation;
  // With frame 7 published the draft will be 8 and the frame number passed on is 9. Both additions
  // stop at the largest value instead of wrapping to 0.
  const std::uint64_t draft_number = published == UINT64_MAX ? published : published + 1;
  frame.frame_number = draft_number == UINT64_MAX ? draft_number : draft_number + 1;
  frame.whole_arena_view = whole_arena_view;
  // Prefetching needs a position in live play, so other modes and a missing focus leave it unset.
  if (prefetch && config_.mode == PresentationMode::LiveArena && config_.focus) {
    frame.prefetch_focus = std::array<float, 3>{(*config_.focus)[0], (*config_.focus)[1], (*config_.focus)[2]};
  }
  const auto ready = model_residency->publish_for_admissions(draft, staging_, frame);
  if (!ready) return std::unexpected(kStagedError);
  // staged_ready follows the latest frame and can fall back to false. whole_arena_ready is only
  // ever set here and stays until activate or reset clears it.
  staged_ready = *ready;
  if (*ready && whole_arena_view) whole_arena_ready = true;
  return {};
}

}  // namespace qorv_game_product::arena_presentation
