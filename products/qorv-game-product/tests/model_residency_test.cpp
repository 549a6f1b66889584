// The client's model residency over a scripted session: demand, the
// per-frame model pass, the trace report, the retirement result, and
// shutdown through the application's teardown.
#include <gtest/gtest.h>

#include "qorv_game_product/game_application.h"
#include "qorv_game_product/model_residency/game_model_residency.h"
#include "qorv_testing/counting_allocator.h"
#include "qorv_testing/environment.h"
#include "support/fake_product_host.h"
#include "support/recording_neighbours.h"
#include "support/residency_manifests.h"
#include "support/scripted_residency.h"

namespace model_residency_test {
namespace {

namespace mr = qorv_game_product::model_residency;
namespace rm = qorv_game_product_testing::residency_manifests;
using qorv_game_product_testing::ResidencyHost;
using qorv_game_product_testing::ScriptedSession;
using qorv_game_product_testing::SessionScript;
using qorv_residency::ResidencyState;
using qorv_residency::ResourceError;

// A residency after its bootstrap with models "models/m<id>.glb" of the
// given ids (those above 100 optional).
struct Models {
  // The script is declared first so that it is destroyed last: the residency's session records its
  // releases there while it is being torn down.
  SessionScript script;
  ResidencyHost host;
  std::unique_ptr<mr::GameModelResidency> residency;

