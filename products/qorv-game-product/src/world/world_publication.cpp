// The world publication: the presented world written into the frame's draft
// in a fixed order (resident ordnance, ships or the lobby's retained slots
// with the materialization plumes, cockpit interior, replay ghost,
// projectiles, the ordnance check, transient effects, tower collapses).
// Every ship always yields the same identities; what must not show is pushed
// invisible so that the renderer keeps its per-identity state.
#include <algorithm>
#include <array>
#include <bitset>
#include <cmath>
#include <optional>
#include <string_view>
#include <variant>

#include "publication_stages.h"
#include "qorv_game_product/world/effect_builders.h"
#include "qorv_game_product/world/world_meshes.h"
#include "qorv_game_product/world/world_presentation.h"
#include "qorv_presentation/presentation_store.h"
#include "veva_varu/numeric.h"
#include "vevo_daza_dove/prepared_ship.h"

namespace qorv_game_product {

namespace world::publication {

// Phase 0 is the wait before the cinematic, 1 its run and 2 its end; the second value is the time
// within it in seconds. Without a deployment camera the phase is 2, so ships are not hidden.
DeploymentPhase deployment_phase(const DeploymentView& view) {
  if (!view.camera) return DeploymentPhase{2, 0.0f};
  // std::min would not reliably filter a NaN, so it is replaced by the full 8000 ms, which leads
  // to phase 0.
  const float remaining = std::isnan(view.remaining_ms) ? 8000.0f : view.remaining_ms;
  // The first 960 ms of the 8000 are the wait. With 8000 left the result is -960, phase 0. With
  // 5000 left it is 2040 ms, or 122 frames at 60 per second, phase 1 at about 2.03 s. With 2040
  // left it is 5000 ms, 300 frames, phase 2 at 5 s.
  const float elapsed = 8000.0f - std::min(remaining, 8000.0f) - 960.0f;
  if (elapsed < 0.0f) return DeploymentPhase{0, 0.0f};
  // Whole frames are counted, so the time moves in steps of 1/60 s. The cap stops it at 5 s
  // however far the countdown runs on, including below zero.
  const std::int32_t frames = std::min(veva_varu::numeric::f32_to_i32_saturating(elapsed * 60.0f / 1000.0f), 300);
  const float frame_count = static_cast<float>(frames);  // 0..300, exact
  return DeploymentPhase{static_cast<std::uint8_t>(frames < 300 ? 1 : 2), frame_count / 60.0f};
}

}  // namespace world::publication

namespace {

namespace pub = world::publication;
using qorv_presentation::AssetLocator;
using qorv_presentation::MeshInstance;
using qorv_presentation::PresentationDraft;
using qorv_presentation::Quaternion;
using qorv_presentation::SurfaceTreatment;
using ShipFrame = WorldPresentation::ShipFrame;
using qorv_presentation::Vec3;
using Failure = std::unexpected<std::uint32_t>;

// Result codes of this stage.
constexpr std::uint32_t kMissingDefaultFrame = 801;
// An "Unbuilt" code means that the record could not be made, a "Refused" code that the draft did
// not take it.
constexpr std::uint32_t kHullRefused = 802;
constexpr std::uint32_t kCannonUnbuilt = 803;
constexpr std::uint32_t kCannonRefused = 804;
constexpr std::uint32_t kThrusterUnbuilt = 805;
constexpr std::uint32_t kThrusterRefused = 806;
constexpr std::uint32_t kBeamUnbuilt = 807;
constexpr std::uint32_t kBeamRefused = 808;
constexpr std::uint32_t kChargeUnbuilt = 809;
constexpr std::uint32_t kChargeRefused = 810;
constexpr std::uint32_t kProjectileUnbuilt = 811;
constexpr std::uint32_t kMeshRefused = 812;  // projectile, cockpit interior
constexpr std::uint32_t kEffectIdentity = 813;
constexpr std::uint32_t kEffectRefused = 814;
constexpr std::uint32_t kGhostHullLocator = 819;
constexpr std::uint32_t kGhostHullRefused = 820;
constexpr std::uint32_t kGhostCannonUnbuilt = 821;
constexpr std::uint32_t kGhostCannonRefused = 822;
constexpr std::uint32_t kFlareLocator = 823;
constexpr std::uint32_t kFlareRefused = 824;
// The retained slots have their own codes, so a failure shows whether the ship path or the lobby
// path met it, although both push the same parts.
constexpr std::uint32_t kRetainedHullLocator = 825;
constexpr std::uint32_t kRetainedHullRefused = 826;
constexpr std::uint32_t kRetainedCannonUnbuilt = 827;
constexpr std::uint32_t kRetainedCannonRefused = 828;
constexpr std::uint32_t kRetainedThrusterUnbuilt = 829;
constexpr std::uint32_t kRetainedThrusterRefused = 830;
constexpr std::uint32_t kRetainedBeamUnbuilt = 831;
constexpr std::uint32_t kRetainedBeamRefused = 832;
constexpr std::uint32_t kRetainedChargeUnbuilt = 833;
constexpr std::uint32_t kRetainedChargeRefused = 834;
constexpr std::uint32_t kIdlePlumeUnbuilt = 835;
constexpr std::uint32_t kIdlePlumeRefused = 836;

constexpr std::uint32_t kRenderClassShip = 5;
constexpr std::uint32_t kRenderClassEffect = 8;
constexpr std::uint64_t kAllComponents = ~0ull;
// Ids are held to the low 52 bits because publish_transient_effect ORs the family into the same
// 64-bit identity.
constexpr std::uint64_t kLargestEffectIdentity = (1ull << 52) - 1;

// Thruster control bits, as the ship data's actuators name them.
constexpr std::uint64_t kForward = 0x1;
constexpr std::uint64_t kBoostForward = 0x2;
constexpr std::uint64_t kStrafeLeft = 0x4;
constexpr std::uint64_t kStrafeRight = 0x8;
constexpr std::uint64_t kLiftUp = 0x10;
constexpr std::uint64_t kLiftDown = 0x20;
constexpr std::uint64_t kYawLeft = 0x40;
constexpr std::uint64_t kYawRight = 0x80;
constexpr std::uint64_t kReverse = 0x100;
constexpr std::uint64_t kHover = 0x200;

// A pushed record refused by the draft becomes `code`.
template <typename T>
std::expected<void, std::uint32_t> refused_as(const T& pushed, std::uint32_t code) {
  // Only success or failure of the push is looked at; the draft's own error value is replaced by
  // the code of the calling stage.
  if (!pushed) return Failure(code);
  return {};
}

// The blank record every mesh of the world starts from: identity transform,
// every module drawn, no material channel, invisible.
MeshInstance blank_mesh() {
  MeshInstance mesh;
  mesh.resources.render_component_mask = kAllComponents;
  mesh.visible = 0;
  return mesh;
}

// The locator is made on first use and kept for the life of the process. A failed attempt is
// remembered as well, as an empty optional, and is not retried.
const std::optional<AssetLocator>& hull_locator() {
  static const std::optional<AssetLocator> locator = [] {
    auto made = AssetLocator::try_new(world::kShipHull);
    return made ? std::optional<AssetLocator>(*made) : std::nullopt;
  }();
  return locator;
}

// Kept in the same way as hull_locator. The replay flare and the transient effects share this
// model.
const std::optional<AssetLocator>& cube_locator() {
  static const std::optional<AssetLocator> locator = [] {
    auto made = AssetLocator::try_new(world::kCubeModel);
    return made ? std::optional<AssetLocator>(*made) : std::nullopt;
  }();
  return locator;
}

Quaternion rotation_of(const ShipFrame& ship) { return world::geometry::ship_rotation(ship); }
Vec3 vec(const std::array<float, 3>& a) { return Vec3{a[0], a[1], a[2]}; }


// std::clamp would hand a NaN through, since its comparisons are all false, so NaN is mapped to 0
// first. An effect with age 0 and duration 0 thus ends up with opacity 0 instead of NaN.
float clamp01(float v) { return std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f); }

// 1 until 2.4 s, down to 0.08 at 3.6 s: a cooling wreck and its cannon.
float wreck_opacity(float age) { return 1.0f - 0.92f * clamp01((age - 2.4f) / 1.2f); }

// Depends on the slot alone, so a wreck's hull and cannon get the same treatment from separate
// calls. Slot 6 gives strength 6 and parameter 6 % 4 = 2.
SurfaceTreatment wreck_treatment(std::uint8_t slot) {
  SurfaceTreatment t;
  t.strength = static_cast<float>(slot);
  t.weights = {1.0f, 0.72f, 1.0f, 0.0f};
  t.parameter = static_cast<float>(slot % 4);
  t.mode_selector = 0.0f;
  return t;
}

// The roster team of `slot` while the match status is present.
std::optional<std::uint8_t> roster_team(const world::MatchStatus& status, std::uint8_t slot) {
  // An empty result means that there is no status or no such slot, which differs from team 0.
  // publish_ship folds the two together with value_or(0), while the cockpit interior leaves both
  // untinted.
  if (!status.present) return std::nullopt;
  // Clamping keeps the loop within the roster bound if the count is too large. When a slot is
  // listed twice, the first entry decides.
  const std::size_t count = std::min<std::size_t>(status.roster_count, world::kMatchRoster);
  for (std::size_t i = 0; i < count; ++i) {
    if (status.roster[i].player_slot == slot) return status.roster[i].team;
  }
  return std::nullopt;
}

// The node of the "cannon-pitch" joint's child and its render resource.
struct CannonParts {
  const vevo_daza_dove::ShipNode* node = nullptr;
  const vevo_daza_dove::ShipRenderResource* resource = nullptr;
};
// Follows the ids from the joint to its child node to that node's render resource, and gives up at
// the first broken link. The pointers lead into the ship's manifest, so they must not outlive the
// ship.
std::optional<CannonParts> cannon_parts(const vevo_daza_dove::PreparedShip& data) {
  const auto& m = data.manifest();
  const auto joint = std::ranges::find(m.joints, std::string_view("cannon-pitch"), &vevo_daza_dove::ShipJoint::control_channel);
  if (joint == m.joints.end()) return std::nullopt;
  const auto node = std::ranges::find(m.nodes, joint->child_node_id, &vevo_daza_dove::ShipNode::id);
  if (node == m.nodes.end()) return std::nullopt;
  const auto resource =
      std::ranges::find(m.render_resources, node->render_resource_id, &vevo_daza_dove::ShipRenderResource::id);
  if (resource == m.render_resources.end()) return std::nullopt;
  return CannonParts{&*node, &*resource};
}

// Thruster mask of the local ship from the pilot's controls. The frame's
// status byte, when set, stands for the boost; without controls only the
// hover thrusters fire.
std::uint64_t local_thruster_mask(const std::optional<PilotControls>& controls, std::uint8_t view_input) {
  if (!controls) return kHover;
  // Turns an axis into -1, 0 or 1. Exactly 0.5 or -0.5 still counts as centred, and so does NaN,
  // because both comparisons fail.
  const auto sign = [&](std::size_t axis) {
    const float v = controls->axes[axis];
    return v > 0.5f ? 1 : (v < -0.5f ? -1 : 0);
  };
  const int lift = sign(kAxisLift);
  const std::uint64_t lift_code = lift > 0 ? 1 : (lift < 0 ? 2 : 0);
  const std::uint64_t boost = view_input != 0 || sign(kAxisBoost) > 0 ? 1 : 0;
  // The products land on the named bits: lift code 1 gives 0x10 and 2 gives 0x20, and 3 sets
  // forward together with boost. Lift down, boost and yaw right make 0x200 + 0x20 + 0x3 + 0x80 =
  // 0x2A3. Changing the bit constants would break this arithmetic.
  std::uint64_t mask = kHover + 16 * lift_code + 3 * boost;
  const int forward = sign(kAxisForward);
  const int strafe = sign(kAxisStrafe);
  const int yaw = sign(kAxisYaw);
  if (forward > 0) mask |= kForward;
  if (forward < 0) mask |= kReverse;
  if (strafe < 0) mask |= kStrafeLeft;
  if (strafe > 0) mask |= kStrafeRight;
  if (yaw < 0) mask |= kYawLeft;
  if (yaw > 0) mask |= kYawRight;
  return mask;
}

// Thruster mask of another ship, from its velocity in its own frame.
std::uint64_t remote_thruster_mask(const ShipFrame& ship) {
  // The conjugate undoes the ship's rotation, turning world velocity into the ship's own axes: 0
  // is right, 1 up and 2 forward. A local velocity of (1, 0, 140) gives hover, forward, boost and
  // strafe right, 0x20B. Yaw bits stay clear, since velocity does not tell how the ship turns.
  const Vec3 local = world::geometry::rotate(world::geometry::conjugate(rotation_of(ship)), vec(ship.velocity));
  std::uint64_t mask = kHover;
  if (local[2] > 135.0f) {
    mask |= kForward | kBoostForward;
  } else if (local[2] > 0.5f) {
    mask |= kForward;
  } else if (local[2] < -0.5f) {
    mask |= kReverse;
  }
  if (local[0] > 0.5f) mask |= kStrafeRight;
  if (local[0] < -0.5f) mask |= kStrafeLeft;
  if (local[1] > 0.5f) mask |= kLiftUp;
  if (local[1] < -0.5f) mask |= kLiftDown;
  return mask;
}

// What one frame's publication shares between its ships.
struct FrameContext {
  // The context holds references to the presentation, the input and the places, so it must not
  // outlive the publish call that made it.
  const WorldPresentation& world;
  const world::PublishInput& input;
  pub::DeploymentPhase phase;
  const pub::MaterializationPlaces& places;
  // Ships that carry a live launch flash: their plasma charge stays hidden.
  std::bitset<256> launching;
  // The thruster plume as the installed ship's actuators program it; only
  // its identity differs between slots, so it is built once per frame.
  std::optional<qorv_presentation::ParticleEmitter> plume;
  // The installed ship's cannon model, found once per frame.
  std::optional<world::ship::CannonModel> cannon;
};

// Pushes the hull, then the cannon and the thruster plume if a ship is installed, then the beam
// and the plasma charge. The first failure returns at once, and what was pushed before it stays in
// the draft.
std::expected<void, std::uint32_t> publish_ship(PresentationDraft& draft, FrameContext& frame,
                                                const ShipFrame& presented) {
  const WorldPresentation& w = frame.world;
  const world::PublishInput& input = frame.input;
  const std::uint8_t slot = presented.player_slot;

  // The state drawn: a cooling wreck's (followed by its hull body while the
  // debris lists are valid), else the presented ship itself.
  const world::CoolingWreckage* wreck = nullptr;
  for (const auto& candidate : w.cooling_wreckage) {
    if (candidate.ship.player_slot == slot) {
      wreck = &candidate;
      break;
    }
  }
  // Works on a copy, so the changes made for a wreck do not reach the world frame.
  ShipFrame state = presented;
  const pub::MaterializationRecord* materializing = nullptr;
  if (wreck != nullptr) {
    state = wreck->ship;
    if (w.ship_debris_valid) {
      for (const auto& body : w.authority_wreck_hulls) {
        // Only a live body of this slot moves the wreck. Without one the wreck stays at the pose
        // recorded in cooling_wreckage.
        if (body.player_slot != slot || !body.live()) continue;
        state.rotation = body.rotation;
        state.position = body.position;
        state.velocity = body.velocity;
        break;
      }
    }
    // The recorded ship may no longer count as present. These two values let the wreck pass as a
    // drawn ship in what is built from this state, such as the cannon.
    state.present = 1;
    state.queued = 0;
  } else {
    // Materialization is looked up only when there is no wreck, so a slot is drawn as one or the
    // other and never as both.
    for (const auto& place : frame.places) {
      if (place && place->slot == slot) {
        materializing = &*place;
        break;
      }
    }
  }
  // No installed ship is a normal case that skips the cannon and plume; an installed mark without
  // ship data is an error.
  if (input.installed && input.installed_ship == nullptr) return Failure(kMissingDefaultFrame);
  const vevo_daza_dove::PreparedShip* data = input.installed ? input.installed_ship : nullptr;
  const std::uint8_t team = roster_team(w.match_status, slot).value_or(0);
  const bool hidden_phase = frame.phase.phase == 0;
  const bool debris_masks = wreck != nullptr && w.ship_debris_valid && data != nullptr;
  const Quaternion rotation = rotation_of(state);

  // Hull.
  MeshInstance hull = blank_mesh();
  hull.locator = *hull_locator();
  // publish_retained_slot builds the same identity, base plus slot, so a hull keeps its identity
  // between the lobby and the match.
  hull.id = world::kShipHullId + slot;
  hull.rotation = rotation;
  hull.position = vec(state.position);
  hull.velocity = vec(state.velocity);
  hull.material.debug_colour = world::team_tint(team);
  hull.material.lod_class = kRenderClassShip;
  hull.visible = state.present != 0 && (state.queued & 1) == 0 ? 1 : 0;
  std::optional<qorv_presentation::EffectBlock3> sweep;
  if (wreck != nullptr) {
    // The fade is linear between 2.4 s and 3.6 s: at age 3.0 the fraction is 0.5, so the opacity
    // is 1 - 0.92 * 0.5 = 0.54.
    hull.opacity = wreck_opacity(wreck->age);
    hull.visible = 1;
    hull.material.surface_treatment = wreck_treatment(slot);
    if (debris_masks) {
      const auto& nodes = data->manifest().nodes;
      // The root is the node without a parent. The hull is masked for the root node and the cannon
      // below for its own node, so components that have come off are taken from the mesh they
      // belonged to.
      const auto root = std::ranges::find_if(nodes, [](const auto& n) { return !n.parent_node_id.has_value(); });
      if (root == nodes.end()) return Failure(world::kIntactNodeMissing);
      if (auto masked = world::ship_destruction::apply_intact_node_mask(hull, *data, w.authority_detached_components,
                                                                        slot, root->id);
          !masked) {
        return Failure(masked.error());
      }
    }
  } else if (materializing != nullptr) {
    // The reveal sets the hull's opacity and sweep. Both are passed on to the cannon, so that the
    // two parts appear together.
    const auto reveal = pub::hull_reveal(*materializing, state, input);
    if (!reveal) return Failure(reveal.error());
    hull.opacity = reveal->opacity;
    sweep = reveal->sweep;
    hull.material.effect_block_3 = sweep;
  }
  // Must come after the wreck branch, which sets visible to 1; in phase 0 the hull has to stay
  // hidden even then. The hull is pushed all the same to keep its identity in the draft.
  if (hidden_phase) hull.visible = 0;
  const float hull_opacity = hull.opacity;
  if (auto r = refused_as(draft.push_mesh(hull), kHullRefused); !r) return r;

  // Cannon and thruster plume, with the installed ship's default frame.
  if (data != nullptr) {
    // The first ship of the frame finds the model and the following ones reuse it.
    if (!frame.cannon) {
      auto model = world::ship::cannon_model(*data);
      if (!model) return Failure(kCannonUnbuilt);
      frame.cannon = *model;
    }
    auto cannon = world::ship::cannon_mesh(state, *data, *frame.cannon, team, hull_opacity);
    if (!cannon) return Failure(kCannonUnbuilt);
    // Replaces the cannon's own block with the hull's sweep, which is empty unless the ship is
    // materializing.
    cannon->material.effect_block_3 = sweep;
    if (wreck != nullptr) {
      cannon->opacity = hull_opacity;
      cannon->visible = 1;
      cannon->material.surface_treatment = wreck_treatment(slot);
      if (debris_masks) {
        const auto parts = cannon_parts(*data);
        if (!parts) return Failure(world::kIntactNodeMissing);
        if (auto masked = world::ship_destruction::apply_intact_node_mask(
                *cannon, *data, w.authority_detached_components, slot, parts->node->id);
            !masked) {
          return Failure(masked.error());
        }
      }
    }
    // As for the hull, this has to follow the wreck's forced visibility.
    if (hidden_phase) cannon->visible = 0;
    if (auto r = refused_as(draft.push_mesh(*cannon), kCannonRefused); !r) return r;

    // A mask of 0 fires no thruster, but the emitter is still pushed. Wrecks, absent or queued
    // ships and the hidden phase end up here.
    std::uint64_t mask = 0;
    if (!hidden_phase && wreck == nullptr && state.present != 0 && (state.queued & 1) == 0) {
      // Only the owner's ship has controls to read; for the others the thrusters are inferred from
      // their motion.
      const bool local = w.has_owner && slot == w.owner_slot;
      mask = local ? local_thruster_mask(w.local_controls, w.view_input) : remote_thruster_mask(state);
    }
    if (data->manifest().ship_id != world::kShipId) return Failure(kThrusterUnbuilt);
    if (!frame.plume) {
      auto built = world::ship::retained_ship_thruster_emitter(slot, *data);
      if (!built) return Failure(kThrusterUnbuilt);
      frame.plume = std::move(*built);
    }
    // A copy is taken because the emitter is then changed for this slot and moved into the draft,
    // while the cached plume must stay whole for the next ship. The id has to be set again, as the
    // cached one belongs to the slot that was built first.
    std::optional<qorv_presentation::ParticleEmitter> thruster = frame.plume;
    thruster->id = world::kThrusterEmitterId + slot;
    thruster->rotation = rotation;
    thruster->position = vec(state.position);
    thruster->scale = {1.0f, 1.0f, 1.0f};
    thruster->control_mask = mask;
    if (auto r = refused_as(draft.push_particle_emitter(std::move(*thruster)), kThrusterRefused); !r) return r;
  }

  // Beam: drawn while on (bit 0 of the beam byte), else its hidden placeholder.
  const auto rig = world::effect_geometry::cannon_presentation_rig(data, state.cannon_pitch);
  // live rules out a wreck, so wherever it holds, state and presented describe the same ship. That
  // is why the beam may read one and the charge the other.
  const bool live = !hidden_phase && wreck == nullptr;
  std::expected<MeshInstance, std::uint32_t> beam = Failure(kBeamUnbuilt);
  if (live && (presented.beam_on & 1) != 0) {
    // A beam that is on needs the installed ship, so its absence is an error here. With the beam
    // off the placeholder is enough and no ship is needed.
    if (data == nullptr) return Failure(kBeamUnbuilt);
    beam = world::projectile_render::beam_mesh(presented, *w.world_frame, rig, data);
  } else {
    beam = world::projectile_render::beam_placeholder(slot);
  }
  if (!beam) return Failure(kBeamUnbuilt);
  if (auto r = refused_as(draft.push_mesh(*beam), kBeamRefused); !r) return r;

  // Plasma charge. Not from inside the ship's own cockpit: its glow at the
  // muzzle, a few metres ahead, would cover the instrument screens, which
  // the effects draw over whatever their distance.
  auto charge = world::projectile_render::retained_charge_mesh(slot);
  if (!charge) return Failure(kChargeUnbuilt);
  const bool from_cockpit = w.camera.cockpit_view.active && w.camera.cockpit_view.slot == slot;
  // The launching test hides the charge while the slot's launch flash is live, so that the two do
  // not show at the muzzle at once.
  if (live && !from_cockpit && !frame.launching.test(slot) && state.charging != 0) {
    // Levels above 1000 count as full. Level 500 gives c = 0.5 and a scale of 0.72 + 1.78 * 0.5 =
    // 1.61; the scale runs from 0.72 to 2.5.
    const float c = static_cast<float>(std::min<std::uint16_t>(state.charge_level, 1000)) / 1000.0f;
    charge->position = world::effect_geometry::muzzle_pose(state, rig).position;
    const float scale = 0.72f + 1.78f * c;
    charge->scale = {scale, scale, scale};
    // The velocity field does not carry motion here: its first component is the charge fraction
    // and its second the dimming value. Writing the ship's velocity into it would overwrite both.
    charge->velocity = {c, static_cast<float>(state.charge_dimming), 0.0f};
    charge->opacity = state.charge_dimming != 0 ? 0.55f : 0.88f;
    charge->visible = 1;
  }
  return refused_as(draft.push_mesh(*charge), kChargeRefused);
}

std::expected<void, std::uint32_t> publish_cockpit_interior(PresentationDraft& draft, const WorldPresentation& w,
                                                            const world::PublishInput& input) {
  const auto subject = w.cockpit_subject();
  // No subject, no installed ship or no cockpit cell in the manifest means that there is nothing
  // to push, which is success. Once a cell is declared, a node or resource that cannot be found is
  // an error.
  if (!subject || !input.installed || input.installed_ship == nullptr) return {};
  const vevo_daza_dove::PreparedShip& data = *input.installed_ship;
  const auto& m = data.manifest();
  if (!m.cockpit_cell) return {};
  std::optional<std::array<float, 4>> tint;
  if (const auto team = roster_team(w.match_status, subject->player_slot); team && *team != 0) {
    // Team 1 keeps its tint and any other nonzero team takes that of team 2. Team 0 or a slot
    // without a roster entry leaves the interior untinted.
    tint = world::team_tint(*team == 1 ? 1 : 2);
  }
  if (m.ship_id != world::kShipId) return Failure(world::kBuilderMalformed);
  const auto node = std::ranges::find(m.nodes, m.cockpit_cell->interior_node_id, &vevo_daza_dove::ShipNode::id);
  if (node == m.nodes.end()) return Failure(world::kBuilderMalformed);
  const auto resource =
      std::ranges::find(m.render_resources, node->render_resource_id, &vevo_daza_dove::ShipRenderResource::id);
  if (resource == m.render_resources.end()) return Failure(world::kBuilderMalformed);
  const auto node_rotation = world::ship::ship_frame_rotation(node->local_frame);
  if (!node_rotation) return Failure(node_rotation.error());
  auto locator = world::ship::ship_asset(resource->path);
  if (!locator) return Failure(locator.error());
  const auto& p = node->local_frame.position;
  const Vec3 offset = world::ship_destruction::ship_vector(p.x, p.y, p.z);
  const Quaternion rotation = rotation_of(*subject);
  // The node's offset is given in the ship's axes, so it is turned by the ship's rotation before
  // being added to the ship's position.
  const Vec3 turned = world::geometry::rotate(rotation, offset);

  MeshInstance mesh = blank_mesh();
  mesh.id = world::kCockpitInteriorId;
  mesh.locator = *locator;
  // The placement is given twice: relative to the owner's hull in the attachment, and as a world
  // pose in the fields below. Both derive from the same node rotation and offset and have to be
  // changed together.
  mesh.resources.attachment =
      qorv_presentation::RenderAttachment{*node_rotation, world::kShipHullId + subject->player_slot, 1, offset};
  mesh.rotation = rotation.compose(*node_rotation);
  mesh.position = {subject->position[0] + turned[0], subject->position[1] + turned[1],
                   subject->position[2] + turned[2]};
  mesh.velocity = vec(subject->velocity);
  mesh.material.debug_colour = tint;
  mesh.material.lod_class = kRenderClassShip;
  mesh.opacity = 1.0f;
  // While the subject exists but the cockpit view is off or bound to another slot, the interior is
  // pushed invisible, so that entering the cockpit only switches visibility.
  mesh.visible = w.camera.cockpit_view.active && w.camera.cockpit_view.slot == subject->player_slot ? 1 : 0;
  return refused_as(draft.push_mesh(mesh), kMeshRefused);
}

std::expected<void, std::uint32_t> publish_replay_ghost(PresentationDraft& draft, const WorldPresentation& w,
                                                        const world::PublishInput& input) {
  // Without a sample there is no ghost and nothing is pushed. The sample is the one that
  // take_replay_sample and reset() manage.
  if (!w.replay_sample) return {};
  const world::ReplaySubject& sample = *w.replay_sample;
  const ShipFrame& ship = sample.frame;
  const std::uint8_t slot = ship.player_slot;
  const std::uint8_t team = roster_team(w.match_status, slot).value_or(0);
  constexpr float kGhostScale = 1.03f;
  constexpr float kGhostOpacity = 0.68f;

  if (!hull_locator()) return Failure(kGhostHullLocator);
  MeshInstance hull = blank_mesh();
  hull.locator = *hull_locator();
  // The ghost has its own base identity, so it can be in the draft together with the real ship of
  // the same slot.
  hull.id = world::kReplayGhostHullId + slot;
  hull.rotation = rotation_of(ship);
  hull.position = vec(ship.position);
  hull.velocity = vec(ship.velocity);
  hull.scale = {kGhostScale, kGhostScale, kGhostScale};
  hull.opacity = kGhostOpacity;
  hull.material.debug_colour = world::team_tint(team);
  hull.material.lod_class = kRenderClassShip;
  hull.visible = ship.present != 0 && (ship.queued & 1) == 0 ? 1 : 0;
  if (auto r = refused_as(draft.push_mesh(hull), kGhostHullRefused); !r) return r;

  if (input.installed && input.installed_ship != nullptr) {
    auto cannon = world::ship::cannon_mesh(ship, *input.installed_ship, team, kGhostOpacity);
    if (!cannon) return Failure(kGhostCannonUnbuilt);
    cannon->id = world::kReplayGhostCannonId + slot;
    // cannon_mesh builds the cannon for the ship itself, so its identity and its parent are
    // redirected to the ghost. Otherwise the cannon would hang on the real hull.
    if (cannon->resources.attachment) cannon->resources.attachment->parent = hull.id;
    for (std::size_t k = 0; k < 3; ++k) {
      // The ghost is enlarged about the hull's position, so the cannon's distance from it must
      // grow by the same factor. With the hull at 10 and the cannon at 12 on one axis, it moves to
      // 10 + 1.03 * 2 = 12.06.
      cannon->position[k] = hull.position[k] + kGhostScale * (cannon->position[k] - hull.position[k]);
    }
    cannon->scale = {kGhostScale, kGhostScale, kGhostScale};
    if (auto r = refused_as(draft.push_mesh(*cannon), kGhostCannonRefused); !r) return r;
  }

  if (sample.flare_state == 1) {
    if (!cube_locator()) return Failure(kFlareLocator);
    constexpr std::array<float, 3> kFlareColour{0.025f, 0.48f, 1.0f};
    MeshInstance flare = blank_mesh();
    flare.locator = *cube_locator();
    // This identity does not depend on the slot, so a draft has room for one replay flare.
    flare.id = world::kReplayFlareId;
    flare.position = sample.flare_position;
    flare.velocity = sample.flare_velocity;
    flare.material.debug_colour = std::array<float, 4>{kFlareColour[0], kFlareColour[1], kFlareColour[2], 1.0f};
    flare.material.effect_block_1 =
        qorv_presentation::EffectBlock1{4, {kFlareColour[0], kFlareColour[1], kFlareColour[2], 14.0f, 3.2f, 18.0f}};
    flare.material.lod_class = kRenderClassEffect;
    flare.opacity = 1.0f;
    flare.visible = 1;
    if (auto r = refused_as(draft.push_mesh(flare), kFlareRefused); !r) return r;
  }
  return {};
}

std::expected<void, std::uint32_t> publish_projectile(PresentationDraft& draft, const world::RelayProjectile& p) {
  // The mesh table knows plasma, the two rockets and the decoy flare only.
  if (p.kind >= 4) return Failure(kProjectileUnbuilt);
  const auto mesh = world::projectile_render::projectile_mesh(p);
  if (!mesh) return Failure(kProjectileUnbuilt);
  return refused_as(draft.push_mesh(*mesh), kMeshRefused);
}

std::expected<void, std::uint32_t> publish_transient_effect(PresentationDraft& draft,
                                                            const world::TransientEffect& effect) {
  // Identity 0 is reserved as invalid, and a larger id would reach into the bits above the low 52.
  // A missing cube model is reported with the same code.
  if (effect.id == 0 || effect.id > kLargestEffectIdentity) return Failure(kEffectIdentity);
  if (!cube_locator()) return Failure(kEffectIdentity);
  MeshInstance mesh = blank_mesh();
  mesh.locator = *cube_locator();
  mesh.id = world::kTransientEffectFamily | effect.id;
  // Replaces the full mask of the blank record: an effect draws no module of the cube model and is
  // described by its effect block.
  mesh.resources.render_component_mask = 0;
  mesh.position = effect.position;
  mesh.velocity = effect.velocity;
  mesh.scale = {effect.scale, effect.scale, effect.scale};
  // Explosions keep their direction where other effects keep a colour.
  const bool explosion = effect.kind >= 9 && effect.kind <= 12;
  // Kinds 9 to 12 are the explosions. Their three colour values hold a direction, so they go into
  // the effect block only and are not used as a tint.
  if (!explosion) mesh.material.debug_colour = std::array<float, 4>{effect.color[0], effect.color[1], effect.color[2], 1.0f};
  mesh.material.effect_block_1 = qorv_presentation::EffectBlock1{
      static_cast<std::int32_t>(effect.kind),
      {effect.color[0], effect.color[1], effect.color[2], effect.intensity, effect.width, effect.length}};
  mesh.material.lod_class = kRenderClassEffect;
  // Fades linearly over the effect's life: age 0.3 of 1.2 gives 0.75. An age past the duration
  // gives 0, not a negative opacity.
  mesh.opacity = clamp01(1.0f - effect.age / effect.duration);
  mesh.visible = 1;
  return refused_as(draft.push_mesh(mesh), kEffectRefused);
}

}  // namespace

