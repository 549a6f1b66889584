// A whole match driven by the bytes: commands of every kind with valid and
// invalid payloads and sequences, strategic ticks with collision inputs,
// deployable placements, cancellations, damage and weapon requests,
// designations, guided launches, destructions and rewards. Nothing may throw
// (an invariant violation would end the run), every refusal has its text, a
// refused command spends exactly its sequence and emits nothing, and the
// event ring never outgrows its capacity.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "match_builders.h"
#include "qorv_simulation/power_grid_match.h"

namespace {

using namespace qorv_simulation;

// A cursor over borrowed input. A read past the end gives 0 and leaves the cursor where it is, so
// a step cut off by the end of the input still completes with zeros for its remaining fields.
class Bytes {
 public:
  Bytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool more() const { return at_ < size_; }
  std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  std::uint16_t u16() { return static_cast<std::uint16_t>(byte() | (byte() << 8)); }
  std::uint32_t u32() { return static_cast<std::uint32_t>(u16()) | (static_cast<std::uint32_t>(u16()) << 16); }
  // A selector byte divisible by 8 takes the whole 32-bit range. Otherwise the signed 16-bit value
  // keeps its sign through the remainder and lands in -1199..1199, so -1300 becomes -100.
  std::int32_t coordinate() { return byte() % 8 == 0 ? static_cast<std::int32_t>(u32()) : static_cast<std::int16_t>(u16()) % 1200; }
  // Millimetres: mostly within the grid, sometimes any 32-bit value.
  std::int32_t millimetres() {
    // The remainder is taken before scaling, so the common case is a whole number of metres within
    // 1,199,000 either way: 1500 gives 300, then 300000.
    return byte() % 8 == 0 ? static_cast<std::int32_t>(u32()) : static_cast<std::int16_t>(u16()) % 1200 * 1000;
  }
  Team team() { return static_cast<Team>(byte() % 3); }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

// command() and others() index this with a byte modulo 8, so a change in its length has to be
// matched in both.
constexpr const char* kActors[] = {"a0", "a1", "a2", "b0", "b1", "b2", "", "zz"};

// Aborts rather than asserts, so the checks stay active in builds that define NDEBUG.
void require(bool condition) {
  if (!condition) std::abort();
}

void command(PowerGridMatch& match, Bytes& in) {
  MatchCommand c;
  c.kind = static_cast<MatchCommandKind>(in.byte() % 10);
  c.actor = kActors[in.byte() % 8];
  c.team = in.team();
  // Fifteen selector values in sixteen use the sequence the match expects next. Random sequences
  // alone would nearly all stop at the order check and leave the command rules behind it
  // unreached.
  c.sequence = in.byte() % 16 == 0 ? in.u32() : match.next_sequence();
  c.position = {in.coordinate(), in.coordinate()};
  c.amount = in.byte() % 4 == 0 ? in.u32() : in.u16();
  c.structure = static_cast<PowerGridStructureKind>(in.byte() % 3);
  c.socket = static_cast<SocketIndex>(in.byte() % 12);
  c.damage = in.byte() % 4 == 0 ? in.u32() : in.u16();
  c.hangar = in.byte() % 3;
  // Both values are taken before apply(), which can advance the sequence and add events.
  const std::uint64_t expected = match.next_sequence();
  const std::size_t events = match.events().size();
  const auto result = match.apply(c);
  if (result) {
    require(!debug_string(*result).empty());
    return;
  }
  require(!message(result.error()).empty());
  // An out-of-order refusal does not spend the expected sequence, so it returns before the checks
  // below. With 7 expected and 9 sent, the error must name 7.
  if (result.error().kind == MatchCommandRejectionKind::OutOfOrder) {
    require(result.error().expected == expected && c.sequence != expected);
    return;
  }
  // Any other refusal has used up the sequence: if 7 was expected, 7 is now the last one.
  require(match.last_sequence() == expected);
  require(match.events().size() == events || match.events().size() == match.event_capacity());
}

void tick(PowerGridMatch& match, Bytes& in, std::vector<DeployableCollisionInput>& inputs) {
  test_support::clear_inputs(match, inputs);
  for (DeployableCollisionInput& input : inputs) input.clear = in.byte() % 4 != 0;
  // The extra entry may repeat an input already listed or match nothing live, which drives the
  // tick into its refusals.
  if (in.byte() % 16 == 0) inputs.push_back({in.byte() % 40u, true});
  const auto ticked = match.advance_tick_with_deployable_collisions(inputs);
  if (!ticked) require(!message(ticked.error()).empty());
}

void deployables(PowerGridMatch& match, Bytes& in) {
  // Operators are 0..23, so 24 reaches the refusal for an unknown operator.
  const std::uint8_t op = in.byte() % 25;
  const Team team = in.team();
  switch (in.byte() % 4) {
    case 0: {
      // The fields are read in the order written, so reordering them changes what an existing
      // input means. Yaw spans -200000..199999, wider than the accepted -180000..179999: a draw of
      // 390000 becomes 190000 and is an invalid pose. One-byte sequences often repeat or go
      // backwards, which exercises the memo's replay, stale and conflict answers.
      const DeployablePlacementRequest request{.x = in.millimetres(),
                                               .y = in.coordinate(),
                                               .z = in.millimetres(),
                                               .yaw = static_cast<std::int32_t>(in.u32() % 400000) - 200000,
                                               .sequence = in.byte(),
                                               .socket = static_cast<SocketIndex>(in.byte() % 12),
                                               .configuration = static_cast<DeployableConfiguration>(in.byte() % 4),
                                               .replace = in.byte() % 3 == 0};
      // The match judges the same point and socket that the request carries, and its quality and
      // verdict are passed on unchanged.
      const auto admission = match.deployable_placement_admission(team, request.x, request.z, request.socket, in.byte() % 9);
      (void)match.deployables_mut().request_placement(op, team, request, admission.quality, admission.verdict);
      break;
    }
    case 1: (void)match.deployables_mut().request_cancellation(op, team, in.byte()); break;
    case 2: {
      // Ids are handed out upwards from 1, so 0..39 covers the earliest deployables as well as ids
      // not in use.
      const auto hit = match.deployables_mut().damage(in.byte() % 40, team, in.u16());
      if (!hit) require(!message(hit.error()).empty());
      break;
    }
    default: {
      const DeployableWeaponRequest request{
          .target = {static_cast<DeployableTargetTag>(in.byte() % 3), static_cast<std::uint8_t>(in.byte() % 30), in.byte() % 40u},
          .aim_yaw = static_cast<std::int32_t>(in.u32() % 400000) - 200000,
          .aim_pitch = static_cast<std::int32_t>(in.u32() % 200000) - 100000,
          .line_of_sight = in.byte() % 2 == 0,
          .in_range = in.byte() % 2 == 0,
          .capacity_available = in.byte() % 2 == 0};
      const auto shot = match.resolve_deployable_weapon(in.byte() % 40, request);
      if (!shot) require(!message(shot.error()).empty());
      break;
    }
  }
}

// Actor and team are drawn independently, so they need not belong together. The results are
// dropped because refusals are expected here; what counts is that nothing throws and that the
// caller's bounds still hold.
void others(PowerGridMatch& match, Bytes& in) {
  const char* actor = kActors[in.byte() % 8];
  const Team team = in.team();
  switch (in.byte() % 7) {
    case 0: (void)match.request_tactical_designation(actor, team, in.byte() % 2 == 0, in.byte() % 12, in.byte() % 4); break;
    case 1: (void)match.fleet_mut().reserve_guided_launch(actor, team, GuidedPayload::Kinetic); break;
    case 2: (void)match.commit_guided_launch(actor, team, in.byte() % 4); break;
    case 3: (void)match.cancel_guided_launch(actor, team, in.byte() % 2 == 0 ? std::nullopt : std::optional<std::uint64_t>(in.byte() % 4)); break;
    case 4: (void)match.destroy_physical_ship(in.byte() % 8); break;
    case 5: (void)match.reward_enemy_ship_elimination_with_inactive_credit(in.byte() % 8); break;
    default: (void)match.damage_hangar_from_explosion(in.byte() % 8, team, in.byte() % 3, in.u16()); break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Bytes in(data, size);
  MatchRules rules = kDefaultMatchRules;
  // A capacity of 1..64 lets the ring fill within a short script.
  rules.event_capacity = 1 + in.byte() % 64;
  rules.hangar_protection_ticks = in.byte() % 2 == 0 ? 0 : 900;
  rules.capture_duration_ticks = 1 + in.byte() % 8;
  // Gives 200..1220 ticks, short enough for a script to play past the end of the match.
  rules.match_duration_ticks = 200 + in.byte() * 4u;
  PowerGridMatch match = test_support::new_match(test_support::pad_grid(), rules, 1 + in.byte() % 24);
  std::vector<DeployableCollisionInput> inputs;
  // Stopping when the input runs out matters because later reads would all be 0 and keep choosing
  // command(). The step cap bounds the run time, as one step can run up to 31 ticks.
  for (int step = 0; step < 4096 && in.more(); ++step) {
    switch (in.byte() % 6) {
      case 0:
      case 1: command(match, in); break;
      case 2: tick(match, in, inputs); break;
      case 3: deployables(match, in); break;
      case 4: others(match, in); break;
      default:
        // A burst moves time on cheaply: seven bursts of 31 make 217 ticks, enough to outlast the
        // shortest match.
        for (int i = in.byte() % 32; i > 0; --i) tick(match, in, inputs);
        break;
    }
    // Checked after each step, whichever operation ran, since only command() looks at the event
    // count itself.
    require(match.events().size() <= match.event_capacity());
    require(match.deployables().len() <= kDeployableSlots);
  }
  return 0;
}