  explicit Models(std::initializer_list<std::uint32_t> ids) {
    std::vector<qorv_residency::ResourceSpec> specs;
    for (const std::uint32_t id : ids) specs.push_back(rm::model(id, "m" + std::to_string(id)));
    // Without a phase the residency counts as bootstrapped from the start, so no worker or
    // catalogue is involved and the models have to be entered by hand below.
    residency = std::make_unique<mr::GameModelResidency>(std::make_unique<ScriptedSession>(script),
                                                         rm::manifest(specs), std::nullopt, mr::ProgressiveScene());
    for (const std::uint32_t id : ids) {
      mr::Model model;
      model.resource_id = id;
      // The bound lets a test choose the kind by number alone: 2 is required and 101 is optional.
      model.optional = id > 100;
      residency->models().emplace(key(id), model);
    }
  }
  static std::string key(std::uint32_t id) { return "models/m" + std::to_string(id) + ".glb"; }
  // There are three outcomes: a lease when the model is ready, an empty optional when it has to be
  // waited for, and an error code that fails the frame.
  std::expected<std::optional<qorv_residency::LeaseHandle>, std::uint8_t> demand(std::uint32_t id) {
    return residency->demand(key(id));
  }
  // One model pass that demands `ids`.
  std::expected<void, std::uint8_t> frame(std::initializer_list<std::uint32_t> ids) {
    // The order is fixed: begin, the demands, then finish, which treats whatever was not demanded
    // in between as no longer shown. An error may come from any of the three, and a failed demand
    // returns before finish runs. The empty argument means no camera position, so nothing is
    // prefetched.
    if (auto r = residency->begin_model_pass(); !r) return r;
    for (const std::uint32_t id : ids) {
      if (auto r = demand(id); !r) return std::unexpected(r.error());
    }
    return residency->finish_model_pass(std::nullopt);
  }
};

TEST(ModelResidency, DemandOfAnUndeclaredLocatorIsSourceDenied) {
  Models m({1});
  testing::internal::CaptureStderr();
  const auto lease = m.residency->demand("models/none.glb");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[model-residency-error] stage=lookup asset=models/none.glb\n");
  EXPECT_EQ(lease.error(), 3);
  // The lookup fails before the session is asked for anything.
  EXPECT_TRUE(m.script.calls.empty());
}

TEST(ModelResidency, DemandRequestsOnceRetriesBusyAndRecordsOptionalFailures) {
  Models m({1, 2, 101});
  // Two refusals with different fates: Busy is passing, so the model stays open for another try,
  // while Budget on an optional model is final and is kept as its error.
  m.script.refuse_request[1] = ResourceError::Busy;
  m.script.refuse_request[101] = ResourceError::Budget;
  ASSERT_TRUE(m.residency->begin_model_pass());
  EXPECT_EQ(m.demand(1).value(), std::nullopt);
  EXPECT_TRUE(m.demand(101));  // optional: recorded, not a failure
  EXPECT_TRUE(m.demand(2));
  // The second demand finds the request already pending and sends no other.
  EXPECT_TRUE(m.demand(2));
  m.script.refuse_request.clear();
  EXPECT_TRUE(m.demand(1));
  // The refusal is lifted by now, yet no second request for 101 goes out, because its recorded
  // error stops it. Model 1 left no error and is asked for again, so the list below has four
  // requests for six demands.
  EXPECT_TRUE(m.demand(101));
  EXPECT_EQ(m.script.calls, (std::vector<std::string>{"request 1 p128", "request 101 p128", "request 2 p128",
                                                      "request 1 p128"}));
  EXPECT_EQ(m.residency->models().at(Models::key(101)).error, 1);

  // A model that is not optional fails with the request line.
  Models n({5});
  n.script.refuse_request[5] = ResourceError::InvalidRequest;
  testing::internal::CaptureStderr();
  EXPECT_EQ(n.demand(5).error(), 2);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[model-residency-error] stage=request asset=models/m5.glb error=InvalidRequest\n");
}

TEST(ModelResidency, ModelPassRetainsReleasesAndFailsOnARequiredModel) {
  Models m({1, 2, 101});
  ASSERT_TRUE(m.frame({1, 2, 101}));
  m.script.set_state(1, ResidencyState::Resident);
  m.script.set_state(101, ResidencyState::Failed, ResourceError::DigestMismatch);
  // Clearing the list drops the three requests of the first frame, so that what follows is the
  // work of the second frame alone.
  m.script.calls.clear();
  ASSERT_TRUE(m.frame({1, 101}));
  // In key order: 1 becomes a lease, the optional 101 records its error,
  // 2 (no longer shown) is cancelled and forgotten.
  EXPECT_EQ(m.script.calls, (std::vector<std::string>{"poll 1", "retain 1", "forget 1", "poll 101", "forget 101",
                                                      "poll 2", "cancel 2", "forget 2"}));
  EXPECT_TRUE(m.residency->models().at(Models::key(1)).lease);
  // The digest mismatch is stored as code 6 and the frame still succeeds, since 101 is optional.
  EXPECT_EQ(m.residency->models().at(Models::key(101)).error, 6);
  m.script.calls.clear();
  ASSERT_TRUE(m.frame({101}));
  // One call is all that is left: 1 is no longer demanded and gives up its lease, 2 was forgotten
  // a frame earlier, and 101 has its error and is neither polled nor requested.
  EXPECT_EQ(m.script.calls, (std::vector<std::string>{"release lease1"}));

  // A failed model that is not optional stops the frame with the prepare line.
  ASSERT_TRUE(m.frame({2}));
  // The state is set without an error of its own, and the residency reports such a cancelled
  // request as InvalidData, code 7.
  m.script.set_state(2, ResidencyState::Cancelled);
  testing::internal::CaptureStderr();
  EXPECT_EQ(m.frame({2}).error(), 7);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[model-residency-error] stage=prepare asset=models/m2.glb error=InvalidData\n");
}

TEST(ModelResidency, AResidentModelWhoseRetainFailsWaitsOnBusyAndFailsOtherwise) {
  Models m({1});
  ASSERT_TRUE(m.frame({1}));
  m.script.set_state(1, ResidencyState::Resident);
  // Refusals in this map go by the name of the session call, and they hold until the entry is
  // changed or cleared.
  m.script.refuse["retain"] = ResourceError::Busy;
  ASSERT_TRUE(m.frame({1}));
  EXPECT_FALSE(m.residency->models().at(Models::key(1)).lease);
  // The request has to survive a busy retain, since it is what the next frame polls and retains
  // from.
  EXPECT_TRUE(m.residency->models().at(Models::key(1)).request);
  m.script.refuse["retain"] = ResourceError::GenerationExhausted;
  // Any frame that fails here leaves the request in place, which is why the next one can reach the
  // forget step.
  EXPECT_EQ(m.frame({1}).error(), 13);
  // A failed forget gives back the new lease.
  m.script.refuse.clear();
  // Retain now succeeds and forget does not. At that moment the model would hold both a lease and
  // a request, so the lease is handed back before code 11 is returned.
  m.script.refuse["forget"] = ResourceError::StaleHandle;
  EXPECT_EQ(m.frame({1}).error(), 11);
  EXPECT_TRUE(m.script.live_leases.empty());
}

TEST(ModelResidency, TraceReportsRetainReleaseAndReplacedLeases) {
  qorv_testing::ScopedEnvironment env;
  // The switch is set before the residency is built. The quiet one at the end is likewise built
  // after the switch is unset.
  env.set("QORV_RENDER_RESOURCE_TRACE", "1");
  Models m({1, 2});
  ASSERT_TRUE(m.residency->trace());
  ASSERT_TRUE(m.frame({1, 2}));
  ASSERT_TRUE(m.residency->report(m.host));
  // Both models are merely requested so far. The report follows leases, so there is nothing to
  // write.
  EXPECT_TRUE(m.host.logs.empty());
  m.script.set_state(1, ResidencyState::Resident);
  m.script.set_state(2, ResidencyState::Resident);
  ASSERT_TRUE(m.frame({1, 2}));
  ASSERT_TRUE(m.residency->report(m.host));
  ASSERT_TRUE(m.residency->report(m.host));  // unchanged leases log nothing
  // 1 is released; 2's lease is replaced by one of a new generation.
  ASSERT_TRUE(m.frame({2}));
  // The fields are scope, generation and slot, as the last log line shows: 7, 5 and 9. Writing the
  // lease by hand imitates a model that was let go and retained again between two reports.
  m.residency->models().at(Models::key(2)).lease = qorv_residency::LeaseHandle{7, 5, 9};
  ASSERT_TRUE(m.residency->report(m.host));
  // A replaced lease is written as a release of the old handle followed by a retain of the new
  // one, giving sequences 4 and 5. The sequence runs on across reports, and the call with
  // unchanged leases uses up no number.
  EXPECT_EQ(m.host.logs,
            (std::vector<std::string>{
                "model-residency|1|[model-residency-trace] sequence=1 event=retain scope=7 slot=1 generation=1 "
                "key=assets/models/m1.glb",
                "model-residency|1|[model-residency-trace] sequence=2 event=retain scope=7 slot=2 generation=1 "
                "key=assets/models/m2.glb",
                "model-residency|1|[model-residency-trace] sequence=3 event=release scope=7 slot=1 generation=1 "
                "key=assets/models/m1.glb",
                "model-residency|1|[model-residency-trace] sequence=4 event=release scope=7 slot=2 generation=1 "
                "key=assets/models/m2.glb",
                "model-residency|1|[model-residency-trace] sequence=5 event=retain scope=7 slot=9 generation=5 "
                "key=assets/models/m2.glb"}));

  // Without the switch nothing is written.
  env.unset("QORV_RENDER_RESOURCE_TRACE");
  Models quiet({1});
  ASSERT_TRUE(quiet.frame({1}));
  quiet.script.set_state(1, ResidencyState::Resident);
  ASSERT_TRUE(quiet.frame({1}));
  ASSERT_TRUE(quiet.residency->report(quiet.host));
  EXPECT_TRUE(quiet.host.logs.empty());
}

TEST(ModelResidency, RetirementResultDropsModelsOutsideTheKeptManifest) {
  const struct {
    // An empty completion means that the retirement is still running, which is the one case where
    // it stays in flight.
    std::optional<std::expected<void, ResourceError>> completion;
    std::size_t models;
    bool pending;
    bool fails;
  } cases[] = {
      {std::nullopt, 3, true, false},
      {std::expected<void, ResourceError>(), 2, false, false},
      {std::unexpected(ResourceError::Busy), 3, false, false},
      {std::unexpected(ResourceError::Budget), 3, false, true},
  };
  // With models 1, 2 and 3 and a kept manifest of 1 and 3, success drops model 2 and leaves two.
  // Busy and Budget both end the flight and change no model, but Budget also fails the step.
  for (const auto& c : cases) {
    Models m({1, 2, 3});
    const auto kept = rm::manifest({rm::model(1, "m1"), rm::model(3, "m3")});
    // Setting the field directly stands for a retirement that has already been queued, so the step
    // goes straight to asking the host for its result.
    m.residency->retirement_in_flight = kept;
    m.host.completions.push_back(c.completion);
    qorv_game_product::arena_library::GameArenaLibrary library({}, std::nullopt);
    const auto step = m.residency->admission_step(m.host, library);
    EXPECT_EQ(!step, c.fails);
    EXPECT_EQ(m.residency->models().size(), c.models);
    EXPECT_EQ(m.residency->retirement_in_flight != nullptr, c.pending);
    // The pointers are compared, not the contents: the kept manifest itself becomes current, and
    // it does so only in the success row, the one with two models.
    EXPECT_EQ(m.residency->current_manifest() == kept, c.models == 2);
  }
}

TEST(ModelResidency, ShutdownWithFivePendingModelsLogsTheSummaryAndThreePendingLines) {
  qorv_game_product_testing::Journal journal;
  qorv_game_product_testing::FakeProductHost host{journal};
  qorv_game_product_testing::RecordedApplication recorded{journal};
  Models m({1, 2, 3, 4, 5, 6});
  // The summary line prints these two figures, the source bytes as cpuBytes and the device bytes
  // as gpuBytes. Different values would reveal a swap.
  m.script.metrics.source_bytes_in_use = 4096;
  m.script.metrics.device_bytes_in_use = 8192;
  m.script.set_state(2, ResidencyState::Reading);
  ASSERT_TRUE(m.frame({1, 2, 3, 4, 5, 6}));
  // Model 6 becomes resident after its request, so the next frame turns it into a lease. That
  // leaves five of the six pending.
  m.script.set_state(6, ResidencyState::Resident);
  ASSERT_TRUE(m.frame({1, 2, 3, 4, 5, 6}));  // 6 holds a lease
  // The residency moves into the application on the next line, but the script it records to stays
  // in m and can still be read after shutdown.
  SessionScript& script = m.script;
  recorded.app->parts.arena_presentation->model_residency = std::move(m.residency);
  recorded.app->shutdown(host);
  // The summary counts all five pending models, while the detail stops after three lines, taken in
  // key order.
  EXPECT_EQ(host.lines_of("model-residency"),
            (std::vector<std::string>{
                "[model-residency] phase=shutdown pending=5 cpuBytes=4096 gpuBytes=8192",
                "[model-residency] pending key=assets/models/m1.glb state=Some(RequestStatus { state: Queued, error: "
                "None, deadline_missed: false })",
                "[model-residency] pending key=assets/models/m2.glb state=Some(RequestStatus { state: Reading, "
                "error: None, deadline_missed: false })",
                "[model-residency] pending key=assets/models/m3.glb state=Some(RequestStatus { state: Queued, error: "
                "None, deadline_missed: false })"}));
  // Every request forgotten, every lease released.
  EXPECT_TRUE(script.live_requests.empty());
  EXPECT_TRUE(script.live_leases.empty());
  // Shutdown itself has to destroy the residency. The application was declared before m and so
  // outlives it, and the script that the session writes to is a member of m.
  EXPECT_FALSE(recorded.app->parts.arena_presentation->model_residency);
}

TEST(ModelResidency, DroppingLetsGoOfEveryRequestLeaseSoundAndPrefetch) {
  Models m({1, 2});
  ASSERT_TRUE(m.frame({1, 2}));
  m.script.set_state(1, ResidencyState::Resident);
  ASSERT_TRUE(m.frame({1, 2}));  // 1 leased, 2 requested
  std::vector<qorv_residency::ResourceSpec> specs{rm::model(1, "m1")};
  m.residency->audio() = *mr::AudioDemand::declare_from(mr::audio::embedded_catalogue(), specs, false);
  // The list of wanted sounds is empty, and five sounds are requested all the same.
  ASSERT_TRUE(m.residency->audio().reconcile(m.residency->session(), {}));
  auto grid = std::make_shared<qorv_game_product::arena_sector_residency::SectorResidencyManifest>();
  grid->group_resource_ids = {rm::id(500)};
  grid->sectors.push_back({0, 0, 0, 1, 1});
  m.residency->activate_arena(grid, 255, 1);
  // The grid is marked as admitted by hand, so the test needs no host and no admission steps
  // before prefetching can start.
  m.residency->sectors().admitted = grid;
  m.residency->sectors().admitted_is_wanted = true;
  ASSERT_TRUE(m.residency->begin_model_pass());
  ASSERT_TRUE(m.demand(1));
  // The position given here is what starts the prefetch of the grid's one group. The helper frame
  // passes none.
  ASSERT_TRUE(m.residency->finish_model_pass(std::array<float, 3>{41.0f, 0.0f, 0.5f}));
  ASSERT_EQ(m.residency->sectors().active(), 1u);
  // The pass above did not demand model 2, so its request was dropped. A new one is put in place
  // by hand so that a pending model is present when the residency goes.
  m.residency->models().at(Models::key(2)).request = *m.residency->session().request(rm::id(2), {});
  // Five sounds, a model and a prefetch requested; a model leased.
  EXPECT_EQ(m.script.live_requests.size(), 7u);
  EXPECT_EQ(m.script.live_leases.size(), 1u);
  // The destructor has to cancel and forget through the session before it lets go of it. The
  // script lives on in m, so what is left over can be counted afterwards.
  m.residency.reset();
  EXPECT_TRUE(m.script.live_requests.empty());
  EXPECT_TRUE(m.script.live_leases.empty());
}

// Answers every call without allocating: requests and prefetches stay
// Reading until `resident` is set, then retain.
class SteadySession final : public qorv_residency::ResourceSession {
 public:
  bool resident = false;
  // Slot numbers double as a marker: the test raises this to 1001 before the prefetch starts, and
  // poll tells the two kinds apart by that.
  std::uint32_t next = 1;
  std::expected<std::shared_ptr<qorv_residency::SourceMemoryBudget>, ResourceError> source_memory_budget() override {
    return std::unexpected(ResourceError::Unavailable);
  }
  std::expected<qorv_residency::RequestHandle, ResourceError> request(qorv_residency::ResourceId,
                                                                      const qorv_residency::RequestOptions&) override {
    return qorv_residency::RequestHandle{1, 1, next++};
  }
  std::expected<qorv_residency::RequestHandle, ResourceError> prefetch(qorv_residency::ResourceId,
                                                                       std::uint8_t) override {
    return qorv_residency::RequestHandle{1, 1, next++};
  }
  std::expected<qorv_residency::RequestStatus, ResourceError> poll(const qorv_residency::RequestHandle& h) override {
    // A prefetch keeps reading even when resident is set. If it finished, its sector would stop
    // being active and the counted frames would no longer cover that path.
    const bool prefetch = h.slot > 1000;
    return qorv_residency::RequestStatus{resident && !prefetch ? ResidencyState::Resident : ResidencyState::Reading,
                                         std::nullopt, false};
  }
  std::expected<void, ResourceError> cancel(const qorv_residency::RequestHandle&) override { return {}; }
  std::expected<void, ResourceError> forget(const qorv_residency::RequestHandle&) override { return {}; }
  std::expected<qorv_residency::LeaseHandle, ResourceError> retain(const qorv_residency::RequestHandle& h) override {
    // The lease takes over the slot of its request, so leases differ from one another without a
    // table, which would have to allocate.
    return qorv_residency::LeaseHandle{1, 1, h.slot};
  }
  std::expected<void, ResourceError> release(const qorv_residency::LeaseHandle&) override { return {}; }
  std::expected<void, ResourceError> visit_blob(const qorv_residency::LeaseHandle&,
                                                qorv_residency::BlobVisitor&) override {
    return std::unexpected(ResourceError::InvalidRequest);
  }
  std::expected<qorv_residency::ResidencyMetrics, ResourceError> metrics() override {
    return qorv_residency::ResidencyMetrics{};
  }
};

TEST(ModelResidency, SteadyFramesAllocateNothing) {
  auto owned = std::make_unique<SteadySession>();
  // Ownership moves into the residency below. This reference is kept to steer the session
  // afterwards and is valid as long as the residency lives.
  SteadySession& session = *owned;
  std::vector<qorv_residency::ResourceSpec> specs;
  for (std::uint32_t id = 1; id <= 64; ++id) specs.push_back(rm::model(id, "m" + std::to_string(id)));
  auto audio_specs = specs;
  mr::GameModelResidency residency(std::move(owned), rm::manifest(specs), std::nullopt, mr::ProgressiveScene());
  std::vector<std::string> keys;
  for (std::uint32_t id = 1; id <= 64; ++id) {
    mr::Model model;
    model.resource_id = id;
    // The keys are built once, up front. Building a string inside the frame could allocate and be
    // counted against the residency.
    keys.push_back(Models::key(id));
    residency.models().emplace(keys.back(), model);
  }
  residency.audio() = *mr::AudioDemand::declare_from(mr::audio::embedded_catalogue(), audio_specs, false);
  // A sector grid whose one group is being prefetched (its handle above 1000).
  auto grid = std::make_shared<qorv_game_product::arena_sector_residency::SectorResidencyManifest>();
  grid->group_resource_ids = {rm::id(500)};
  grid->sectors.push_back({0, 0, 0, 1, 1});
  residency.activate_arena(grid, 255, 1);
  residency.sectors().admitted = grid;
  residency.sectors().admitted_is_wanted = true;
  const std::array<float, 3> camera{41.0f, 0.0f, 0.5f};
  const std::vector<qorv_presentation::audio::AudioAssetLocator> sounds{
      *qorv_presentation::audio::AudioAssetLocator::try_new("sounds/engine.wav")};
  // An ASSERT in a lambda leaves the lambda and not the test, so a failed frame is reported and
  // the test body still goes on.
  const auto frame = [&] {
    ASSERT_TRUE(residency.begin_model_pass());
    for (const auto& key : keys) ASSERT_TRUE(residency.demand(key));
    ASSERT_TRUE(residency.finish_model_pass(camera));
    ASSERT_TRUE(residency.audio().reconcile(session, sounds));
  };
  // The first two frames are the warm-up: they may allocate while requests, leases and the
  // prefetch are set up, and the count is taken after them.
  frame();  // requests
  session.resident = true;
  // The model and sound requests of the first frame took low slots. From here on new handles start
  // at 1001, above the limit in poll.
  session.next = 1001;
  frame();  // leases; the prefetch starts
  const std::uint64_t before = qorv_testing::allocation_count();
  for (int i = 0; i < 3; ++i) frame();
  // The count covers whatever runs inside the three frames: 64 demands each, the finish with a
  // camera, and the audio reconcile.
  EXPECT_EQ(qorv_testing::allocation_count(), before);
  // These last two checks show that the counted frames had real work to do: a prefetch was still
  // running and the sound was held ready. A zero count from idle parts would prove little.
  EXPECT_EQ(residency.sectors().active(), 1u);
  EXPECT_TRUE(residency.audio().playable("sounds/engine.wav"));
}

}  // namespace

}  // namespace model_residency_test