// The stages run in order, and the first one that fails ends the call with its code. The draft
// then holds the stages completed so far, so a caller must not take it for a whole frame.
std::expected<void, std::uint32_t> WorldPresentation::publish(PresentationDraft& draft,
                                                              const world::PublishInput& input) const {
  // 1. Ordnance and ship assets kept resident.
  if (auto r = world::residency::publish(draft, input.installed_ship, input.installed); !r) return r;

  // 2. Where the deployment cinematic stands.
  const pub::DeploymentPhase phase = pub::deployment_phase(camera.deployment_view);

  // 3. Ships with their debris and materialization plumes, or the lobby's
  // retained slots with the idle plumes.
  if (world_frame) {
    // The places are collected once, before the ships, and used again for the emitters afterwards,
    // so hulls and plumes agree. They must stay in scope as long as frame, which refers to them.
    const pub::MaterializationPlaces places = pub::collect_materialization_records(*this, input, phase);
    FrameContext frame{*this, input, phase, places, {}, std::nullopt, std::nullopt};
    for (const auto& effect : transient_effects) {
      if (effect.kind != static_cast<std::uint32_t>(world::TransientKind::LaunchFlash)) continue;
      // This set has to be complete before the first ship is published, because publish_ship reads
      // it to hide the plasma charge. Flashes that are not anchored to a ship are passed over.
      if (const auto* anchor = std::get_if<world::ShipAnchor>(&effect.anchor)) frame.launching.set(anchor->slot);
    }
    for (const ShipFrame& ship : world_frame->ships()) {
      if (auto r = publish_ship(draft, frame, ship); !r) return r;
    }
    if (ship_debris_valid) {
      if (auto r = pub::publish_ship_debris(draft, *this, input); !r) return r;
    }
    if (auto r = pub::publish_materialization_emitters(draft, places, *this, input); !r) return r;
  } else {
    if (match_status.present) {
      // A present match status takes precedence over the retained roster, even with an empty
      // roster. Entries are published whatever their presence value.
      const std::size_t count = std::min<std::size_t>(match_status.roster_count, world::kMatchRoster);
      for (std::size_t i = 0; i < count; ++i) {
        const auto& entry = match_status.roster[i];
        if (auto r = publish_retained_slot(draft, input, entry.player_slot, entry.team); !r) return r;
      }
    } else {
      for (const auto& [slot, team] : retained_roster) {
        if (auto r = publish_retained_slot(draft, input, slot, team); !r) return r;
      }
    }
    // Without a world frame no ship materializes, so each place gets its idle emitter here instead
    // of through publish_materialization_emitters.
    for (std::uint8_t i = 0; i < pub::kMaterializationPlaces; ++i) {
      auto plume = world::materialization::retained_emitter(i);
      if (!plume) return Failure(kIdlePlumeUnbuilt);
      if (auto r = refused_as(draft.push_particle_emitter(std::move(*plume)), kIdlePlumeRefused); !r) return r;
    }
  }

  // 4. Cockpit interior; 5. replay ghost.
  if (auto r = publish_cockpit_interior(draft, *this, input); !r) return r;
  if (auto r = publish_replay_ghost(draft, *this, input); !r) return r;

  // 6. Projectiles; 7. the ordnance check's two rockets at rest.
  for (const auto& projectile : relay_projectiles) {
    if (auto r = publish_projectile(draft, projectile); !r) return r;
  }
  if (ordnance_check) {
    // The rockets stand 0.7 to either side of the point along the first axis: at 10 they are at
    // 9.3 and 10.7. The second is a copy of the first, so fields not set again are equal in both.
    const Vec3& at = *ordnance_check;
    world::RelayProjectile kinetic;
    kinetic.id = 30000;
    kinetic.kind = 1;
    kinetic.position = {at[0] - 0.7f, at[1], at[2]};
    world::RelayProjectile emp = kinetic;
    emp.id = 30001;
    emp.kind = 2;
    emp.position = {at[0] + 0.7f, at[1], at[2]};
    if (auto r = publish_projectile(draft, kinetic); !r) return r;
    if (auto r = publish_projectile(draft, emp); !r) return r;
  }

  // 8. Transient effects; 9. tower collapses.
  for (const auto& effect : transient_effects) {
    if (auto r = publish_transient_effect(draft, effect); !r) return r;
  }
  return pub::publish_tower_collapses(draft, *this, input);
}

