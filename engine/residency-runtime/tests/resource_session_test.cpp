/*
 * Drives a ResourceSession client through requests, leases, cancellation, budgets and metrics, and
 * checks the answers. A test does the workers' part by writing a node's state through Session and
 * then asks the client again. Client and test work on one SessionState reached through the driver,
 * so an answer can be compared with the broker's slots, demand counts and clock. Once the driver
 * is destroyed, the client answers Unavailable.
 */
#include <gtest/gtest.h>

#include "qorv_residency/session_driver.h"
#include "residency_fixtures.h"

namespace resource_session_test {
namespace {

using namespace residency_fixtures;

// A session over a broker without workers; tests move nodes by hand.
struct Session {
  explicit Session(const ResourceManifest& m, const ResidencyLimits& l = limits())
      : driver(broker(m, l)), client(driver.client()) {}

  // The borrow is given back before the reference is returned, so client calls made between two
  // test lines find the cell free.
  SessionState& state() {
    SessionState* s = driver.cell()->borrow_mut();
    driver.cell()->release();
    return *s;
  }
  Residency& b() { return state().broker; }
  // Writes the node directly and leaves demand counts and request slots alone. ids gives the index
  // into nodes, and at() throws for an id it does not hold.
  void make_resident(std::uint32_t value, std::string bytes = "") {
    BrokerNode& node = b().nodes[b().ids.at(id(value))];
    node.state = ResidencyState::Resident;
    node.prepared = prepared_bytes(std::move(bytes));
  }

