/*
 * Checks the bookkeeping under the residency broker from the bottom up: byte budgets and
 * reservations, source memory places, dependency closures, then the broker's demand, eviction,
 * deadlines and adapter pins. The broker tests run without workers, so they set node states,
 * request slots, lease slots and the clock by hand and then call the one operation under test.
 * Demand placed on a node reaches the nodes it depends on, and several tests watch the effect on a
 * shared texture. Budgets are read before and after, since whatever is taken must come back when
 * its holder goes away.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "qorv_residency/closure_builder.h"
#include "qorv_residency/source_memory.h"
#include "residency_fixtures.h"

namespace residency_broker_test {
namespace {

using namespace residency_fixtures;

TEST(Budget, TakesWholeOrNothing) {
  auto budget = Budget::create(10);
  EXPECT_TRUE(budget->try_take(10));
  EXPECT_FALSE(budget->try_take(1));
  EXPECT_EQ(budget->used(), 10u);
  // 10 used minus 4 leaves 6 used and 4 free, so a request for 5 is refused as a whole rather than
  // granted in part.
  budget->give_back(4);
  EXPECT_FALSE(budget->try_take(5)) << "a refusal changes nothing";
  EXPECT_EQ(budget->used(), 6u);

  auto wide = Budget::create(UINT64_MAX);
  ASSERT_TRUE(wide->try_take(1));
  // 1 + UINT64_MAX wraps to 0 in 64 bits, which a plain sum-and-compare would accept.
  EXPECT_FALSE(wide->try_take(UINT64_MAX)) << "an overflowing sum is refused";
  EXPECT_EQ(wide->used(), 1u);

  // 6 + 4 fills the budget to 10, lowering the reservation to 1 brings it to 7, and destroying it
  // gives the last byte back.
  std::optional<Reservation> held = Reservation::reserve(budget, 4);
  ASSERT_TRUE(held);
  held->lower_to(1);
  EXPECT_EQ(budget->used(), 7u);
  held.reset();
  EXPECT_EQ(budget->used(), 6u);
}

TEST(SourceMemory, ReservationsCountBytesAndPlaces) {
  auto bytes = Budget::create(4096);
  auto owner = SourceMemoryOwner::create(bytes);
  std::shared_ptr<SourceMemoryHandle> handle = owner->handle();
  EXPECT_EQ(handle->reserve(0).error(), ResourceError::InvalidRequest);
  // One byte over the budget of 4,096. A reservation needs both a place and bytes, so a failure on
  // the bytes must undo the place.
  EXPECT_EQ(handle->reserve(4097).error(), ResourceError::Budget);
  EXPECT_EQ(owner->count_budget()->used(), 0u) << "a refused byte reservation gives its place back";

  std::vector<std::unique_ptr<SourceMemoryReservation>> held;
  // One byte each uses 1,024 of 4,096 bytes, so the next refusal can only come from the number of
  // places.
  for (int i = 0; i < 1024; ++i) held.push_back(handle->reserve(1).value());
  EXPECT_EQ(held.back()->bytes(), 1u);
  EXPECT_EQ(handle->reserve(1).error(), ResourceError::Budget) << "the 1,025th place, bytes to spare";
  EXPECT_EQ(bytes->used(), 1024u);
  held.pop_back();
  EXPECT_TRUE(handle->reserve(1).has_value());
  held.clear();
  EXPECT_EQ(bytes->used(), 0u);

  // The handle does not keep the owner alive: it can outlive it, and then reports Unavailable.
  owner.reset();
  EXPECT_EQ(handle->reserve(1).error(), ResourceError::Unavailable) << "the owner is gone";
}

TEST(ClosureBuilder, RefusesLaterNodesAndFullBuilders) {
  ClosureBuilder builder(3);
  EXPECT_EQ(builder.append(std::vector<std::uint32_t>{0}).error(), ResourceError::InvalidRequest)
      << "a dependency equal to the new node's index";
  // Gets index 0, so the refused append before it used up no index.
  EXPECT_EQ(builder.append({}).value(), std::vector<std::uint32_t>{0});
  EXPECT_EQ(builder.append({}).value(), std::vector<std::uint32_t>{1});
  // The dependencies are given as 1, 0, yet the closure comes back ascending and ends with the
  // node itself.
  EXPECT_EQ(builder.append(std::vector<std::uint32_t>{1, 0}).value(), (std::vector<std::uint32_t>{0, 1, 2}));
  EXPECT_EQ(builder.append({}).error(), ResourceError::InvalidRequest) << "beyond the capacity";
}

// Random DAGs in topological order against closures found by a plain
// depth-first walk.
TEST(ClosureBuilder, MatchesAReferenceOnRandomGraphs) {
  // The constant seed lets a failing graph come back when the same build runs again.
  std::mt19937 rng(20261212);
  for (int graph = 0; graph < 1000; ++graph) {
    // Every twentieth graph may have up to 1,024 nodes, the others up to 128, which keeps the
    // quadratic work of the reference walk down.
    const std::uint32_t n = 1 + static_cast<std::uint32_t>(rng() % (graph % 20 == 0 ? 1024 : 128));
    std::vector<std::vector<std::uint32_t>> deps(n);
    ClosureBuilder builder(n);
    for (std::uint32_t i = 0; i < n; ++i) {
      const std::uint32_t most = std::min<std::uint32_t>(64, i);
      // About one node in eight draws from the full range of 0 to 64 dependencies, the others from
      // 0 to 3. Node 0 gets none, so the modulo by i below never divides by zero.
      const std::uint32_t count = most == 0 ? 0 : static_cast<std::uint32_t>(rng() % (rng() % 8 == 0 ? most + 1 : std::min<std::uint32_t>(most + 1, 4)));
      // Targets are drawn with repeats, so append must also cope with the same dependency given
      // twice.
      for (std::uint32_t d = 0; d < count; ++d) deps[i].push_back(static_cast<std::uint32_t>(rng() % i));
      std::vector<bool> seen(n, false);
      std::vector<std::uint32_t> stack{i};
      while (!stack.empty()) {
        const std::uint32_t at = stack.back();
        stack.pop_back();
        // A node can be pushed by several parents, and this check expands it only once.
        if (seen[at]) continue;
        seen[at] = true;
        for (const std::uint32_t d : deps[at]) stack.push_back(d);
      }
      std::vector<std::uint32_t> expected;
      // Scanning the indexes upwards gives the ascending order that append returns, with node i
      // included because the walk starts from it.
      for (std::uint32_t k = 0; k < n; ++k) {
        if (seen[k]) expected.push_back(k);
      }
      const auto closure = builder.append(deps[i]);
      ASSERT_TRUE(closure.has_value());
      ASSERT_EQ(*closure, expected) << "graph " << graph << " node " << i;
    }
  }
}

// 1 texture; 2 and 3 are groups over it (3 also over 4).
ResourceManifest shared_texture() {
  return manifest({raw(1, "texture"), raw(4, "other"), group(2, {1}), group(3, {1, 4})});
}

TEST(ResidencyBroker, PrioritiesOfASharedTexture) {
  Residency b = broker(shared_texture());
  ASSERT_EQ(b.nodes.size(), 4u);
  const std::uint32_t texture = b.ids.at(id(1));
  const std::uint32_t first = b.ids.at(id(2));
  const std::uint32_t second = b.ids.at(id(3));
  b.demand(first, 7, true, false);
  b.demand(second, 3, true, false);
  // Stands in for a running job, as no worker is there to start one.
  b.nodes[texture].job_cancel = std::make_shared<std::atomic<bool>>(false);
  EXPECT_EQ(b.nodes[texture].top_priority, 7);
  EXPECT_EQ(b.nodes[texture].total_demand, 2u);
  // Withdrawing priority 7 must bring the texture down to the remaining 3, so the top priority
  // cannot be kept as a mere maximum of all demands seen.
  b.demand(first, 7, false, false);
  EXPECT_EQ(b.nodes[texture].top_priority, 3);
  EXPECT_FALSE(b.nodes[texture].job_cancel->load());
  b.demand(second, 3, false, false);
  EXPECT_EQ(b.nodes[texture].top_priority, 0);
  EXPECT_TRUE(b.nodes[texture].job_cancel->load()) << "the last demand gone cancels the job in flight";
}

// A cancelled node that still has its prepared value goes straight to AwaitingPromotion instead of
// being queued again. A failed one stays failed unless the demand asks for a retry, and a resident
// one is left alone.
TEST(ResidencyBroker, DemandRequeuesByState) {
  struct Case {
    ResidencyState before;
    bool retry;
    bool prepared;
    ResidencyState after;
  };
  const Case cases[] = {
      {ResidencyState::Evicted, false, false, ResidencyState::Queued},
      {ResidencyState::Cancelled, false, false, ResidencyState::Queued},
      {ResidencyState::Cancelled, false, true, ResidencyState::AwaitingPromotion},
      {ResidencyState::Failed, false, false, ResidencyState::Failed},
      {ResidencyState::Failed, true, false, ResidencyState::Queued},
      {ResidencyState::Resident, true, true, ResidencyState::Resident},
  };
  for (const Case& c : cases) {
    Residency b = broker(manifest({raw(1, "x")}));
    b.nodes[0].state = c.before;
    // A failed node carries an error, and requeueing it must clear that error, as the last check
    // of the loop expects.
    if (c.before == ResidencyState::Failed) b.nodes[0].error = ResourceError::Io;
    if (c.prepared) b.nodes[0].prepared = prepared_bytes("x");
    b.demand(0, 1, true, c.retry);
    EXPECT_EQ(b.nodes[0].state, c.after) << name(c.before) << " retry " << c.retry;
    EXPECT_EQ(b.nodes[0].error.has_value(), c.after == ResidencyState::Failed);
  }
}

TEST(ResidencyBroker, EvictsTheOldestIdleValueOnlyTheBrokerHolds) {
  Residency b = broker(manifest({raw(1, "a"), raw(2, "b"), raw(3, "c")}));
  for (BrokerNode& node : b.nodes) {
    node.prepared = prepared_bytes("v");
    node.state = ResidencyState::Resident;
    node.last_used = 5;
  }
  // A second owner of the value. Nodes 0 and 1 are equally old (5), so without this pin the tie
  // would go to node 0.
  const std::shared_ptr<const Prepared> pinned = b.nodes[0].prepared;  // as an adapter pin would
  b.nodes[2].last_used = 9;
  ASSERT_TRUE(b.evict_one());
  EXPECT_EQ(b.nodes[1].state, ResidencyState::Evicted) << "node 0 is pinned; 1 is older than 2";
  ASSERT_TRUE(b.evict_one());
  EXPECT_EQ(b.nodes[2].state, ResidencyState::Evicted);
  EXPECT_FALSE(b.evict_one()) << "a pinned value is never evicted";
  EXPECT_EQ(b.counters.evictions, 2u);

  Residency ties = broker(manifest({raw(1, "a"), raw(2, "b")}));
  for (BrokerNode& node : ties.nodes) node.prepared = prepared_bytes("v");
  ASSERT_TRUE(ties.evict_one());
  EXPECT_FALSE(ties.nodes[0].prepared) << "ties go to the lower index";
  EXPECT_TRUE(ties.nodes[1].prepared);
}

TEST(ResidencyBroker, DeadlineIsMissedOnlyAfterItPasses) {
  Residency b = broker(manifest({raw(1, "a")}));
  // The slot is filled by hand, so the demand it stands for has to be added by the separate call
  // below.
  b.requests[0] = RequestSlot{true, RequestOptions{100, false, 1}, 0, true, false, std::nullopt, 1};
  b.demand(0, 1, true, false);
  // The deadline is 100: a clock of 100 is still in time, 101 is late, and the refresh at 500 must
  // not count the miss again.
  b.clock = 100;
  b.refresh_requests();
  EXPECT_FALSE(b.poll({77, 1, 0})->deadline_missed) << "at the deadline";
  b.clock = 101;
  b.refresh_requests();
  b.clock = 500;
  b.refresh_requests();
  EXPECT_TRUE(b.poll({77, 1, 0})->deadline_missed);
  EXPECT_EQ(b.counters.deadline_misses, 1u) << "counted once per request";
}

TEST(ResidencyBroker, FailedClosureFinishesAndGivesDemandBack) {
  Residency b = broker(shared_texture());
  // The request is for group 2, but it is texture 1 in its closure that fails. The request takes
  // over that state and error and lets go of its demand on the whole closure.
  b.requests[0] = RequestSlot{true, RequestOptions{std::nullopt, false, 4}, b.ids.at(id(2)), true, false, std::nullopt, 1};
  b.demand(b.ids.at(id(2)), 4, true, false);
  b.nodes[b.ids.at(id(1))].state = ResidencyState::Failed;
  b.nodes[b.ids.at(id(1))].error = ResourceError::DigestMismatch;
  b.refresh_requests();
  const RequestStatus status = b.poll({77, 1, 0}).value();
  EXPECT_EQ(status, (RequestStatus{ResidencyState::Failed, ResourceError::DigestMismatch, false}));
  EXPECT_FALSE(b.requests[0].holds_demand);
  EXPECT_EQ(b.nodes[b.ids.at(id(1))].total_demand, 0u);
}

TEST(ResidencyBroker, PinAdapterChecks) {
  Residency b = broker(shared_texture());
  // The handle is stale as well, so InvalidRequest shows that the size is checked before the
  // handle.
  EXPECT_EQ(b.pin_adapter({1, 1, 99}, 0).error(), ResourceError::InvalidRequest) << "0 bytes, even when stale";
  EXPECT_EQ(b.pin_adapter({77, 1, 0}, 8).error(), ResourceError::StaleHandle);
  const std::uint32_t model = b.ids.at(id(2));
  b.leases[0] = LeaseSlot{true, model, 1, 1};
  EXPECT_EQ(b.pin_adapter({77, 1, 0}, 8).error(), ResourceError::NotResident);
  // Gives the model itself a prepared value and a device allocation, which leaves the texture as
  // the reason for the next refusal.
  b.nodes[model].prepared = prepared_bytes("");
  b.nodes[model].device.emplace();
  b.nodes[model].device->allocation = std::make_shared<DeviceAllocation>();
  EXPECT_EQ(b.pin_adapter({77, 1, 0}, 8).error(), ResourceError::NotResident) << "the texture is not resident";
  EXPECT_EQ(b.pin_budget->used(), 0u);
  const std::uint32_t texture = b.ids.at(id(1));
  b.nodes[texture].prepared = prepared_bytes("texture");
  b.nodes[texture].state = ResidencyState::Resident;
  {
    // The pin charges 8 source bytes and one pin, and both return when it leaves this scope.
    AdapterPin pin = b.pin_adapter({77, 1, 0}, 8).value();
    EXPECT_EQ(pin.bundle->dependencies.size(), 1u);
    EXPECT_EQ(b.source_budget()->used(), 8u);
    EXPECT_EQ(b.pin_budget->used(), 1u);
    EXPECT_FALSE(b.evict_one()) << "pinned values stay";
  }
  EXPECT_EQ(b.source_budget()->used(), 0u);
  EXPECT_EQ(b.pin_budget->used(), 0u);
  // 2 MiB against the fixture's source budget of 1 MiB.
  EXPECT_EQ(b.pin_adapter({77, 1, 0}, 2u << 20).error(), ResourceError::Budget);
}

TEST(ResidencyBroker, EqualKeysShareOneNode) {
  // Two raw entries with equal bytes have equal keys.
  ResourceSpec twin = raw(2, "same");
  // Three entries make two nodes: ids 1 and 2 share index 0 and the group gets index 1, so its
  // closure is {0, 1}.
  Residency b = broker(manifest({raw(1, "same"), twin, group(3, {2})}));
  EXPECT_EQ(b.nodes.size(), 2u);
  EXPECT_EQ(b.ids.at(id(1)), b.ids.at(id(2)));
  EXPECT_EQ(b.nodes[b.ids.at(id(3))].closure, (std::vector<std::uint32_t>{0, 1}));
}

}  // namespace

}  // namespace residency_broker_test