// Pushes one slot's parts without a ship state: the hull and cannon stay invisible, as blank_mesh
// leaves them, and the beam and charge are their retained forms. This keeps the identities in the
// draft while there is no world frame.
std::expected<void, std::uint32_t> WorldPresentation::publish_retained_slot(PresentationDraft& draft,
                                                                            const world::PublishInput& input,
                                                                            std::uint8_t slot,
                                                                            std::uint8_t team) const {
  const auto tint = world::team_tint(team);
  if (!hull_locator()) return Failure(kRetainedHullLocator);
  MeshInstance hull = blank_mesh();
  hull.locator = *hull_locator();
  hull.id = world::kShipHullId + slot;
  hull.material.debug_colour = tint;
  hull.material.lod_class = kRenderClassShip;
  if (auto r = refused_as(draft.push_mesh(hull), kRetainedHullRefused); !r) return r;
  // Without an installed ship the slot consists of the hull alone. publish_ship differs here, as
  // it still pushes the beam placeholder and the charge.
  if (!input.installed) return {};

  if (input.installed_ship == nullptr) return Failure(kRetainedCannonUnbuilt);
  const auto parts = cannon_parts(*input.installed_ship);
  if (!parts) return Failure(kRetainedCannonUnbuilt);
  const auto locator = world::ship::ship_asset(parts->resource->path);
  if (!locator) return Failure(kRetainedCannonUnbuilt);
  MeshInstance cannon = blank_mesh();
  cannon.locator = *locator;
  cannon.id = world::kCannonId + slot;
  // The cannon hangs on this slot's hull with no rotation or offset of its own, since there is no
  // pose to derive one from.
  cannon.resources.attachment = qorv_presentation::RenderAttachment{Quaternion{}, hull.id, 0, Vec3{}};
  cannon.material.debug_colour = tint;
  cannon.material.lod_class = kRenderClassShip;
  if (auto r = refused_as(draft.push_mesh(cannon), kRetainedCannonRefused); !r) return r;

  const auto beam = world::projectile_render::beam_placeholder(slot);
  if (!beam) return Failure(kRetainedBeamUnbuilt);
  if (auto r = refused_as(draft.push_mesh(*beam), kRetainedBeamRefused); !r) return r;

  const auto charge = world::projectile_render::retained_charge_mesh(slot);
  if (!charge) return Failure(kRetainedChargeUnbuilt);
  if (auto r = refused_as(draft.push_mesh(*charge), kRetainedChargeRefused); !r) return r;

  // The emitter is built anew for each slot, so unlike the plume shared in publish_ship it already
  // carries its own slot and needs no rewriting.
  auto thruster = world::ship::retained_ship_thruster_emitter(slot, *input.installed_ship);
  if (!thruster) return Failure(kRetainedThrusterUnbuilt);
  return refused_as(draft.push_particle_emitter(std::move(*thruster)), kRetainedThrusterRefused);
}

}  // namespace qorv_game_product
