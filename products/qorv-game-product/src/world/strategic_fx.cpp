// The strategic comparison. A strategic snapshot says what stands, never
// what just fell, so the presentation keeps the last snapshot it saw and
// compares the next one of the same match against it.
//
// How the replicated records read here:
// - a socket's structure stands while its health is above 0; its structure
//   byte (1 relay, 2 power core) is what a collapse carries; a construction
//   is under way or stands while the structure byte is non-zero, and
//   `construction_permille` is its progress;
// - a hangar stands while its health is above 0. The replicated state always
//   carries both hangars, so a captured hangar is absent only after a clear;
// - a deployable is destroyed at lifecycle 3; its kind is its configuration
//   and its team the replicated one (1 A, 2 B), so a deployable's explosion
//   is told from the others by its identity (never 0), not by its team.
#include "qorv_game_product/world/strategic_fx.h"

#include <algorithm>

#include "qorv_arena_data/arena.h"
#include "qorv_game_product/arena_presentation/strategic_audio.h"
#include "qorv_protocol/strategic_state.h"
#include "veva_varu/numeric.h"
#include "veva_varu/panic.h"

namespace qorv_game_product::world::strategic_fx {

namespace {

using qorv_protocol::StrategicSocketState;
using qorv_protocol::StrategicState;
using veva_varu::numeric::i128_to_f32;

constexpr std::uint32_t kSocketSeed = 0x50C00000u;
constexpr std::uint32_t kVentStartSeed = 0x0B4A0000u;
constexpr std::uint32_t kVentCompleteSeed = 0x0B4A1000u;
constexpr std::uint32_t kDeployableSeed = 0xD3700000u;
constexpr std::array<std::uint32_t, 2> kHangarSeeds = {0x4A600000u, 0x4A600001u};
constexpr float kTowerExplosionSize = 7.4f;
constexpr float kHangarExplosionSize = 6.0f;
constexpr float kDeployableExplosionSize = 3.8f;
constexpr float kVentStartSize = 0.22f;
constexpr float kVentCompleteSize = 0.16f;
constexpr float kDeployableLift = 6.0f;  // metres above the deployable's base
constexpr std::uint8_t kDeployableDestroyed = 3;
constexpr std::uint16_t kConstructionComplete = 1000;
// The ground of a socket without an elevation, and the heights of the
// explosions, in tile sizes.
constexpr float kGroundTiles = 0.155f;
constexpr float kTowerTiles = 0.55f;
constexpr float kVentStartTiles = 0.14f;
constexpr float kVentCompleteTiles = 0.42f;

bool structure_stands(const StrategicSocketState& s) { return s.health > 0; }
bool construction_flag(const StrategicSocketState& s) { return s.structure != 0; }

// Sockets of both snapshots that the arena knows and that are not a
// hangar's root.
std::size_t compared_sockets(const StrategicEffects& effects, const StrategicState& state) {
  return std::min<std::size_t>(effects.socket_count, state.sockets().size());
}

const qorv_arena_data::ArenaSocket* effect_socket(const qorv_arena_data::PreparedArena& arena, std::size_t i) {
  if (i >= arena.data.sockets.size()) return nullptr;
  const auto& socket = arena.data.sockets[i];
  return socket.kind == qorv_arena_data::ArenaSocketKind::HangarRoot ? nullptr : &socket;
}

// `tiles` tile sizes above the socket's ground, less the ground share the
// heights are measured from.
Vec3 socket_point(const qorv_arena_data::ArenaSocket& socket, float tile, float tiles) {
  const float base = socket.world_y ? i128_to_f32(*socket.world_y) : kGroundTiles * tile;
  return {i128_to_f32(socket.world_x), base + tiles * tile - kGroundTiles * tile, i128_to_f32(socket.world_z)};
}

StrategicExplosion at_socket(std::uint32_t seed, const Vec3& position, float size) {
  StrategicExplosion e;
  e.deployable_team = 2;
  e.structure = 255;
  e.position = position;
  e.size = size;
  e.seed = seed;
  return e;
}

bool hangar_fell(const std::optional<qorv_protocol::StrategicHangarState>& before,
                 const qorv_protocol::StrategicHangarState& now) {
  return before && before->health != 0 && now.health == 0;
}

}  // namespace

void clear(StrategicEffects& effects) { effects = StrategicEffects{}; }

void socket_destructions(const StrategicEffects& effects, const qorv_arena_data::PreparedArena& arena,
                         const StrategicState& state, std::vector<StrategicExplosion>& out) {
  const float tile = i128_to_f32(arena.data.tile_size);
  const auto now = state.sockets();
  for (std::size_t i = 0; i < compared_sockets(effects, state); ++i) {
    const StrategicSocketState& before = effects.sockets[i];
    if (!structure_stands(before) || structure_stands(now[i])) continue;
    const auto* socket = effect_socket(arena, i);
    if (socket == nullptr) continue;
    const std::uint32_t seed = static_cast<std::uint32_t>(i) ^ kSocketSeed;
    StrategicExplosion e = at_socket(seed, socket_point(*socket, tile, kTowerTiles), kTowerExplosionSize);
    e.socket = static_cast<std::uint32_t>(i);
    e.socket_seed = seed;
    e.structure = before.structure;
    out.push_back(e);
  }
}

// Each hangar is compared on its own: a missing record of one team's
// hangar does not hide the other team's fall.
void hangar_destructions(const StrategicEffects& effects, const qorv_arena_data::PreparedArena& arena,
                         const StrategicState& state, std::vector<StrategicExplosion>& out) {
  for (std::uint8_t team = 0; team < 2; ++team) {
    if (!hangar_fell(effects.hangars[team], state.hangars()[team])) continue;
    const auto position = strategic_audio::hangar_explosion_position(arena, team);
    if (!position) continue;
    out.push_back(at_socket(kHangarSeeds[team], *position, kHangarExplosionSize));
  }
}

void deployable_destructions(const StrategicEffects& effects, const qorv_arena_data::PreparedArena&,
                             const StrategicState& state, std::vector<StrategicExplosion>& out) {
  const auto now = state.deployables();
  for (const auto& captured : effects.deployables) {
    if (!captured || captured->lifecycle >= kDeployableDestroyed) continue;
    const auto found = std::find_if(now.begin(), now.end(), [&](const auto& d) { return d.id == captured->id; });
    if (found == now.end() || found->lifecycle != kDeployableDestroyed || found->configuration > 3) continue;
    const auto& d = *found;
    StrategicExplosion e;
    e.deployable_pose = {d.position[0], d.position[1], d.position[2], d.yaw};
    e.deployable_id = d.id;
    e.deployable_aim = {d.aim_yaw, d.aim_pitch};
    e.deployable_kind = d.configuration;
    e.deployable_team = static_cast<std::uint8_t>(d.team);
    e.structure = 255;
    e.position = {i128_to_f32(d.position[0]) / 1000.0f, i128_to_f32(d.position[1]) / 1000.0f + kDeployableLift,
                  i128_to_f32(d.position[2]) / 1000.0f};
    e.size = kDeployableExplosionSize;
    e.seed = (static_cast<std::uint32_t>(d.id) ^ static_cast<std::uint32_t>(d.id >> 32)) ^ kDeployableSeed;
    out.push_back(e);
  }
}

void deployment_vents(const StrategicEffects& effects, const qorv_arena_data::PreparedArena& arena,
                      const StrategicState& state, std::vector<StrategicExplosion>& out) {
  const float tile = i128_to_f32(arena.data.tile_size);
  const auto now = state.sockets();
  for (std::size_t i = 0; i < compared_sockets(effects, state); ++i) {
    if (!construction_flag(now[i])) continue;
    const auto* socket = effect_socket(arena, i);
    if (socket == nullptr) continue;
    const StrategicSocketState& before = effects.sockets[i];
    const auto index = static_cast<std::uint32_t>(i);
    if (!construction_flag(before)) {
      out.push_back(at_socket(index ^ kVentStartSeed, socket_point(*socket, tile, kVentStartTiles), kVentStartSize));
    }
    if (before.construction_permille < kConstructionComplete && now[i].construction_permille == kConstructionComplete) {
      out.push_back(
          at_socket(index ^ kVentCompleteSeed, socket_point(*socket, tile, kVentCompleteTiles), kVentCompleteSize));
    }
  }
}

void capture(StrategicEffects& effects, const qorv_arena_data::PreparedArena& arena,
             const std::array<std::uint8_t, 32>& identity, const StrategicState& state) {
  const auto sockets = state.sockets();
  const auto deployables = state.deployables();
  if (sockets.size() > kStrategicSockets || deployables.size() > kStrategicDeployables) {
    veva_varu::panic("strategic state above its socket or deployable capacity");
  }
  effects.captured = 1;
  effects.arena = arena.arena_id;
  effects.identity = identity;
  effects.tick = state.tick();
  effects.socket_count = static_cast<std::uint8_t>(sockets.size());
  effects.sockets = {};
  std::copy(sockets.begin(), sockets.end(), effects.sockets.begin());
  effects.hangars = {state.hangars()[0], state.hangars()[1]};
  effects.deployables = {};
  std::copy(deployables.begin(), deployables.end(), effects.deployables.begin());
}

std::array<std::uint8_t, 32> decode_identity(std::string_view text) {
  const auto nibble = [](char c) -> std::uint8_t {
    if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
    return 0;
  };
  std::array<std::uint8_t, 32> bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char high = 2 * i < text.size() ? text[2 * i] : '0';
    const char low = 2 * i + 1 < text.size() ? text[2 * i + 1] : '0';
    bytes[i] = static_cast<std::uint8_t>(nibble(high) << 4 | nibble(low));
  }
  return bytes;
}

}  // namespace qorv_game_product::world::strategic_fx
