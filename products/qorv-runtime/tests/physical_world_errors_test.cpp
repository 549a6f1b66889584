// Every text of the physical world's two errors, with the values they carry.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qorv_runtime/physical_world_errors.h"

namespace qorv_runtime {
namespace physical_world_errors_test {
namespace {

using qorv_host_api::HostPhysicsError;
using Materialization = PhysicalArenaMaterializationError;
using Update = PhysicalShipWorldUpdateError;
namespace query = qorv_arena_data::collision_query;
namespace sim = qorv_simulation;

// Checks the wording and numeric codes of the arena materialization error and the ship world
// update error against fixed tables. Each test builds errors through the of() and of_host()
// factories, then compares what message() prints with the expected text. The arena error is also
// taken to a byte and back, while the update error wraps errors of other subsystems and has to
// pass their texts on. The host texts below are indexed by the numeric value of HostPhysicsError,
// so their order must follow that enum; two tests read them, once through the update error and
// once straight from the host API.
const char* const kHostTexts[] = {
    "native physics capability is unavailable",
    "native physics rejected an argument",
    "native physics world is already initialized",
    "native physics world is not initialized",
    "native physics body identity already exists",
    "native physics body identity is missing",
    "native physics body capacity is exhausted",
    "native physics emitted a malformed event or callback panicked",
    "native physics host operation failed",
};

// Bytes 0 to 8 carry the host error's own value and 9 to 12 the arena's own kinds, so the code
// space has no gap. For example, host value 3 becomes byte 3, and from_byte(3) must give back an
// equal error, although its text is the same as that of the other eight host values.
TEST(PhysicalArenaMaterializationError, EachByteHasItsText) {
  struct Row {
    std::uint8_t byte;
    Materialization error;
    const char* text;
  };
  std::vector<Row> rows;
  for (std::uint8_t v = 0; v < 9; ++v) {
    // The host's own text is not part of the message.
    rows.push_back({v, Materialization::of_host(static_cast<HostPhysicsError>(v)),
                    "native host rejected a compiled arena physics body"});
  }
  // From here the byte is written out by hand, so renumbering a kind fails the test even if
  // to_byte() and from_byte() still agree with each other.
  rows.push_back({9, Materialization::of(Materialization::Kind::InvalidSpatialIndex),
                  "compiled arena collision ownership is invalid"});
  rows.push_back({10, Materialization::of(Materialization::Kind::InvalidCollisionPrimitive),
                  "compiled arena collision primitive is not representable"});
  rows.push_back({11, Materialization::of(Materialization::Kind::InvalidTerrain),
                  "compiled arena terrain heightfield is not representable"});
  rows.push_back({12, Materialization::of(Materialization::Kind::Capacity),
                  "compiled arena exceeds the fixed native physics body capacity"});
  for (const Row& row : rows) {
    // Widened to int because a std::uint8_t would be printed as a character in the failure trace.
    SCOPED_TRACE(int{row.byte});
    EXPECT_EQ(message(row.error), row.text);
    EXPECT_EQ(row.error.to_byte(), row.byte);
    EXPECT_EQ(Materialization::from_byte(row.byte), row.error);
  }
  // 13 is the first byte past the last kind and 255 the largest one; both must give an empty
  // optional, not an error with an undefined kind.
  EXPECT_EQ(Materialization::from_byte(13), std::nullopt);
  EXPECT_EQ(Materialization::from_byte(255), std::nullopt);
}

TEST(PhysicalShipWorldUpdateError, EachVariantPrintsItsText) {
  struct Row {
    Update error;
    // An owning string, since some rows hold the result of sim::message() and others a literal.
    std::string text;
  };
  // The fleet and match command rows take their expected text from sim::message() on the same
  // value, so they check that the wrapper forwards it unchanged, not the wording itself. A host
  // error inside a materialization error prints the general arena text, unlike one wrapped
  // directly.
  std::vector<Row> rows = {
      {Update::of(Update::Kind::MissingPlayer), "physical ship player is missing"},
      {Update::of(Update::Kind::InvalidAcceptancePair), "guided acceptance requires two active opposing ships"},
      {Update::of(Update::Kind::InvalidAcceptancePosition), "acceptance relocation position is invalid"},
      {Update::of(Update::Kind::MissingStrategicActor), "physical ship has no strategic actor binding"},
      {Update::of(Update::Kind::MissingStrategicShip), "physical ship strategic fleet entry is missing"},
      {Update::of(Update::Kind::MissingSpawnHeight), "physical ship respawn has no compiled height"},
      {Update::of(Update::Kind::InvalidSpawnFacing), "physical ship respawn facing is invalid"},
      {Update::of(sim::SimulationInputError::non_finite("solid impact velocity")),
       "solid impact velocity must be finite"},
      {Update::of(sim::SimulationInputError::out_of_range("yaw_degrees")), "yaw_degrees is outside its valid range"},
      {Update::of(query::ArenaCollisionQueryError::allocation()), "arena collision query allocation failed"},
      {Update::of(query::ArenaCollisionQueryError::invalid_input("AABB")), "arena collision query AABB is invalid"},
      {Update::of(query::ArenaCollisionQueryError::invalid_prepared_data()),
       "arena collision query found inconsistent prepared data"},
      {Update::of(sim::FleetMutationError{sim::FleetMutationErrorKind::CapacityReached, 24}),
       sim::message(sim::FleetMutationError{sim::FleetMutationErrorKind::CapacityReached, 24})},
      {Update::of(sim::MatchCommandRejection{sim::MatchCommandRejectionKind::OutOfOrder, 8}),
       sim::message(sim::MatchCommandRejection{sim::MatchCommandRejectionKind::OutOfOrder, 8})},
      {Update::of(sim::DeployableDamageError::TargetMissing), "deployable damage target is missing"},
      {Update::of(sim::DeployableDamageError::TargetFriendly), "deployable damage target is friendly"},
      {Update::of(sim::DeployableDamageError::TargetInactive), "deployable damage target is inactive"},
      {Update::of(sim::DeployableDamageError::NonPositiveDamage), "deployable damage must be positive"},
      {Update::of(sim::DeployableDamageError::InconsistentState), "deployable damage target state is inconsistent"},
      {Update::of(CombatWorldError::MissingPlayer), "combat player is missing"},
      {Update::of(CombatWorldError::InvalidRelation), "combat elimination relation is invalid"},
      {Update::of(CombatWorldError::TimelineOverflow), "combat elimination timeline overflowed"},
      {Update::of(CombatWorldError::CounterOverflow), "combat player counter overflowed"},
      {Update::of(Materialization::of(Materialization::Kind::Capacity)),
       "compiled arena exceeds the fixed native physics body capacity"},
      {Update::of(Materialization::of_host(HostPhysicsError::Capacity)),
       "native host rejected a compiled arena physics body"},
      {Update::of(Update::Kind::ExplosionHistoryLost), "explosion source history was overwritten before resolution"},
      {Update::of(Update::Kind::ExplosionCapacity), "explosion chain exceeded its fixed-step capacity"},
  };
  // The bound must equal the number of entries in kHostTexts; a larger one would read past the
  // array.
  for (std::uint8_t v = 0; v < 9; ++v) rows.push_back({Update::of(static_cast<HostPhysicsError>(v)), kHostTexts[v]});
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(message(row.error), row.text);
  }
  // Pins the kind number that of() picks from its argument's type, which the texts alone would not
  // show: inserting a kind ahead of these two would shift 16 or 12.
  EXPECT_EQ(static_cast<int>(Update::of(HostPhysicsError::HostFailure).kind), 16);
  EXPECT_EQ(static_cast<int>(Update::of(CombatWorldError::MissingPlayer).kind), 12);
}

TEST(HostPhysicsError, TextsAreTheSystemsOwn) {
  for (std::uint8_t v = 0; v < 9; ++v) {
    EXPECT_EQ(qorv_host_api::error_text(static_cast<HostPhysicsError>(v)), kHostTexts[v]);
  }
}

}  // namespace
}  // namespace physical_world_errors_test
}  // namespace qorv_runtime
