// Preparing arena candidates from real runtime arena documents, and the
// owner's pending slot.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "qorv_game_product/arena/arena_owner.h"
#include "qorv_testing/files.h"

namespace arena_owner_test {
namespace {

namespace ao = qorv_game_product::arena_owner;

// Builds the path from QORV_SOURCE_DIR, so the tests find their assets whatever directory they are
// started from.
std::string document(const std::string& relative) {
  return qorv_testing::read_text(std::string(QORV_SOURCE_DIR) + "/" + relative);
}

// The static local is filled on the first call and lives until the program ends, so the returned
// reference stays valid and the tests that use this arena share one read of the file.
const std::string& rift() {
  static const std::string text = document("assets/maps/rift-crucible.runtime-arena.json");
  return text;
}

TEST(ArenaOwner, PreparingTwiceGivesEqualCandidates) {
  // The result wraps an owning pointer: the first * takes the pointer out of the result, and ->
  // then reaches the candidate. Passing nullopt asks for no particular gameplay identity.
  const auto first = ao::prepare_candidate(rift(), std::nullopt);
  const auto second = ao::prepare_candidate(rift(), std::nullopt);
  ASSERT_TRUE(first && second);
  EXPECT_EQ((*first)->prepared.canonical_json, (*second)->prepared.canonical_json);
  EXPECT_EQ((*first)->route_plan, (*second)->route_plan);
  EXPECT_EQ((*first)->model_set, (*second)->model_set);
  // Two empty plans or two absent model sets would also compare equal, so these two checks make
  // the comparison above mean something.
  EXPECT_FALSE((*first)->route_plan.edge_segments.empty());
  EXPECT_TRUE((*first)->model_set.has_value());
}

TEST(ArenaOwner, ExpectedIdentity) {
  const auto prepared = ao::prepare_candidate(rift(), std::nullopt);
  ASSERT_TRUE(prepared);
  // The identity comes from a first preparation without an expectation, so the test needs no hash
  // written into it and goes on working when the map changes.
  const ao::GameplayIdentity identity = (*prepared)->prepared.source_gameplay_sha256;
  EXPECT_TRUE(ao::prepare_candidate(rift(), identity).has_value());
  // One flipped bit in the first, an inner or the last of the 32 bytes must be enough for a
  // refusal. A comparison that stopped early or skipped an end would let one of these through.
  for (const std::size_t byte : {0u, 13u, 31u}) {
    ao::GameplayIdentity other = identity;
    other[byte] ^= 0x01;
    EXPECT_EQ(ao::prepare_candidate(rift(), other).error(), ao::GameArenaError::IdentityMismatch) << byte;
  }
}

TEST(ArenaOwner, RefusalsAndTheirNames) {
  // The first text cannot be parsed at all, while the second is well-formed JSON without any arena
  // content. Each must stop at its own stage, with its own error.
  EXPECT_EQ(ao::prepare_candidate("{not json", std::nullopt).error(), ao::GameArenaError::InvalidJson);
  EXPECT_EQ(ao::prepare_candidate("{}", std::nullopt).error(), ao::GameArenaError::ValidationFailed);
  struct Name {
    ao::GameArenaError error;
    const char* name;
  };
  // The four errors that come from admission are wrapped as "Admission(...)"; the other four are
  // bare names. Allocation and AllocationFailed are therefore told apart by the wrapper as well.
  for (const Name& n : {Name{ao::GameArenaError::InvalidJson, "Admission(InvalidJson)"},
                        Name{ao::GameArenaError::UnsupportedSchema, "Admission(UnsupportedSchema)"},
                        Name{ao::GameArenaError::ValidationFailed, "Admission(ValidationFailed)"},
                        Name{ao::GameArenaError::AllocationFailed, "Admission(AllocationFailed)"},
                        Name{ao::GameArenaError::IdentityMismatch, "IdentityMismatch"},
                        Name{ao::GameArenaError::Allocation, "Allocation"},
                        Name{ao::GameArenaError::InvalidHandle, "InvalidHandle"},
                        Name{ao::GameArenaError::InvalidQuery, "InvalidQuery"}}) {
    EXPECT_EQ(ao::error_name(n.error), n.name);
  }
  // Each admission kind keeps its own name inside the refusal.
  using K = qorv_arena_data::ArenaErrorKind;
  for (const K kind : {K::InvalidJson, K::UnsupportedSchema, K::ValidationFailed, K::AllocationFailed}) {
    // The expected text is put together from kind_name, so this ties admission_error, error_name
    // and the data library's own names to one another.
    EXPECT_EQ(ao::error_name(ao::admission_error(kind)), "Admission(" + std::string(qorv_arena_data::kind_name(kind)) + ")");
  }
}

TEST(ArenaOwner, AnArenaWithoutPowerEdgesHasAnEmptyPlan) {
  const auto candidate =
      ao::prepare_candidate(document("products/qorv-game-product/tests/data/quiet.runtime-arena.json"), std::nullopt);
  ASSERT_TRUE(candidate);
  // A plan with nothing in it must equal a value-initialised one, so no field may hold a leftover
  // value.
  EXPECT_EQ((*candidate)->route_plan, qorv_game_product::arena_routes::PowerRoutePlanWire{});
  ASSERT_TRUE((*candidate)->model_set);
  EXPECT_EQ((*candidate)->model_set->sectors.size(), 4u);
  // The fixture document names platform-4x4.glb, while the prepared model set must carry the -v1
  // locator: the set is not a plain copy of the document's strings.
  EXPECT_EQ((*candidate)->model_set->models[0].as_str(), "models/modules/platform-4x4-v1.glb");
}

// The fixture arena: hangars with power terminals, a bay-collar tower, a relay
// underpass and a kind-2 terrain.
TEST(ArenaOwner, TheFixtureArenasConduits) {
  const auto candidate =
      ao::prepare_candidate(document("products/qorv-game-product/tests/data/sectors.runtime-arena.json"), std::nullopt);
  ASSERT_TRUE(candidate);
  const auto& plan = (*candidate)->route_plan;
  ASSERT_FALSE(plan.edge_segments.empty());
  // Edge 0 leaves hangar A's terminal (8, 1, 26) along +x.
  const auto& first = plan.edge_segments.front();
  EXPECT_EQ(first.edge_index, 0u);
  // A conduit that starts at x = 8 and runs 2 along +x ends at x = 10, which puts its centre at 9.
  EXPECT_EQ(first.geometry.center_x, 9);
  EXPECT_EQ(first.geometry.center_y, 1);
  EXPECT_EQ(first.geometry.length, 2);
  // The relay tower's junction and the underpass relay's junction are hidden.
  std::size_t hidden = 0;
  // Counts the junctions that do not render. The check below is a lower bound, so further hidden
  // junctions in the fixture would not fail it.
  for (const auto& junction : plan.junctions) hidden += junction.renders ? 0 : 1;
  EXPECT_GE(hidden, 2u);
  // Edge 2 runs through the underpass at its floor.
  const bool underfloor = std::any_of(plan.edge_segments.begin(), plan.edge_segments.end(), [](const auto& s) {
    // An edge may be split into several segments, so one segment of edge 2 at height -4 is enough.
    return s.edge_index == 2 && s.geometry.center_y == -4;
  });
  EXPECT_TRUE(underfloor);
}

TEST(ArenaOwner, AdoptingDropsTheEarlierPendingCandidate) {
  ao::GameArenaOwner owner;
  auto current = *ao::prepare_candidate(rift(), std::nullopt);
  // The address is noted before the move, because a moved-from unique_ptr is null. It later shows
  // that the owner still holds this very object and not an equal copy.
  const ao::GameArenaCandidate* current_address = current.get();
  owner.current = std::move(current);
  // The returned reference points at the object held in owner.pending. It is not used again after
  // the second adoption, when the slot holds another candidate.
  ao::GameArenaCandidate& first = ao::adopt_pending(owner, *ao::prepare_candidate(rift(), std::nullopt));
  EXPECT_EQ(owner.pending.get(), &first);
  auto second = *ao::prepare_candidate(rift(), std::nullopt);
  const ao::GameArenaCandidate* second_address = second.get();
  ao::GameArenaCandidate& adopted = ao::adopt_pending(owner, std::move(second));
  EXPECT_EQ(&adopted, second_address);
  EXPECT_EQ(owner.pending.get(), second_address);
  // Filling the pending slot twice must leave the current arena untouched.
  EXPECT_EQ(owner.current.get(), current_address);
}

}  // namespace

}  // namespace arena_owner_test
