// The strategic state model: actor identities and what they name, the
// records' and the state's checks in their order, and target resolution.
#include "qorv_protocol/strategic_state.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "strategic_samples.h"

namespace strategic_state_test {
namespace {

using namespace qorv_protocol;
using namespace qorv_protocol_test;
using SErr = StrategicStateValueError;
using Kind = StrategicTargetIdentity::Kind;

// Building an identity and reading what it names are separate steps: try_new accepts
// "deployable-007" as text, and target_identity then names nothing. The prefix counts only with
// its hyphen, so "deployablex12" is a player. The number after it must be plain decimal from 1 to
// 2^63 - 1, with no sign, leading zero or trailing letter.
TEST(StrategicActorId, TargetIdentityRows) {
  const struct {
    std::string text;
    std::optional<Kind> kind;  // none: names nothing
    // Compared for Deployable rows alone; the 0 in the others is a filler.
    std::uint64_t deployable;
  } rows[] = {
      {"player-00", Kind::Player, 0},
      {"deployable", Kind::Player, 0},
      {"deployablex12", Kind::Player, 0},
      {"deployable-", std::nullopt, 0},
      {"deployable-0", std::nullopt, 0},
      {"deployable-007", std::nullopt, 0},
      {"deployable-1x", std::nullopt, 0},
      {"deployable--1", std::nullopt, 0},
      {"deployable-4", Kind::Deployable, 4},
      {"deployable-9223372036854775807", Kind::Deployable, 9223372036854775807ull},
      {"deployable-9223372036854775808", std::nullopt, 0},
      {"deployable-99999999999999999999", std::nullopt, 0},
  };
  for (const auto& row : rows) {
    const auto id = StrategicActorId::try_new(row.text);
    ASSERT_TRUE(id) << row.text;
    const auto target = id->target_identity();
    // Once both sides agree on having a value, a non-empty target below guarantees that row.kind
    // is set too, so dereferencing it is defined.
    ASSERT_EQ(target.has_value(), row.kind.has_value()) << row.text;
    if (!target) continue;
    EXPECT_EQ(target->kind, *row.kind) << row.text;
    if (target->kind == Kind::Deployable) {
      EXPECT_EQ(target->deployable, row.deployable) << row.text;
    } else {
      // A player identity keeps the whole text, "deployablex12" included; nothing is stripped from
      // it.
      EXPECT_EQ(target->player, row.text);
    }
  }
  // Each text breaks one rule of try_new: empty, 65 bytes, a leading space, a control byte, and
  // U+009F, a control character that takes two bytes in UTF-8.
  for (const std::string& bad :
       {std::string{}, std::string(65, 'p'), std::string(" p"), std::string("p\x01"), std::string("p\xC2\x9F")}) {
    EXPECT_FALSE(StrategicActorId::try_new(bad)) << bad;
  }
  EXPECT_TRUE(StrategicActorId::try_new(std::string(64, 'p')));
}

// Each row edits one valid ship and gives the first error try_new must report. Rows with two
// faults fix the order of the checks: a wrong team is reported before a wrong identity, and an
// enum out of range before a negative counter. A request's revision has two refusals: 0 is
// Timeline, -3 is Counter.
TEST(StrategicShip, TryNewChecksInOrder) {
  using Edit = std::function<void(StrategicShip&)>;
  const struct {
    const char* name;
    Edit edit;
    std::optional<SErr> error;
  } rows[] = {
      {"busy ship", [](StrategicShip&) {}, std::nullopt},
      {"team none before identity",
       [](StrategicShip& s) {
         s.team = ReplicatedTeam::None;
         s.actor = actor("deployable-4");
       },
       SErr::Team},
      {"a deployable identity", [](StrategicShip& s) { s.actor = actor("deployable-4"); }, SErr::Identity},
      {"an identity naming nothing", [](StrategicShip& s) { s.actor = actor("deployable-04"); }, SErr::Identity},
      {"om 4 before counters",
       [](StrategicShip& s) {
         s.energy_service = 4;
         s.energy = -1;
       },
       SErr::Enum},
      {"lp 2", [](StrategicShip& s) { s.launch_payload = 2; }, SErr::Enum},
      {"negative cell", [](StrategicShip& s) { s.ordnance_cells[2] = -1; }, SErr::Counter},
      {"negative reserved energy", [](StrategicShip& s) { s.reserved_energy = -1; }, SErr::Counter},
      {"negative flare expiry", [](StrategicShip& s) { s.flare_expiry = -1; }, SErr::Timeline},
      {"request revision 0", [](StrategicShip& s) { s.deployable_request->revision = 0; }, SErr::Timeline},
      {"request revision negative", [](StrategicShip& s) { s.deployable_request->revision = -3; }, SErr::Counter},
      {"request value 0", [](StrategicShip& s) { s.deployable_request->second = 0; }, SErr::Timeline},
      {"kind 1 without first",
       [](StrategicShip& s) {
         // Missing values are reported as Enum, because which values may be present depends on the
         // kind.
         s.deployable_request->first.reset();
         s.deployable_request->second.reset();
       },
       SErr::Enum},
      {"kind 2 with both", [](StrategicShip& s) { s.deployable_request->kind = 2; }, SErr::Enum},
      {"kind 2 with first",
       [](StrategicShip& s) {
         // Kind 2 takes the first value alone: the row above keeps both and is refused, this one
         // drops the second and passes.
         s.deployable_request->kind = 2;
         s.deployable_request->second.reset();
       },
       std::nullopt},
      {"kind 5 with none",
       [](StrategicShip& s) {
         // Revision 3 and kind 5, accepted with neither value present.
         s.deployable_request = StrategicDeployableRequest{3, 5, std::nullopt, std::nullopt};
       },
       std::nullopt},
      {"kind 3 with a value",
       [](StrategicShip& s) {
         s.deployable_request = StrategicDeployableRequest{3, 3, 4, std::nullopt};
       },
       SErr::Enum},
  };
  for (const auto& row : rows) {
    // A new ship for each row keeps one row's edit from reaching the next.
    StrategicShip ship = busy_ship(3);
    row.edit(ship);
    const auto result = StrategicShip::try_new(ship);
    if (row.error) {
      // error() may be read only when there is no value, so this assertion has to stop the test
      // first.
      ASSERT_FALSE(result) << row.name;
      EXPECT_EQ(result.error(), *row.error) << row.name;
    } else {
      ASSERT_TRUE(result) << row.name << ": " << message(result.error());
      // The accepted ship equals its input, so try_new checks the values without adjusting them.
      EXPECT_EQ(*result, ship);
    }
  }
}

// The rows pin the ends of ranges as well as the order. Yaw is half open, from -180000 up to but
// not including 180000, while aim pitch still accepts 90000. An operator may not be a deployable,
// whereas a target may, as long as its text names something.
TEST(StrategicDeployable, TryNewChecksInOrder) {
  using Edit = std::function<void(StrategicDeployable&)>;
  const struct {
    const char* name;
    Edit edit;
    std::optional<SErr> error;
  } rows[] = {
      {"busy deployable", [](StrategicDeployable&) {}, std::nullopt},
      {"id 0 before team",
       [](StrategicDeployable& d) {
         d.id = 0;
         d.team = ReplicatedTeam::None;
       },
       SErr::Timeline},
      {"id 2^63", [](StrategicDeployable& d) { d.id = 1ull << 63; }, SErr::Timeline},
      {"team none", [](StrategicDeployable& d) { d.team = ReplicatedTeam::None; }, SErr::Team},
      {"operator a deployable", [](StrategicDeployable& d) { d.operator_id = actor("deployable-4"); }, SErr::Identity},
      {"target a deployable", [](StrategicDeployable& d) { d.target = actor("deployable-4"); }, std::nullopt},
      {"target naming nothing", [](StrategicDeployable& d) { d.target = actor("deployable-04"); }, SErr::Identity},
      {"configuration 4", [](StrategicDeployable& d) { d.configuration = 4; }, SErr::Enum},
      {"lifecycle 5", [](StrategicDeployable& d) { d.lifecycle = 5; }, SErr::Enum},
      {"pause 3", [](StrategicDeployable& d) { d.pause = 3; }, SErr::Enum},
      {"efficiency 1001", [](StrategicDeployable& d) { d.efficiency = 1001; }, SErr::Enum},
      {"yaw -180000", [](StrategicDeployable& d) { d.yaw = -180'000; }, std::nullopt},
      {"yaw 179999", [](StrategicDeployable& d) { d.yaw = 179'999; }, std::nullopt},
      {"yaw 180000", [](StrategicDeployable& d) { d.yaw = 180'000; }, SErr::Enum},
      {"aim yaw -180001", [](StrategicDeployable& d) { d.aim_yaw = -180'001; }, SErr::Enum},
      {"aim pitch 90000", [](StrategicDeployable& d) { d.aim_pitch = 90'000; }, std::nullopt},
      {"aim pitch 90001", [](StrategicDeployable& d) { d.aim_pitch = 90'001; }, SErr::Enum},
      {"fire sequence 2^63", [](StrategicDeployable& d) { d.fire_sequence = 1ull << 63; }, SErr::Timeline},
      {"health at maximum", [](StrategicDeployable& d) { d.health = d.maximum_health; }, std::nullopt},
      {"health over maximum", [](StrategicDeployable& d) { d.health = d.maximum_health + 1; }, SErr::Counter},
      {"maximum 0 with health 0",
       [](StrategicDeployable& d) {
         // Health 0 does not exceed maximum 0, so the refusal shows that the maximum itself must
         // be above 0.
         d.health = 0;
         d.maximum_health = 0;
       },
       SErr::Counter},
      {"fabrication over required", [](StrategicDeployable& d) { d.fabrication = d.fabrication_required + 1; },
       SErr::Counter},
      {"charge over capacity", [](StrategicDeployable& d) { d.charge = d.capacity + 1; }, SErr::Counter},
      {"negative cooldown", [](StrategicDeployable& d) { d.cooldown = -1; }, SErr::Counter},
  };
  for (const auto& row : rows) {
    StrategicDeployable deployable = busy_deployable(5);
    row.edit(deployable);
    const auto result = StrategicDeployable::try_new(deployable);
    if (row.error) {
      ASSERT_FALSE(result) << row.name;
      EXPECT_EQ(result.error(), *row.error) << row.name;
    } else {
      EXPECT_TRUE(result) << row.name << ": " << message(result.error());
    }
  }
}

// The sample fills its four arrays to their limits, so a single push_back is enough to go over.
// The rows change the sample's plain data, and build() then has to return the first error or a
// state.
TEST(StrategicState, TryNewChecksInOrder) {
  using Edit = std::function<void(StrategicSample&)>;
  const struct {
    const char* name;
    Edit edit;
    std::optional<SErr> error;
  } rows[] = {
      {"busy state", [](StrategicSample&) {}, std::nullopt},
      {"empty arrays",
       [](StrategicSample& s) {
         // An objective focus is an index into the sockets, so it is cleared along with them; no
         // index is valid for an empty array.
         s.sockets.clear();
         s.edges.clear();
         s.ships.clear();
         s.deployables.clear();
         s.parts.objective_focus = {};
       },
       std::nullopt},
      {"empty arrays, hangar owner none",
       [](StrategicSample& s) {
         s.sockets.clear();
         s.parts.objective_focus = {};
         s.parts.hangars[1].owner = ReplicatedTeam::None;
       },
       SErr::Team},
      {"33 sockets", [](StrategicSample& s) { s.sockets.push_back({}); }, SErr::Capacity},
      {"49 edges", [](StrategicSample& s) { s.edges.push_back(true); }, SErr::Capacity},
      {"25 ships", [](StrategicSample& s) { s.ships.push_back(sample_ship(0)); }, SErr::Capacity},
      {"37 deployables", [](StrategicSample& s) { s.deployables.push_back(busy_deployable(99)); }, SErr::Capacity},
      {"focus 5 of 5 sockets",
       [](StrategicSample& s) {
         // Five sockets have indexes 0 to 4, so focus 5 is refused as Capacity and focus 4 in the
         // next row passes.
         s.sockets.resize(5);
         s.parts.objective_focus = {std::nullopt, std::optional<std::uint16_t>{5}};
       },
       SErr::Capacity},
      {"focus 4 of 5 sockets",
       [](StrategicSample& s) {
         s.sockets.resize(5);
         s.parts.objective_focus = {std::nullopt, std::optional<std::uint16_t>{4}};
       },
       std::nullopt},
      {"repeated ship before capacity-free checks",
       [](StrategicSample& s) {
         // This actor already belongs to another ship, and the tick below is bad as well. Identity
         // as the answer shows that repeats are looked for before the tick's range.
         s.ships[5].actor = actor("player-03");
         s.parts.tick = 1ull << 63;
       },
       SErr::Identity},
      {"repeated deployable id", [](StrategicSample& s) { s.deployables[8].id = s.deployables[2].id; }, SErr::Identity},
      {"tick 2^63", [](StrategicSample& s) { s.parts.tick = 1ull << 63; }, SErr::Timeline},
      {"command sequence 2^63", [](StrategicSample& s) { s.parts.command_sequence = 1ull << 63; }, SErr::Timeline},
      {"ss 3 with negative health",
       [](StrategicSample& s) {
         s.sockets[4].structure = 3;
         s.sockets[4].health = -1;
       },
       SErr::Enum},
      {"sc 1001", [](StrategicSample& s) { s.sockets[4].construction_permille = 1001; }, SErr::Enum},
      {"negative shield", [](StrategicSample& s) { s.sockets[4].shield = -1; }, SErr::Counter},
      {"socket before a later one",
       [](StrategicSample& s) {
         // Within one socket Enum comes before Counter, as the "ss 3" row shows. Here the Counter
         // of socket 1 still beats the Enum of socket 2, so a socket is finished before the next
         // one begins.
         s.sockets[1].shield_recovery_delay = -1;
         s.sockets[2].structure = 9;
       },
       SErr::Counter},
      {"capture 1001", [](StrategicSample& s) { s.parts.hangars[0].capture_permille = 1001; }, SErr::Team},
      {"hangar health negative", [](StrategicSample& s) { s.parts.hangars[1].health = -1; }, SErr::Counter},
      {"designation revision 0", [](StrategicSample& s) { s.parts.designations[1].revision = 0u; }, SErr::Timeline},
      {"designator a deployable",
       [](StrategicSample& s) { s.parts.designations[0].designator = actor("deployable-3"); }, SErr::Identity},
      {"designation tick negative", [](StrategicSample& s) { s.parts.designations[1].tick = -1; }, SErr::Timeline},
      {"a record its constructor refuses", [](StrategicSample& s) { s.ships[2].team = ReplicatedTeam::None; },
       SErr::Team},
  };
  for (const auto& row : rows) {
    StrategicSample sample = busy_sample();
    row.edit(sample);
    const auto state = sample.build();
    if (row.error) {
      ASSERT_FALSE(state) << row.name;
      EXPECT_EQ(state.error(), *row.error) << row.name;
    } else {
      ASSERT_TRUE(state) << row.name << ": " << message(state.error());
    }
  }
  // An error stands for a group of faults that can be wider than its text: Capacity also covers a
  // focus index past the sockets, and Counter a health above its maximum. The wording is compared
  // exactly, so a changed message has to be changed here too.
  EXPECT_EQ(message(SErr::Capacity), "strategic state exceeds its fixed protocol capacity");
  EXPECT_EQ(message(SErr::Timeline), "strategic timeline is outside signed 64-bit range");
  EXPECT_EQ(message(SErr::Counter), "strategic counter is outside signed 32-bit range");
  EXPECT_EQ(message(SErr::Team), "strategic team relationship is invalid");
  EXPECT_EQ(message(SErr::Identity), "strategic actor identity is invalid");
  EXPECT_EQ(message(SErr::Enum), "strategic enum value is invalid");
}

// resolve_target answers with a variant: a ship pointer, a deployable pointer, or monostate when
// nothing matches.
TEST(StrategicState, KeepsTheUsedPartsAndResolvesTargets) {
  StrategicSample sample = busy_sample();
  // Id 12 differs from index 4, so a lookup that took the number for an array index would return
  // the wrong deployable.
  sample.deployables[4].id = 12;
  const auto state = sample.build();
  ASSERT_TRUE(state);
  EXPECT_EQ(state->sockets().size(), 32u);
  EXPECT_EQ(state->edges().size(), 48u);
  EXPECT_EQ(state->ships().size(), 24u);
  EXPECT_EQ(state->deployables().size(), 36u);
  EXPECT_EQ(state->ships()[7], sample.ships[7]);

  const auto resolve = [&](const std::string& text) { return state->resolve_target(actor(text)); };
  const StrategicTargetRef ship = resolve("player-07");
  ASSERT_TRUE(std::holds_alternative<const StrategicShip*>(ship));
  // The comparison is by address: the pointer must lead to the very element that ships() exposes,
  // not to a copy, and so is valid no longer than that array.
  EXPECT_EQ(std::get<const StrategicShip*>(ship), &state->ships()[7]);
  const auto deployable = resolve("deployable-12");
  ASSERT_TRUE(std::holds_alternative<const StrategicDeployable*>(deployable));
  EXPECT_EQ(std::get<const StrategicDeployable*>(deployable), &state->deployables()[4]);
  // player-0 is not player-00, as players match by exact text. deployable-012 fails for its
  // leading zero although id 12 exists, while deployable-13 is well formed but has no record. All
  // five end as monostate, not as an error.
  for (const char* nothing : {"player-24", "player-0", "deployable-13", "deployable-012", "deployable-"}) {
    EXPECT_TRUE(std::holds_alternative<std::monostate>(resolve(nothing))) << nothing;
  }
}

}  // namespace

}  // namespace strategic_state_test
