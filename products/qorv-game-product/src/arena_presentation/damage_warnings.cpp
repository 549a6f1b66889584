/*
 * Turns damage in the strategic state into warning plumes for structures and for deployables, and
 * pushes them into a presentation draft as particle emitters. The two halves follow the same path:
 * a selection ranks the damaged candidates into a fixed number of slots, then publishing takes the
 * empty emitter of each slot, fills it where the slot holds a warning and pushes it either way. A
 * successful publish therefore gives the draft the same ids in the same order, whatever is
 * damaged. Apart from the empty emitters, built once on first use, nothing is kept between frames.
 */
#include "qorv_game_product/arena_presentation/damage_warnings.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>

#include "qorv_arena_data/prepared_arena.h"
#include "qorv_game_presentation/socket_frame.h"
#include "qorv_game_product/arena_presentation/strategic_scene.h"
#include "qorv_game_product/world/effect_builders.h"
#include "qorv_presentation/presentation_store.h"
#include "qorv_protocol/strategic_state.h"
#include "veva_varu/numeric.h"

namespace qorv_game_product::arena_presentation {

namespace {

namespace qp = qorv_presentation;
namespace numeric = veva_varu::numeric;

// These three codes reach only those who call retained_emitter directly; both publish functions
// replace them with an error of their own.
constexpr std::uint32_t kLocatorError = 72;
constexpr std::uint32_t kStructureSlotError = 74;
constexpr std::uint32_t kDeployableSlotError = 75;

// An hour at 60 ticks a second: 60 * 3600 = 216000.
constexpr std::uint64_t kTicksPerHour = 216000;
constexpr float kTicksPerSecond = 60.0f;
constexpr float kRadiansPerDegree = 0.017453292f;

// The sockets and turrets a frame considers at most.
constexpr std::size_t kMaxSockets = 32;
// Both caps cut the input list before ranking, so an entry beyond them is not considered however
// damaged or close it is.
constexpr std::size_t kMaxDeployables = 36;

// The plume stands this far above the tower's top.
constexpr float kRootClearance = 0.75f;
// Tower heights as shares of the tile when a socket has no assembly to measure.
constexpr float kRelayTopShare = 0.34f;
constexpr float kPowerCoreTopShare = 0.48f;

// A structure's plume shows at or below half health, the worse one at or
// below 35 %.
constexpr std::int64_t kHalfPermille = 500;
// Health is compared as health * 1000 against maximum * permille in 64-bit integers, so no
// division rounds an entry across a threshold.
constexpr std::int64_t kCriticalPermille = 350;
// A power core is measured against its own hull on whatever socket it
// stands: the power grid builds them on utility sockets.
constexpr std::uint8_t kPowerCoreStructure = 2;
constexpr float kSeverityOneIntensity = 0.48f;
constexpr float kSeverityTwoIntensity = 1.0f;

// A turret plumes at or below 35 % health, from 0.52 at 35 % to 1.0 at none.
constexpr float kDeployableCritical = 0.35f;
// Floor and rise add up to 1.0, the strength reached when no health is left.
constexpr float kDeployableFloor = 0.52f;
constexpr float kDeployableRise = 0.48f;
constexpr std::uint8_t kOperational = 2;

// What differs between the two kinds of warning; the vertex and fragment shaders are common to
// both.
struct EmitterProfile {
  std::string_view compute;
  std::int32_t capacity;
  std::array<float, 16> tuning;
};

constexpr std::string_view kWarningVertex = "shaders/strategic_damage_warning.vert.spv";
constexpr std::string_view kWarningFragment = "shaders/strategic_damage_warning.frag.spv";

constexpr EmitterProfile kStructureProfile{
    "shaders/strategic_damage_warning.comp.spv",
    48,
    {0.0f, 0.0f, 0.0f, 0.0f, -13.0f, -13.0f, -13.0f, 13.0f, 42.0f, 13.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}};
// The empty braces zero all sixteen tuning values.
constexpr EmitterProfile kDeployableProfile{"shaders/deployable_damage_warning.comp.spv", 24, {}};

using WarningEmitter = std::expected<qp::ParticleEmitter, std::uint32_t>;

// The empty warning emitter of `profile`, without its identity.
WarningEmitter empty_emitter(const EmitterProfile& profile) {
  auto compute = qp::AssetLocator::try_new(profile.compute);
  auto vertex = qp::AssetLocator::try_new(kWarningVertex);
  auto fragment = qp::AssetLocator::try_new(kWarningFragment);
  // One code covers all three paths. The callers keep the result in a static, so a failure here is
  // kept as well and returned on every later call.
  if (!compute || !vertex || !fragment) return std::unexpected(kLocatorError);
  qp::ParticleEmitter emitter;
  auto& config = emitter.config;
  config.compute_shader = *compute;
  config.vertex_shader = *vertex;
  config.fragment_shader = *fragment;
  config.count_limit = profile.capacity;
  // The count is 1 even for an empty warning; what marks it as empty is the zero opacity, state
  // and control mask below.
  config.count = 1;
  config.lifetime = 1.0f;
  world::effect_builders::apply_tuning(config, profile.tuning);
  // The entry list stays empty: nothing is appended to a warning.
  emitter.rotation = {1.0f, 0.0f, 0.0f, 0.0f};
  // Publishing overwrites the position, intensity, opacity, first state and control mask of a
  // filled slot; everything else set here stays as it is.
  emitter.position = {0.0f, 0.0f, 0.0f};
  emitter.scale = {1.0f, 1.0f, 1.0f};
  emitter.intensity = 0.0f;
  emitter.opacity = 0.0f;
  emitter.states = {0, 0};
  emitter.control_mask = 0;
  return emitter;
}

// `empty` (the empty warning of a profile, built once: every frame pushes
// sixteen) with identity `id`.
WarningEmitter with_id(const WarningEmitter& empty, qp::PresentationId id) {
  WarningEmitter emitter = empty;
  // A failed build has no emitter to mark, so its error is passed on unchanged.
  if (emitter) emitter->id = id;
  return emitter;
}

float squared_distance(const std::optional<qp::Vec3>& focus, const qp::Vec3& point) {
  // Without a focus all candidates are equally far, and the ranking falls through to its next
  // tie-break. The root is never taken, since only the order of distances matters.
  if (!focus) return 0.0f;
  const float dx = point[0] - (*focus)[0];
  const float dy = point[1] - (*focus)[1];
  const float dz = point[2] - (*focus)[2];
  return dx * dx + dy * dy + dz * dz;
}

// Inserts `entry` into the ordered `slots` before the first entry it ranks
// ahead of, shifting the rest down; what falls off the end is dropped.
template <typename Entry, std::size_t N, typename Ahead>
void insert_ranked(std::array<std::optional<Entry>, N>& slots, const Entry& entry, Ahead ahead) {
  for (std::size_t i = 0; i < N; ++i) {
    // Slots fill from the front without gaps. With A, C and one free slot, a B ranking between
    // them passes A, stops at C, moves C down and takes its place. An entry that is ahead of
    // nothing in a full array leaves it unchanged.
    if (slots[i] && !ahead(entry, *slots[i])) continue;
    for (std::size_t j = N - 1; j > i; --j) slots[j] = slots[j - 1];
    slots[i] = entry;
    return;
  }
}

// The height (millimetres) of a component's deployed origin: its final
// height and those of all its ancestors. None when a parent is missing, the
// chain does not end within the component count or the sum overflows.
std::optional<std::int32_t> deployed_origin(std::span<const qorv_arena_data::ArenaInfrastructureComponent> components,
                                            const qorv_arena_data::ArenaInfrastructureComponent& component) {
  std::int64_t height = 0;
  const auto* current = &component;
  for (std::size_t steps = 0;; ++steps) {
    // A chain without a loop visits each component at most once, so with three components a fourth
    // step proves a loop. This check is what ends the walk on cyclic parents.
    if (steps >= components.size()) return std::nullopt;
    height += current->final_y_millimeters;
    // The range is tested after each addition, so a partial sum outside 32 bits fails even if a
    // later ancestor would bring it back.
    if (height > std::numeric_limits<std::int32_t>::max() || height < std::numeric_limits<std::int32_t>::min()) {
      return std::nullopt;
    }
    if (!current->parent_index) return static_cast<std::int32_t>(height);
    // Parents are found by their index field, not by their place in the list.
    const auto parent = std::ranges::find_if(
        components, [&](const auto& candidate) { return candidate.index == *current->parent_index; });
    if (parent == components.end()) return std::nullopt;
    current = &*parent;
  }
}

// The highest point (millimetres) of an assembly's tower parts: frame,
// energy column, crown and beacon. None without such a part or when one of
// their chains cannot be followed.
std::optional<double> tower_top(const qorv_arena_data::ArenaInfrastructureProduct& product) {
  using Role = qorv_arena_data::ArenaInfrastructureRole;
  std::optional<double> top;
  const std::span<const qorv_arena_data::ArenaInfrastructureComponent> components = product.components;
  for (std::size_t position = 0; position < components.size(); ++position) {
    const auto& component = components[position];
    // Relies on the numeric order of the roles: everything up to and including Lift is left out.
    // Reordering the enumeration changes which parts are measured.
    if (static_cast<std::uint8_t>(component.role) <= static_cast<std::uint8_t>(Role::Lift)) continue;
    const auto origin = deployed_origin(components, component);
    if (!origin) return std::nullopt;
    // Anchors refer to a component by its place in the list, unlike the parent links. The first
    // matching anchor replaces the half extent as the reach.
    const auto anchor = std::ranges::find_if(product.practical_light_anchors, [&](const auto& light) {
      return light.component_index == position;
    });
    const double reach = anchor != product.practical_light_anchors.end()
                             ? static_cast<double>(anchor->component_y_millimeters)
                             : static_cast<double>(std::max(component.local_half_extent_y_millimeters, 0));
    const double scale = static_cast<double>(std::max(component.scale_permille, 0));
    // Only the reach is scaled, not the origin. An origin of 12000, a reach of 3000 and a scale of
    // 1500 permille give 12000 + 4500 = 16500 millimetres.
    const double height = static_cast<double>(*origin) + scale * reach / 1000.0;
    top = top ? std::max(*top, height) : height;
  }
  // A top at or below zero counts as not measured, which sends warning_root to its share of the
  // tile.
  if (!top || !std::isfinite(*top) || *top <= 0.0) return std::nullopt;
  return top;
}

}  // namespace

float warning_time(const std::uint64_t tick) {
  // The remainder is taken on the integer, before the conversion, so the float stays small enough
  // to tell single ticks apart however long a match runs. Tick 216090 leaves 90 and gives 1.5
  // seconds; the time jumps back to zero every hour.
  return numeric::i128_to_f32(tick % kTicksPerHour) / kTicksPerSecond;
}

qp::Vec3 warning_root(const qorv_arena_data::PreparedArenaData& arena, const qorv_arena_data::ArenaSocket& socket) {
  using Kind = qorv_arena_data::ArenaSocketKind;
  const float tile = numeric::i128_to_f32(arena.tile_size);
  const auto* product = qorv_game_presentation::socket_frame::socket_product(arena, socket);
  const float base = qorv_game_presentation::socket_frame::socket_base_height(arena, socket, true);

  // Both a missing product and an assembly that cannot be measured end in the fallback by socket
  // kind.
  std::optional<double> top = product != nullptr ? tower_top(*product) : std::nullopt;
  float tower = 0.0f;
  if (top) {
    // Millimetres to metres. A top of 16500 over a base of 2.0 puts the root at 2.0 + 16.5 + 0.75
    // = 19.25.
    tower = numeric::f64_to_f32(*top / 1000.0);
  } else {
    switch (socket.kind) {
      case Kind::Relay:
      case Kind::Utility: tower = tile * kRelayTopShare; break;
      case Kind::PowerCore: tower = tile * kPowerCoreTopShare; break;
      case Kind::HangarRoot: tower = 0.0f; break;
    }
  }
  return {numeric::i128_to_f32(socket.world_x), base + tower + kRootClearance, numeric::i128_to_f32(socket.world_z)};
}

namespace damage_warnings {

std::expected<qp::ParticleEmitter, std::uint32_t> retained_emitter(const std::uint32_t slot) {
  if (slot >= kStructureWarningSlots) return std::unexpected(kStructureSlotError);
  // Built on the first valid call and copied from then on, so the shader paths are not parsed
  // again each frame.
  static const WarningEmitter kEmpty = empty_emitter(kStructureProfile);
  // The id belongs to the slot, not to the structure shown in it, and stays the same when another
  // structure moves in.
  return with_id(kEmpty, kStructureWarningIdBase + slot);
}

StructureSlots select(const qorv_arena_data::PreparedArenaData& arena, const qorv_protocol::StrategicState& strategic,
                      const std::optional<qp::Vec3>& focus) {
  using Kind = qorv_arena_data::ArenaSocketKind;
  StructureSlots slots{};
  const auto lanes = strategic.sockets();
  // Severity outranks distance, so a distant critical structure displaces a near one that is only
  // half damaged. The socket number settles ties and keeps the order the same from frame to frame.
  const auto ahead = [](const StructureWarning& a, const StructureWarning& b) {
    if (a.severity != b.severity) return a.severity > b.severity;
    if (a.distance != b.distance) return a.distance < b.distance;
    return a.socket < b.socket;
  };
  const std::size_t count = std::min(arena.sockets.size(), kMaxSockets);
  for (std::size_t i = 0; i < count; ++i) {
    const auto& socket = arena.sockets[i];
    // The lane is looked up by the socket's own index rather than the loop position, so that index
    // has to be checked against the lanes first.
    if (socket.index >= lanes.size() || socket.kind == Kind::HangarRoot) continue;
    const auto& lane = lanes[socket.index];
    const std::int64_t maximum = socket.kind == Kind::PowerCore || lane.structure == kPowerCoreStructure
                                     ? strategic_scene::kPowerCoreFullHealth
                                     : strategic_scene::kRelayFullHealth;
    const std::int64_t health = lane.health;
    // Leaves out empty sockets, structures still under construction, and those destroyed or at
    // full health.
    if (lane.structure == 0 || lane.construction_permille < 1000 || health <= 0 || health >= maximum) continue;
    if (health * 1000 > maximum * kHalfPermille) continue;
    StructureWarning warning;
    warning.socket = socket.index;
    // With a maximum of 1000, health 500 down to 351 is severity 1 and 350 or less is severity 2.
    warning.severity = health * 1000 > maximum * kCriticalPermille ? 1 : 2;
    warning.root = warning_root(arena, socket);
    warning.distance = squared_distance(focus, warning.root);
    insert_ranked(slots, warning, ahead);
  }
  return slots;
}

std::expected<void, std::uint32_t> publish(qp::PresentationDraft& draft,
                                           const qorv_arena_data::PreparedArenaData& arena,
                                           const qorv_protocol::StrategicState* strategic,
                                           const std::optional<qp::Vec3>& focus, const bool suppressed) {
  const bool warn = strategic != nullptr && !suppressed;
  // When suppressed or without a state the slots are all empty, yet the loop below still pushes
  // every emitter.
  const StructureSlots slots = warn ? select(arena, *strategic, focus) : StructureSlots{};
  const float time = strategic != nullptr ? warning_time(strategic->tick()) : 0.0f;
  for (std::uint32_t slot = 0; slot < kStructureWarningSlots; ++slot) {
    auto emitter = retained_emitter(slot);
    if (!emitter) return std::unexpected(kStructureWarningError);
    if (const auto& warning = slots[slot]) {
      emitter->position = warning->root;
      // For these emitters the intensity field carries the effect time; the strength of the plume
      // goes into the opacity.
      emitter->intensity = time;
      emitter->opacity = warning->severity == 2 ? kSeverityTwoIntensity : kSeverityOneIntensity;
      emitter->states[0] = warning->severity;
      // One is added so that socket 0 differs from the zero of an empty warning. Widening first
      // keeps the addition from wrapping.
      emitter->control_mask = std::uint64_t{warning->socket} + 1;
    }
    // A refused push ends the loop at once; emitters pushed before it are not taken back here.
    if (!draft.push_particle_emitter(std::move(*emitter))) return std::unexpected(kStructureWarningError);
  }
  return {};
}

}  // namespace damage_warnings

namespace deployable_damage {

namespace {

struct DeployableWarning {
  // A copy, so a slot does not depend on the list it was selected from.
  qorv_protocol::StrategicDeployable deployable;
  float distance = 0.0f;
};
using DeployableSlots = std::array<std::optional<DeployableWarning>, kDeployableWarningSlots>;

qp::Vec3 metres(const std::array<std::int32_t, 3>& millimetres) {
  return {numeric::i128_to_f32(millimetres[0]) / 1000.0f, numeric::i128_to_f32(millimetres[1]) / 1000.0f,
          numeric::i128_to_f32(millimetres[2]) / 1000.0f};
}

bool critical(const qorv_protocol::StrategicDeployable& deployable) {
  const std::int64_t health = deployable.health;
  const std::int64_t maximum = deployable.maximum_health;
  // The 350 is kDeployableCritical in permille. The two must change together, because intensity
  // measures its rise from that same threshold.
  return maximum != 0 && health != 0 && deployable.lifecycle == kOperational && health * 1000 <= maximum * 350;
}

DeployableSlots select(const qorv_protocol::StrategicState& strategic, const std::optional<qp::Vec3>& focus) {
  DeployableSlots slots{};
  // There is no severity step here: the nearest turrets win, and the id breaks ties.
  const auto ahead = [](const DeployableWarning& a, const DeployableWarning& b) {
    if (a.distance != b.distance) return a.distance < b.distance;
    return a.deployable.id < b.deployable.id;
  };
  const auto deployables = strategic.deployables();
  const std::size_t count = std::min(deployables.size(), kMaxDeployables);
  for (std::size_t i = 0; i < count; ++i) {
    const auto& deployable = deployables[i];
    if (!critical(deployable)) continue;
    insert_ranked(slots, DeployableWarning{deployable, squared_distance(focus, metres(deployable.position))}, ahead);
  }
  return slots;
}

// 0.52 at 35 % health rising to 1.0 at none.
float intensity(const qorv_protocol::StrategicDeployable& deployable) {
  // The lower bound of 1 keeps the division defined when the maximum is zero.
  const float share =
      numeric::i128_to_f32(deployable.health) / numeric::i128_to_f32(std::max(deployable.maximum_health, 1));
  const float ratio = std::max(kDeployableCritical - share, 0.0f) / kDeployableCritical;
  // At 17.5 % health the ratio is 0.175 / 0.35 = 0.5, which gives 0.52 + 0.24 = 0.76.
  return std::min(1.0f, std::max(kDeployableFloor, kDeployableFloor + kDeployableRise * ratio));
}

// The id's low word plus one; all ones stays all ones.
std::uint64_t subject(std::uint64_t id) {
  // Only the low 32 bits count, so ids that differ just in their high word share a subject. An id
  // whose low word is 5 gives 6, and the result never exceeds 32 bits.
  const auto low = static_cast<std::uint32_t>(id);
  return low == std::numeric_limits<std::uint32_t>::max() ? low : std::uint64_t{low} + 1;
}

// The two plume members' local offsets beside a turret, metres (x, y, z).
constexpr std::array<qp::Vec3, 2> kMemberOffsets = {{{-2.28f, 6.5f, 1.8f}, {2.2f, 5.2f, -1.8f}}};

}  // namespace

std::expected<qp::ParticleEmitter, std::uint32_t> retained_emitter(const std::uint32_t slot,
                                                                   const std::uint32_t member) {
  if (slot >= kDeployableWarningSlots || member > 1) return std::unexpected(kDeployableSlotError);
  static const WarningEmitter kEmpty = empty_emitter(kDeployableProfile);
  // Ids run in pairs: slot 1 takes the base plus 2 and plus 3 for its two members.
  return with_id(kEmpty, kDeployableWarningIdBase + 2 * std::uint64_t{slot} + member);
}

std::expected<void, std::uint32_t> publish(qp::PresentationDraft& draft,
                                           const qorv_protocol::StrategicState* strategic,
                                           const std::optional<qp::Vec3>& focus, const bool suppressed) {
  const bool warn = strategic != nullptr && !suppressed;
  const DeployableSlots slots = warn ? select(*strategic, focus) : DeployableSlots{};
  const float time = strategic != nullptr ? warning_time(strategic->tick()) : 0.0f;
  for (std::uint32_t slot = 0; slot < kDeployableWarningSlots; ++slot) {
    for (std::uint32_t member = 0; member < 2; ++member) {
      auto emitter = retained_emitter(slot, member);
      if (!emitter) return std::unexpected(kDeployableWarningError);
      // Both members read the same slot, so a turret has either both plumes or neither.
      if (const auto& warning = slots[slot]) {
        const auto& deployable = warning->deployable;
        const qp::Vec3 p = metres(deployable.position);
        // Yaw is in thousandths of a degree: 90000 becomes about 1.571 radians.
        const float angle = numeric::i128_to_f32(deployable.yaw) * kRadiansPerDegree / 1000.0f;
        const float s = std::sin(angle);
        const float c = std::cos(angle);
        const auto& local = kMemberOffsets[member];
        // Turns the offset about the vertical axis so that the plumes follow the turret's heading;
        // the height is untouched. At 90 degrees the first offset (-2.28, 6.5, 1.8) becomes (1.8,
        // 6.5, 2.28).
        const qp::Vec3 offset{c * local[0] + s * local[2], local[1], -s * local[0] + c * local[2]};
        emitter->position = {p[0] + offset[0], p[1] + offset[1], p[2] + offset[2]};
        emitter->intensity = time;
        emitter->opacity = intensity(deployable);
        // Here the state tells the two plumes apart as 1 and 2, whereas for structures the same
        // field holds the severity.
        emitter->states[0] = static_cast<std::int32_t>(member + 1);
        emitter->control_mask = subject(deployable.id);
      }
      if (!draft.push_particle_emitter(std::move(*emitter))) return std::unexpected(kDeployableWarningError);
    }
  }
  return {};
}

}  // namespace deployable_damage
}  // namespace qorv_game_product::arena_presentation