  // client is built from driver, so driver has to be declared first; on destruction the client
  // then goes first.
  SessionDriver driver;
  std::unique_ptr<ResourceSession> client;
};

class Collect final : public BlobVisitor {
 public:
  void visit(std::span<const std::uint8_t> bytes) override { seen.assign(bytes.begin(), bytes.end()); }
  std::string seen;
};

TEST(ResourceSession, SlotsGenerationsAndStaleHandles) {
  Session s(manifest({raw(1, "a"), raw(2, "b")}), limits(1 << 20, 1));
  const RequestHandle first = s.client->request(id(1), {}).value();
  // The handle reads scope 77, generation 1, slot 0.
  EXPECT_EQ(first, (RequestHandle{77, 1, 0}));
  EXPECT_EQ(s.client->request(id(2), {}).error(), ResourceError::Busy) << "every slot occupied";
  ASSERT_TRUE(s.client->forget(first));
  EXPECT_EQ(s.client->forget(first).error(), ResourceError::StaleHandle);
  const RequestHandle second = s.client->prefetch(id(2), 9).value();
  EXPECT_EQ(second, (RequestHandle{77, 2, 0})) << "the slot is reused with the next generation";
  EXPECT_EQ(s.client->poll(first).error(), ResourceError::StaleHandle);
  EXPECT_EQ(s.client->poll({78, 2, 0}).error(), ResourceError::StaleHandle) << "another scope";
  EXPECT_EQ(s.client->poll(second)->state, ResidencyState::Queued);
  // The only slot is still taken here, yet the answer is not Busy: the id is checked before a slot
  // is looked for.
  EXPECT_EQ(s.client->request(id(9), {}).error(), ResourceError::InvalidRequest) << "outside the manifest";

  // The slot is free but at the largest generation. One more step would wrap to 0 and run through
  // old generations again, so stale handles could match; the slot is given up instead.
  s.b().requests[0] = RequestSlot{false, {}, 0, false, false, std::nullopt, UINT32_MAX};
  EXPECT_EQ(s.client->request(id(1), {}).error(), ResourceError::Busy) << "a slot at the last generation is retired";
}

// The sum checked is the prepared bytes of the entries needed plus the largest inputs the workers
// can hold at once. For the group, 1 + 4 prepared bytes plus one input of 4 make 9 with one
// worker; with two workers the inputs add 4 + 1, so 10 are needed and 9 is refused.
TEST(ResourceSession, AdmissionAgainstTheBudgets) {
  struct Case {
    const char* what;
    ResidencyLimits limits;
    std::vector<ResourceSpec> entries;
    std::optional<ResourceError> error;
  };
  const std::vector<Case> cases = {
      {"prepared plus input fits", limits(16), {raw(1, "12345678")}, std::nullopt},
      {"prepared plus input one over", limits(15), {raw(1, "12345678")}, ResourceError::Budget},
      {"device bytes without a device budget", limits(1 << 20), {raw(1, "a", 0, 1)}, ResourceError::Budget},
      {"one worker holds one input", limits(9), {raw(1, "a"), raw(2, "bbbb"), group(3, {1, 2})}, std::nullopt},
      {"two workers hold the two largest", limits(9, 8, 2), {raw(1, "a"), raw(2, "bbbb"), group(3, {1, 2})},
       ResourceError::Budget},
      {"two workers, enough", limits(10, 8, 2), {raw(1, "a"), raw(2, "bbbb"), group(3, {1, 2})},
       std::nullopt},
  };
  for (const Case& c : cases) {
    Session s(manifest(c.entries), c.limits);
    const ResourceId top = c.entries.back().id;
    const auto handle = s.client->request(top, {});
    EXPECT_EQ(handle ? std::nullopt : std::optional(handle.error()), c.error) << c.what;
    if (!handle) {
      EXPECT_FALSE(s.b().requests[0].occupied) << c.what << ": no slot taken";
    }
  }
}

TEST(ResourceSession, RetainReleaseAndLeasesOutliveRequests) {
  Session s(manifest({raw(1, "bytes!"), group(2, {1})}));
  const RequestHandle request = s.client->request(id(1), RequestOptions{std::nullopt, false, 5}).value();
  EXPECT_EQ(s.client->retain(request).error(), ResourceError::NotResident) << "still queued";
  s.b().nodes[0].state = ResidencyState::Preparing;
  EXPECT_EQ(s.client->retain(request).error(), ResourceError::NotResident) << "still preparing";
  s.make_resident(1, "bytes!");
  s.b().refresh_requests();
  const LeaseHandle lease = s.client->retain(request).value();
  ASSERT_TRUE(s.client->forget(request));
  EXPECT_EQ(s.b().nodes[0].total_demand, 1u) << "the lease keeps the resource demanded";
  Collect seen;
  ASSERT_TRUE(s.client->visit_blob(lease, seen));
  EXPECT_EQ(seen.seen, "bytes!");
  ASSERT_TRUE(s.client->release(lease));
  EXPECT_EQ(s.b().nodes[0].total_demand, 0u);
  EXPECT_EQ(s.client->release(lease).error(), ResourceError::StaleHandle) << "released twice";
  EXPECT_EQ(s.client->visit_blob(lease, seen).error(), ResourceError::StaleHandle);

  const RequestHandle group_request = s.client->request(id(2), {}).value();
  s.make_resident(2);
  const LeaseHandle group_lease = s.client->retain(group_request).value();
  EXPECT_EQ(s.client->visit_blob(group_lease, seen).error(), ResourceError::InvalidRequest) << "not raw bytes";
}

TEST(ResourceSession, CancelTwiceCountsOnce) {
  Session s(manifest({raw(1, "a")}));
  const RequestHandle request = s.client->request(id(1), {}).value();
  ASSERT_TRUE(s.client->cancel(request));
  ASSERT_TRUE(s.client->cancel(request));
  EXPECT_EQ(s.client->metrics()->cancellations, 1u);
  // A cancelled request keeps its slot, so its status can still be read until it is forgotten.
  EXPECT_EQ(*s.client->poll(request), (RequestStatus{ResidencyState::Cancelled, ResourceError::Cancelled, false}));
  EXPECT_EQ(s.b().nodes[0].total_demand, 0u);
}

TEST(ResourceSession, MetricsCountHitsAndCoalescing) {
  Session s(manifest({raw(1, "a"), raw(2, "b")}));
  // The first request finds nothing under way, the second joins the queued one, and the third
  // meets a resident node: three requests, one coalesced, one hit.
  ASSERT_TRUE(s.client->request(id(1), {}));
  ASSERT_TRUE(s.client->request(id(1), {}));
  s.make_resident(2);
  const RequestHandle hit = s.client->request(id(2), {}).value();
  EXPECT_EQ(s.client->poll(hit)->state, ResidencyState::Resident) << "finished at once";
  const ResidencyMetrics m = s.client->metrics().value();
  EXPECT_EQ(m.requests, 3u);
  EXPECT_EQ(m.coalesced_requests, 1u);
  EXPECT_EQ(m.resident_hits, 1u);
}

TEST(ResourceSession, GuardsBorrowClockAndLifetime) {
  Session s(manifest({raw(1, "abc")}));
  s.make_resident(1, "abc");
  const RequestHandle request = s.client->request(id(1), {}).value();
  const LeaseHandle lease = s.client->retain(request).value();

  // Re-entrant calls from inside a visitor.
  struct Reenter final : BlobVisitor {
    ResourceSession* session;
    ResourceId target = id(1);
    std::optional<ResourceError> mutating;
    bool reading_ok = false;
    void visit(std::span<const std::uint8_t>) override {
      // visit_blob holds the cell shared while it calls the visitor. request needs it exclusively
      // and is refused with Busy; metrics only reads and gets through.
      mutating = session->request(target, {}).error();
      reading_ok = session->metrics().has_value();
    }
  } reenter;
  reenter.session = s.client.get();
  ASSERT_TRUE(s.client->visit_blob(lease, reenter));
  EXPECT_EQ(reenter.mutating, ResourceError::Busy);
  EXPECT_TRUE(reenter.reading_ok) << "reading holds share";

  // The broker's clock is ahead of the state's, so a mutating call is refused and the request
  // stays. Once now reaches 60 the same request can be forgotten, and that call also brings the
  // broker's clock to 60.
  s.state().broker.clock = 50;
  s.state().now = 40;
  EXPECT_EQ(s.client->forget(request).error(), ResourceError::InvalidRequest) << "an advance did not complete";
  EXPECT_TRUE(s.client->poll(request).has_value()) << "reading calls skip the clock";
  s.state().now = 60;
  ASSERT_TRUE(s.client->forget(request));
  EXPECT_EQ(s.b().clock, 60u);

  // Taken while the session lives. The block below moves the driver into a local that dies at its
  // brace, which ends the session although client and budget are still held.
  std::shared_ptr<SourceMemoryBudget> budget = s.client->source_memory_budget().value();
  { SessionDriver gone = std::move(s.driver); }
  EXPECT_EQ(s.client->request(id(1), {}).error(), ResourceError::Unavailable);
  EXPECT_EQ(s.client->poll(request).error(), ResourceError::Unavailable);
  EXPECT_EQ(s.client->metrics().error(), ResourceError::Unavailable);
  EXPECT_EQ(s.client->release(lease).error(), ResourceError::Unavailable);
  EXPECT_EQ(budget->reserve(1).error(), ResourceError::Unavailable);
}

}  // namespace

}  // namespace resource_session_test
