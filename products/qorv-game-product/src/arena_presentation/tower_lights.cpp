// The tower lights of a socket: the published frame checked against the
// arena's compiled practical lights.
#include "qorv_game_product/arena_presentation/tower_lights.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "qorv_protocol/strategic_records.h"

namespace qorv_game_product::lighting {
namespace {

namespace arena_lighting = qorv_game_presentation::arena_lighting;
using qorv_presentation::SceneLight;
using qorv_presentation::Vec3;

// Bit-exact: the published light is the compiled one copied, never
// recomputed.
bool same(float a, float b) { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); }
// Comparing bits is stricter than ==: 0.0f is 0x00000000 and -0.0f is 0x80000000, so they differ
// here, while two NaNs with equal bits count as the same.
bool same(const Vec3& a, const Vec3& b) { return same(a[0], b[0]) && same(a[1], b[1]) && same(a[2], b[2]); }
// Needed beside the bit comparison, which would accept a NaN or an infinity that both sides share.
bool finite(const Vec3& v) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

// Everything of the light but its intensity, which the frame scales.
bool matches(const SceneLight& expected, const SceneLight& shown) {
  return same(expected.position, shown.position) && same(expected.colour, shown.colour) &&
         same(expected.direction, shown.direction) && same(expected.range, shown.range) &&
         same(expected.cone, shown.cone) && expected.kind == shown.kind && expected.variant_word == shown.variant_word;
}

}  // namespace

// Rebuilds each light the socket owns from the compiled table and looks for it by id in the
// published frame. The first light that is absent or differs ends the check with an error.
std::expected<TowerLightEvidence, std::uint32_t> tower_practical_light_evidence(
    std::span<const arena_lighting::ArenaPracticalLight> compiled, std::uint32_t socket,
    const qorv_protocol::StrategicSocketState* lane, std::uint64_t tick, std::span<const SceneLight> published) {
  TowerLightEvidence evidence;
  for (const auto& source : compiled) {
    if (source.source != arena_lighting::PracticalLightSource::Socket || source.owner_index != socket) continue;
    SceneLight expected = arena_lighting::scene_light(source);
    // Applied before the comparison, so the expected light carries the socket's state at this
    // tick. With no lane the compiled light is expected as it stands.
    if (lane != nullptr) arena_presentation::apply_socket_state(expected, source, *lane, tick);
    const auto shown = std::ranges::find(published, expected.id, &SceneLight::id);
    if (shown == published.end() || !matches(expected, *shown)) return std::unexpected(kTowerLightMismatch);
    // Intensity is left out of matches(), so it is tested here: a light at exactly 0 fails too.
    if (!std::isfinite(shown->intensity) || !(shown->intensity > 0.0f) || !finite(shown->colour)) {
      return std::unexpected(kTowerLightMismatch);
    }
    // The sample comes from the first owned light in compiled order, whatever the published order.
    if (evidence.count == 0) {
      evidence.first_id = shown->id;
      evidence.intensity = shown->intensity;
      evidence.colour = shown->colour;
    }
    ++evidence.count;
  }
  // A socket without lights is a mismatch, so returned evidence has a count of at least 1.
  if (evidence.count == 0) return std::unexpected(kTowerLightMismatch);
  return evidence;
}

}  // namespace qorv_game_product::lighting
