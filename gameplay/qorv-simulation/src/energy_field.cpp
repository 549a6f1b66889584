/*
 * Computes the energy a team gains or loses at a point of the power grid. The friendly and hostile
 * fields each come from the nearest qualifying socket, and energy_flow_at combines them before
 * applying the hangar supply as a lower bound. Distances are compared as squares in integers, so
 * no square root or floating point enters the result. Another query counts how many hostile
 * envelopes a straight path touches, using the same test for a radiating socket as the hostile
 * field. The functions read the network and rules without changing them.
 */
#include "qorv_simulation/energy_field.h"

#include <algorithm>
#include <limits>

#include "veva_varu/int_math.h"
#include "wide_product.h"

namespace qorv_simulation {
namespace {

// Strengths are worked out in wider types and stored in 32 signed bits; limiting them to this
// value keeps the narrowing casts from wrapping.
constexpr std::int64_t kFieldMax = std::numeric_limits<std::int32_t>::max();

// |a - b|² as `squared_distance` gives it, with the squares in 64 bits: a
// difference is at most 2^32 - 1 in magnitude, so its square fits 64 unsigned
// bits (squaring the two's complement gives it modulo 2^64, which is all of
// it); only the sum needs the wider type. The field scans run this for every
// socket at every query.
__int128 planar_distance_squared(PlanarPosition a, PlanarPosition b) {
  const auto dx = static_cast<std::uint64_t>(std::int64_t{a.x} - b.x);
  const auto dy = static_cast<std::uint64_t>(std::int64_t{a.y} - b.y);
  return static_cast<__int128>(static_cast<unsigned __int128>(dx * dx) + dy * dy);
}

// A powered structure of the other team that radiates a hostile field.
bool radiates_hostile_field(const PowerGridNetwork& network, std::size_t socket, Team team) {
  // The structure must be at full progress, with hull left and power on; a hangar root does not
  // radiate even then. The separate check against Team::None keeps unowned sockets out whatever
  // opponent() gives for a team of None.
  const SocketState& s = network.sockets()[socket];
  return network.topology().sockets()[socket].kind != PowerGridSocketKind::HangarRoot &&
         s.structure != PowerGridStructureKind::None && s.progress_permille == 1000 && s.hull > 0 && s.powered &&
         s.owner == opponent(team) && s.owner != Team::None;
}

}  // namespace

// Finds the nearest powered socket of the team strictly within the radius and grades the field by
// its squared distance; fields do not add up. Returns nothing when no socket qualifies, and for
// Team::None.
std::optional<FriendlyField> friendly_field(const PowerGridNetwork& network, const MatchRules& rules, Team team,
                                            PlanarPosition point) {
  const __int128 reach = squared_radius(rules.friendly_field_radius_metres);
  std::optional<__int128> best;
  const auto sockets = network.sockets();
  const auto specs = network.topology().sockets();
  for (std::size_t i = 0; i < sockets.size(); ++i) {
    if (team == Team::None || sockets[i].owner != team || !sockets[i].powered) continue;
    const __int128 d2 = planar_distance_squared(point, specs[i].position);
    if (d2 < reach && (!best || d2 < *best)) best = d2;
  }
  if (!best) return std::nullopt;
  const __int128 full = squared_radius(rules.friendly_field_full_radius_metres);
  __int128 strength = 0;
  // This case also keeps the divisor below above zero. The strength of 0 still becomes a field of
  // 1 milli when the peak is not zero.
  if (full >= reach) {
    strength = 0;
  } else if (*best <= full) {
    strength = 1000;
  } else {
    // The strength falls linearly in squared distance, not in distance. With reach 400, full 100
    // and d² 250 it is 150 * 1000 / 300 = 500, so a peak of 8000 gives 4000. The lower bound of 1
    // keeps rounding from erasing the field near the rim.
    strength = std::clamp<__int128>((reach - *best) * 1000 / (reach - full), 1, 1000);
  }
  std::int64_t field = 0;
  if (rules.friendly_field_peak_milli != 0) {
    field = std::clamp<std::int64_t>(static_cast<std::int64_t>(rules.friendly_field_peak_milli * strength / 1000), 1,
                                     kFieldMax);
  }
  // d² < R² <= (2^32 - 1)², so it fits 64 bits.
  return FriendlyField{static_cast<std::uint64_t>(*best), static_cast<std::int32_t>(field)};
}

// Uses the nearest radiating socket, and here a point exactly at the radius is still inside.
// Within the radius the field is at least the base, up to the 32-bit cap, and it rises towards the
// socket.
std::optional<HostileField> hostile_power_field_at(const PowerGridNetwork& network, const MatchRules& rules, Team team,
                                                   PlanarPosition point) {
  const __int128 reach = squared_radius(rules.hostile_field_radius_metres);
  std::optional<__int128> best;
  const auto specs = network.topology().sockets();
  for (std::size_t i = 0; i < specs.size(); ++i) {
    if (!radiates_hostile_field(network, i, team)) continue;
    const __int128 d2 = planar_distance_squared(point, specs[i].position);
    if (d2 <= reach && (!best || d2 < *best)) best = d2;
  }
  if (!best) return std::nullopt;
  const __int128 falloff = squared_radius(rules.hostile_field_falloff_radius_metres);
  // A falloff radius of 0 takes the first branch, so the division never sees zero. With falloff
  // 400 and d² 100, q is 750 and u is 750 * 750 / 1000 = 562.
  const __int128 q = *best >= falloff ? 0 : std::min<__int128>(1000, (falloff - *best) * 1000 / falloff);
  const __int128 u = q * q / 1000;
  const __int128 base = rules.hostile_field_base_milli;
  const __int128 multiplier = rules.hostile_field_multiplier;
  // Continuing with base 2000 and multiplier 3, extra is 2000 * 562 * 2 / 1000 = 2248 and the
  // field 4248. A multiplier of 0 is handled apart because multiplier - 1 would be negative and
  // eat into the base.
  const __int128 extra = multiplier == 0 ? 0 : base * u * (multiplier - 1) / 1000;
  const auto field = static_cast<std::int32_t>(std::min<__int128>(base + extra, kFieldMax));
  return HostileField{static_cast<std::uint64_t>(*best), field};
}

// True when the point lies within the supply radius, edge included, of a hangar of this team that
// has integrity left and whose root socket the team owns and has powered. A supply of 0 turns the
// rule off.
bool hangar_emergency_supply_active(const PowerGridNetwork& network, const MatchRules& rules, Team team,
                                    PlanarPosition point) {
  if (rules.emergency_supply_milli == 0 || team == Team::None) return false;
  const __int128 reach = squared_radius(rules.emergency_supply_radius_metres);
  for (std::size_t h = 0; h < 2; ++h) {
    // The same index h selects the hangar's state in the network and its root in the topology, so
    // both lists must keep the same order.
    const HangarRecord& hangar = network.hangars()[h];
    const SocketIndex root = network.topology().hangars()[h].root;
    const SocketState& s = network.sockets()[root];
    if (hangar.team == team && hangar.integrity > 0 && s.owner == team && s.powered &&
        squared_distance(point, network.topology().sockets()[root].position) <= reach) {
      return true;
    }
  }
  return false;
}

// Returns the net flow in milli units, positive for gain and negative for drain, and 0 where
// neither field reaches and no supply applies.
std::int32_t energy_flow_at(const PowerGridNetwork& network, const MatchRules& rules, Team team,
                            PlanarPosition point) {
  const auto friendly = friendly_field(network, rules, team, point);
  const auto hostile = hostile_power_field_at(network, rules, team, point);
  std::int64_t flow = 0;
  if (friendly && hostile) {
    const std::int64_t f = friendly->field, h = hostile->field;
    // With the hostile socket strictly nearer, the drain is limited: f 3000, h 9000 and a limit of
    // 4000 give -4000 instead of -6000. Equal distances go to the friendly side.
    if (hostile->distance_squared < friendly->distance_squared) {
      flow = std::max(f - h, -std::int64_t{rules.contested_drain_limit_milli});
    } else {
      // With the friendly socket at least as near, a share of its field survives. For f 3000 and
      // 250 permille that is 750, which beats 3000 - 9000; for f 5000 and h 1000 the difference of
      // 4000 wins. A nonzero share of a positive field keeps at least 1.
      const std::int64_t kept = f * rules.contested_share_permille / 1000;
      const std::int64_t g = (f > 0 && rules.contested_share_permille != 0) ? std::clamp<std::int64_t>(kept, 1, kFieldMax)
                                                                            : kept;
      flow = std::max(f - h, g);
    }
  } else if (friendly) {
    flow = friendly->field;
  } else if (hostile) {
    flow = -std::int64_t{hostile->field};
  }
  if (hangar_emergency_supply_active(network, rules, team, point)) {
    // The supply is a lower bound, not an addition, so a stronger flow passes unchanged.
    flow = std::max<std::int64_t>(flow, rules.emergency_supply_milli);
  }
  return veva_varu::saturating_cast<std::int32_t>(flow);
}

// Counts radiating sockets whose circle the segment from a to b touches, by comparing the distance
// from the socket to the nearest point of the segment with the radius.
std::uint8_t hostile_power_envelope_count_between(const PowerGridNetwork& network, const MatchRules& rules, Team team,
                                                  PlanarPosition a, PlanarPosition b) {
  using detail::u128;
  const __int128 reach = squared_radius(rules.hostile_field_radius_metres);
  const __int128 abx = static_cast<__int128>(b.x) - a.x, aby = static_cast<__int128>(b.y) - a.y;
  const __int128 length_squared = abx * abx + aby * aby;
  const auto specs = network.topology().sockets();
  unsigned count = 0;
  // Stopping at 255 keeps the result within its 8-bit return type.
  for (std::size_t i = 0; i < specs.size() && count < 255; ++i) {
    if (!radiates_hostile_field(network, i, team)) continue;
    const PlanarPosition s = specs[i].position;
    const __int128 asx = static_cast<__int128>(s.x) - a.x, asy = static_cast<__int128>(s.y) - a.y;
    // The dot product tells where the socket projects onto the segment: at or before a, at or past
    // b, or between them. The endpoint is nearest in the first two cases, the perpendicular foot
    // in the last.
    const __int128 dot = asx * abx + asy * aby;
    bool meets = false;
    if (a == b || dot <= 0) {
      meets = squared_distance(s, a) <= reach;
    } else if (dot >= length_squared) {
      meets = squared_distance(s, b) <= reach;
    } else {
      // cross² <= H² x |b - a|²; both sides reach 2^130, so compared in 256 bits.
      const __int128 cross = abx * asy - aby * asx;
      // The cross product is the perpendicular distance times the segment length. For a (0,0), b
      // (10,0) and s (4,3) it is 30, and 900 <= reach * 100 holds from reach 9 up, which is the
      // distance 3 squared. This avoids a division.
      const u128 magnitude = static_cast<u128>(cross < 0 ? -cross : cross);
      meets = detail::product_at_most(magnitude, magnitude, static_cast<u128>(reach), static_cast<u128>(length_squared));
    }
    if (meets) ++count;
  }
  return static_cast<std::uint8_t>(count);
}

}  // namespace qorv_simulation
