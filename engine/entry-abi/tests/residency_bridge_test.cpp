// The residency bridge of the product host over a scripted residency: when a
// residency may be installed and opened, the pending request's gating, limits
// and admission at the next advance, what a refused call drops, the grant
// source handed over, the resident-audio path, and the placeholder residency.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "qorv_entry_abi/boundary_bytes.h"
#include "qorv_entry_abi/raw_product_host.h"
#include "qorv_entry_abi/residency_bridge.h"
#include "qorv_entry_abi/residency_request.h"
#include "qorv_entry_abi/small_service_functions.h"
#include "residency_descriptor.h"
#include "scripted_groups.h"

namespace qorv_entry_abi {
namespace residency_bridge_test {
namespace {

namespace rs = residency;
using qorv_host_api::HostGroup;
using qorv_host_api::HostResourceLocator;
using qorv_host_api::ResourceReadGrant;
using qorv_residency::ModelUriBinding;
using qorv_residency::ResidencyLimits;
using qorv_residency::ResourceError;
using qorv_residency::ResourceId;
using qorv_residency::ResourceManifest;
using Result = std::expected<void, ResourceError>;

// The result of try_new is dereferenced unchecked, so callers must pass a value that it accepts.
// The tests use small numbers from 1 upwards.
ResourceId id(std::uint32_t value) { return *ResourceId::try_new(value); }

// Ids and paths count from 1: manifest(2) holds id 1 with models/part-1.bin and id 2 with
// models/part-2.bin. The tests that count handles rely on a new manifest starting with a use count
// of 1.
ResourceManifest manifest(std::uint32_t resources = 1) {
  std::vector<qorv_residency::ResourceSpec> specs;
  for (std::uint32_t i = 1; i <= resources; ++i) {
    specs.push_back({.id = id(i),
                     .source = *qorv_residency::ResourceSource::try_new(1, "models/part-" + std::to_string(i) + ".bin"),
                     .digest = {},
                     .kind = qorv_residency::resource_kind::kRawBytes,
                     .format = 1,
                     .limits = {64, 64, 0},
                     .dependencies = {}});
  }
  return *ResourceManifest::try_new(std::move(specs));
}

// A grant nobody reads; its reference count shows who holds it.
class IdleReader final : public qorv_host_api::WorkerResourceReader {
 public:
  // Answers Absent and leaves the buffer alone.
  std::expected<qorv_host_api::WorkerRead, qorv_host_api::HostResourceError> read(veva_varu::BoundedVec<std::uint8_t>&,
                                                                                 const std::atomic<bool>*) override {
    return qorv_host_api::WorkerRead::Absent;
  }
};

// The entries share one reader, so each of them adds one to its use count: grants(2, grant) raises
// a count of 1 to 3 for as long as the result lives.
rs::ResidencyGrants grants(std::size_t count, const ResourceReadGrant& grant) {
  return rs::ResidencyGrants(count, qorv_host_api::ResidencyGrant{id(1), grant});
}

// What the scripted residency was asked and answers.
struct Journal {
  // Calls in the order they arrived, with some arguments as text, such as "advance 1000 7" or "pin
  // 9 64".
  std::vector<std::string> calls;
  // The next three and pin are answers that a test sets beforehand. An answer stays in force until
  // the test changes it or resets the journal.
  Result advance = {};
  Result extend = {};
  Result retire = {};
  std::expected<rs::PinnedResidency, ResourceError> pin = rs::PinnedResidency{};
  bool audio = false;
  // Set by the destructor of whichever scripted residency dies, so a test that creates several
  // must clear it in between.
  bool destroyed = false;
  std::vector<ModelUriBinding> bindings;  // of the last open or extension
  // Written by extensions only; open receives no grants.
  std::size_t grant_count = 0;
  long manifest_handles = 0;  // handles of the manifest's data during the call
  ResidencyLimits limits;
  // What the grant source answered for kind 12 during the last open or
  // extension: 1 a grant, 0 nothing, -1 an error.
  int source_answer = -2;
};
// A residency is moved into the host and is then out of the test's reach, so the two communicate
// through this global. Residencies that exist at the same time share it.
Journal journal;

// Notes most calls in the journal and returns the answers scripted there. Because the journal
// records what reached the residency, a test can tell an error made by the host itself from one
// that the residency returned.
class ScriptedResidency final : public rs::ResidencyMachinery {
 public:
  ~ScriptedResidency() override { journal.destroyed = true; }
  std::expected<void, ResourceError> advance(std::uint64_t now, std::uint64_t frame) override {
    journal.calls.push_back("advance " + std::to_string(now) + " " + std::to_string(frame));
    return journal.advance;
  }
  // Always fails with WorkerStopped. That spares the tests a real session and differs from the
  // host's own Busy and Unavailable, so seeing it proves that the call got through.
  std::expected<std::unique_ptr<qorv_residency::ResourceSession>, ResourceError> open(
      qorv_host_api::LogicalResourceSource& source, const ResourceManifest& m, const ResidencyLimits& limits,
      std::vector<ModelUriBinding> bindings) override {
    journal.calls.push_back("open");
    journal.bindings = std::move(bindings);
    journal.limits = limits;
    // The manifest arrives by reference, so this method adds no handle of its own, and the count
    // shows only what the test and the host hold.
    journal.manifest_handles = m.use_count();
    ask(source);
    return std::unexpected(ResourceError::WorkerStopped);
  }
  // The grants arrive by value and are not stored, so they are released when the call ends. The
  // tests see this as the reader's use count dropping back.
  std::expected<void, ResourceError> extend_with_grants(qorv_host_api::LogicalResourceSource& source,
                                                        const ResourceManifest& m, std::vector<ModelUriBinding> bindings,
                                                        rs::ResidencyGrants grants) override {
    journal.calls.push_back("extend");
    journal.bindings = std::move(bindings);
    journal.grant_count = grants.size();
    journal.manifest_handles = m.use_count();
    ask(source);
    return journal.extend;
  }
  std::expected<void, ResourceError> retire(const ResourceManifest& m) override {
    journal.calls.push_back("retire");
    journal.manifest_handles = m.use_count();
    return journal.retire;
  }
  bool holds_resident(const rs::ResidencyKey&) const override { return false; }
  // Only the key's identifier and the byte count are recorded, not the rest of the key.
  std::expected<rs::PinnedResidency, ResourceError> pin_adapter(const rs::ResidencyKey& key,
                                                                std::uint64_t bytes) override {
    journal.calls.push_back("pin " + std::to_string(key.identifier) + " " + std::to_string(bytes));
    // Returns a copy, so repeated pins get the same answer.
    return journal.pin;
  }
  bool has_audio_promotion() const override { return journal.audio; }

 private:
  // Asks the source that the host handed over for one fixed locator and kind, and stores the
  // outcome. The two levels differ: an error in the outer result gives -1, while a successful
  // answer gives 1 or 0 depending on whether it contains a grant. The outer check has to come
  // first, since an error has no value to dereference.
  static void ask(qorv_host_api::LogicalResourceSource& source) {
    const auto answer = source.grant_resource({HostResourceLocator::try_new("maps/a.kelmap"), 12});
    journal.source_answer = !answer ? -1 : (*answer ? 1 : 0);
  }
};

// Makes a new residency owned by the returned object. If the host refuses it, it is destroyed and
// the journal's destroyed flag is set.
rs::NativeResidencyHost scripted_residency() {
  return rs::NativeResidencyHost(std::make_unique<ScriptedResidency>());
}

// The host's grant function: grants kind 12 with a fresh reader record.
int g_grant_calls = 0;
// Counts the call before looking at the kind, so refused requests count too. A kind other than 12
// returns 1 and leaves the output record unwritten; kind 12 fills in the header, context and
// functions and returns 0.
std::uint32_t grant_function(void*, std::uint32_t kind, const char*, std::uint32_t, void* out) {
  ++g_grant_calls;
  if (kind != 12) return 1;
  namespace g = small_services::grant;
  // Static, because the record keeps this address after the function has returned.
  static int context = 0;
  bytes::store_u32(out, 0, g::kVersion);
  bytes::store_u32(out, 4, g::kSize);
  bytes::store_pointer(out, g::kContext, &context);
  // The unary plus turns the lambda into a plain function pointer, which is what gets stored in
  // the record.
  bytes::store_function(out, g::kRead,
                        +[](void*, void*, std::uint64_t, std::uint64_t*, void*, g::CancelledFunction) -> std::uint32_t {
                          return g::kAbsent;
                        });
  // Nothing to free, as the context is static.
  bytes::store_function(out, g::kDestroy, +[](void*) {});
  return 0;
}

// Hosts for these tests come in two stages: host() has the grant function but no residency and has
// not been initialized, while running_host() has both steps behind it.
class ResidencyBridge : public ::testing::Test {
 protected:
  // The journal and the call counter are globals that outlive a test, so without this reset one
  // test's answers and counts would leak into the next.
  void SetUp() override {
    journal = Journal{};
    g_grant_calls = 0;
  }

  // The context is static because the returned host goes on using its address.
  static RawProductHost host() {
    static int context = 0;
    return scripted::host_with(HostGroup::ResourceGrant, &context, std::array{scripted::fn(&grant_function)});
  }
  // A host with the scripted residency whose initialize has returned.
  static RawProductHost running_host() {
    // Installing has to come before begin_initialize, since the host refuses a residency after
    // that point. EXPECT is used because ASSERT works only in functions that return void.
    RawProductHost h = host();
    EXPECT_TRUE(h.install_residency(scripted_residency(), {}));
    h.begin_initialize();
    h.end_initialize();
    return h;
  }
};

// Installing is possible only before initialize begins, and opening only between begin_initialize
// and end_initialize. The first host shows the refusals, the second the accepted path.
TEST_F(ResidencyBridge, InstallAndOpenFollowTheInitializeFlags) {
  RawProductHost h = host();
  const ResidencyLimits limits{805306368, 536870912, 4194304, 1000000, 256, 256, 16, 2};
  EXPECT_EQ(h.open_residency(manifest(), limits).error(), ResourceError::Busy) << "before initialize";
  h.begin_initialize();
  EXPECT_EQ(h.open_residency(manifest(), limits).error(), ResourceError::Unavailable) << "nothing installed";
  // The residency is refused because initialize has already begun; the same kind of call succeeds
  // below on a host that has not started.
  EXPECT_FALSE(h.install_residency(scripted_residency(), {{"models/hull.glb", id(1), id(3)}}));
  EXPECT_TRUE(journal.destroyed) << "a refused residency is dropped";
  EXPECT_FALSE(h.has_residency());

  // The refused residency above has set the destroyed flag, so the second half starts from a clean
  // journal.
  journal = Journal{};
  RawProductHost g = host();
  const std::vector<ModelUriBinding> installed = {{"models/hull.glb", id(1), id(3)}, {"models/turret.glb", id(2), id(3)}};
  ASSERT_TRUE(g.install_residency(scripted_residency(), installed));
  EXPECT_FALSE(g.install_residency(scripted_residency(), {})) << "one residency per host";
  EXPECT_TRUE(journal.destroyed);
  // Cleared after the refused second residency, so that the last check of this test speaks for the
  // installed one alone.
  journal.destroyed = false;
  g.begin_initialize();
  const ResourceManifest m = manifest(2);
  EXPECT_EQ(g.open_residency(m, limits).error(), ResourceError::WorkerStopped) << "the residency's answer";
  EXPECT_EQ(journal.limits, limits);
  ASSERT_EQ(journal.bindings.size(), 2u);
  EXPECT_EQ(journal.bindings[1].uri, "models/turret.glb") << "the installed bindings, copied";
  EXPECT_EQ(journal.manifest_handles, 1) << "opening takes no handle of the manifest";
  // Bindings passed here replace the installed ones for this call only, which the next plain open
  // confirms by delivering two again.
  EXPECT_EQ(g.open_residency_with_model_uris(m, limits, {{"models/pod.glb", id(2), id(1)}}).error(),
            ResourceError::WorkerStopped);
  ASSERT_EQ(journal.bindings.size(), 1u);
  EXPECT_EQ(journal.bindings[0].uri, "models/pod.glb");
  // A failed open does not block another one: three in the same initialize all reach the
  // residency.
  EXPECT_EQ(g.open_residency(m, limits).error(), ResourceError::WorkerStopped);
  EXPECT_EQ(journal.bindings.size(), 2u) << "the installed bindings are still there";
  g.end_initialize();
  // Busy rather than WorkerStopped shows that the host answered without asking the residency.
  EXPECT_EQ(g.open_residency(m, limits).error(), ResourceError::Busy) << "after initialize returned";
  EXPECT_EQ(g.open_residency_with_model_uris(m, limits, {}).error(), ResourceError::Busy);
  EXPECT_FALSE(journal.destroyed);
}

// No residency is installed on the first host, yet it answers Busy until initialize has returned.
// The check for a running application therefore comes before the check for a residency, and
// Unavailable appears only once the application runs.
TEST_F(ResidencyBridge, QueueingNeedsARunningApplicationAnIdleSlotAndAResidency) {
  RawProductHost h = host();
  EXPECT_EQ(h.queue_residency_extension(manifest(), {}).error(), ResourceError::Busy) << "before initialize";
  EXPECT_EQ(h.queue_residency_retirement(manifest()).error(), ResourceError::Busy);
  h.begin_initialize();
  EXPECT_EQ(h.queue_residency_extension(manifest(), {}).error(), ResourceError::Busy) << "inside initialize";
  h.end_initialize();
  EXPECT_EQ(h.queue_residency_extension(manifest(), {}).error(), ResourceError::Unavailable);
  EXPECT_EQ(h.queue_residency_retirement(manifest()).error(), ResourceError::Unavailable);

  RawProductHost r = running_host();
  ASSERT_TRUE(r.queue_residency_extension(manifest(), {}));
  EXPECT_EQ(r.residency_request_state(), rs::RequestState::QueuedExtension);
  EXPECT_EQ(r.queue_residency_extension(manifest(), {}).error(), ResourceError::Busy) << "one request at a time";
  EXPECT_EQ(r.queue_residency_retirement(manifest()).error(), ResourceError::Busy);
  // Admission moves the request to Finished but does not free the slot. The slot stays occupied
  // until the result is taken, so a result cannot be overwritten by a newer request.
  ASSERT_TRUE(r.advance_residency(1, 1));
  EXPECT_EQ(r.residency_request_state(), rs::RequestState::Finished);
  EXPECT_EQ(r.queue_residency_extension(manifest(), {}).error(), ResourceError::Busy) << "result not taken yet";
  ASSERT_TRUE(r.take_residency_extension_result().has_value());
  EXPECT_TRUE(r.queue_residency_retirement(manifest()));
}

// Two limits apply: at most 1,024 grants, and at most 262,144 bytes held by the request's vectors
// and strings. Exceeding either gives Budget.
TEST_F(ResidencyBridge, LimitsCountGrantsAndTheMemoryTheRequestHolds) {
  const ResourceReadGrant grant = std::make_shared<IdleReader>();
  // The request is built by a function instead of being stored in the row, so that it can be moved
  // into the host with its reserved capacity intact.
  struct Row {
    std::string name;
    std::function<std::pair<std::vector<ModelUriBinding>, rs::ResidencyGrants>()> make;
    bool accepted;
  };
  const Row rows[] = {
      {"1,024 grants", [&] { return std::pair(std::vector<ModelUriBinding>{}, grants(1024, grant)); }, true},
      {"1,025 grants", [&] { return std::pair(std::vector<ModelUriBinding>{}, grants(1025, grant)); }, false},
      {"a locator of 256 KiB", [] {
         // The text alone takes up the limit; its terminator and the 32-byte entry push it over,
         // to at least 262,177 bytes.
         return std::pair(std::vector<ModelUriBinding>{{std::string(262144, 'm'), id(1), id(2)}}, rs::ResidencyGrants{});
       }, false},
      {"locators that total more than 256 KiB", [] {
         std::vector<ModelUriBinding> bindings;
         // No single locator is too long here. Four times 65,536 characters make 262,144, and the
         // terminators and entries exceed the limit.
         for (std::uint32_t i = 0; i < 4; ++i) bindings.push_back({std::string(65536, 'm'), id(1), id(2)});
         return std::pair(std::move(bindings), rs::ResidencyGrants{});
       }, false},
      {"short locators live inside their entries", [] {
         // Twelve characters fit into the string object itself, so only the entries count: 8,000 x
         // 32 = 256,000 bytes. Adding 13 bytes of text for each would give 360,000 and a refusal.
         std::vector<ModelUriBinding> bindings(8000, {"models/a.glb", id(1), id(2)});
         return std::pair(std::move(bindings), rs::ResidencyGrants{});
       }, true},
      {"capacity counts, not size", [] {
         std::vector<ModelUriBinding> bindings;
         // The vector is empty, but 8,193 x 32 = 262,176 bytes are reserved, one entry more than
         // the limit allows.
         bindings.reserve(8193);
         return std::pair(std::move(bindings), rs::ResidencyGrants{});
       }, false},
      {"unused grant capacity counts", [] {
         rs::ResidencyGrants g;
         // With no grants in it, this vector cannot break the limit on their number, so the
         // refusal comes from the reserved memory.
         g.reserve(10923);
         return std::pair(std::vector<ModelUriBinding>{}, std::move(g));
       }, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A new host for each row, because an accepted request would occupy the slot and the next row
    // would see Busy instead of its own result.
    RawProductHost h = running_host();
    // Both parts are moved on from here. A copy need not keep the reserved capacity that two of
    // the rows depend on.
    auto [bindings, request_grants] = row.make();
    const Result queued = h.queue_residency_extension_with_grants(manifest(), std::move(bindings), std::move(request_grants));
    EXPECT_EQ(queued.has_value(), row.accepted);
    if (!row.accepted) {
      EXPECT_EQ(queued.error(), ResourceError::Budget);
    }
  }

  // At the limit exactly, and one byte beyond it.
  std::vector<ModelUriBinding> bindings(1, {std::string(1000, 'm'), id(1), id(2)});
  // A long locator costs its 32-byte entry plus its capacity and one byte for the terminator.
  const std::uint64_t base = rs::extension_request_bytes(bindings, {});
  EXPECT_EQ(base, 32 + bindings[0].uri.capacity() + 1);
  // Raises the length by exactly what is missing. Since base is 33 more than the old capacity, the
  // new length is 262,144 - 33 = 262,111 characters.
  bindings[0].uri.assign(bindings[0].uri.capacity() + (262144 - base), 'm');
  bindings[0].uri.shrink_to_fit();
  // The standard treats shrink_to_fit as a request only, so the exact size is asserted before the
  // limit is tested with it.
  ASSERT_EQ(rs::extension_request_bytes(bindings, {}), 262144u);
  RawProductHost h = running_host();
  // Passed as a copy, since the same vector is made one character longer below.
  EXPECT_TRUE(h.queue_residency_extension(manifest(), bindings));
  // Advancing and taking the result empties the slot; otherwise the last call would fail with Busy
  // and say nothing about the limit.
  ASSERT_TRUE(h.advance_residency(1, 1));
  ASSERT_TRUE(h.take_residency_extension_result());
  bindings[0].uri.push_back('m');
  bindings[0].uri.shrink_to_fit();
  EXPECT_GT(rs::extension_request_bytes(bindings, {}), 262144u);
  EXPECT_EQ(h.queue_residency_extension(manifest(), bindings).error(), ResourceError::Budget);
}

// Use counts serve as the probe: after a refusal they must be back at their earlier value, which
// shows that the host kept no handle.
TEST_F(ResidencyBridge, ARefusedCallDropsWhatItWasGiven) {
  const ResourceReadGrant grant = std::make_shared<IdleReader>();
  const ResourceManifest m = manifest();
  // The starting point for the counts below: one handle each, held by the test itself.
  ASSERT_EQ(grant.use_count(), 1);
  ASSERT_EQ(m.use_count(), 1);
  RawProductHost idle = host();
  idle.begin_initialize();
  idle.end_initialize();
  // Three more handles exist while the call runs and must be gone once it has been refused.
  EXPECT_EQ(idle.queue_residency_extension_with_grants(m, {}, grants(3, grant)).error(), ResourceError::Unavailable);
  EXPECT_EQ(grant.use_count(), 1);
  EXPECT_EQ(m.use_count(), 1);
  EXPECT_EQ(idle.queue_residency_retirement(m).error(), ResourceError::Unavailable);
  EXPECT_EQ(m.use_count(), 1);

  RawProductHost h = running_host();
  EXPECT_EQ(h.queue_residency_extension_with_grants(m, {}, grants(1025, grant)).error(), ResourceError::Budget);
  EXPECT_EQ(grant.use_count(), 1);
  EXPECT_EQ(m.use_count(), 1);
  // The count becomes 1 + 2 = 3 for the grant and 1 + 1 = 2 for the manifest, and it stays so
  // until the request is admitted.
  ASSERT_TRUE(h.queue_residency_extension_with_grants(m, {{"models/hull.glb", id(1), id(3)}}, grants(2, grant)));
  EXPECT_EQ(grant.use_count(), 3) << "the queued request holds its grants";
  EXPECT_EQ(m.use_count(), 2);
  // The five grants offered here are released again, while the two in the queued request remain.
  EXPECT_EQ(h.queue_residency_extension_with_grants(m, {}, grants(5, grant)).error(), ResourceError::Busy);
  EXPECT_EQ(h.queue_residency_retirement(m).error(), ResourceError::Busy);
  EXPECT_EQ(grant.use_count(), 3) << "a Busy refusal drops only what it was given";
  EXPECT_EQ(m.use_count(), 2);
  // Admission hands the grants over by value, and the scripted residency lets them go when its
  // call ends.
  ASSERT_TRUE(h.advance_residency(5, 2));
  EXPECT_EQ(journal.grant_count, 2u);
  EXPECT_EQ(journal.manifest_handles, 2) << "the queued handle is still held during the call";
  EXPECT_EQ(grant.use_count(), 1) << "the residency consumed the grants";
  EXPECT_EQ(m.use_count(), 1) << "admission lets go of the request's manifest";
}

// Queueing only stores the request. The next successful advance passes it to the residency, and
// the outcome waits in the slot until it is taken.
TEST_F(ResidencyBridge, AQueuedRequestIsAdmittedAtTheNextAdvanceAndItsResultTakenOnce) {
  RawProductHost h = running_host();
  const ResourceReadGrant grant = std::make_shared<IdleReader>();
  ASSERT_TRUE(h.queue_residency_extension_with_grants(manifest(2), {{"models/hull.glb", id(2), id(1)}}, grants(1, grant)));
  EXPECT_EQ(h.take_residency_extension_result(), std::nullopt) << "not admitted before the next advance";
  EXPECT_TRUE(journal.calls.empty());
  ASSERT_TRUE(h.advance_residency(1000, 7));
  EXPECT_EQ(journal.calls, (std::vector<std::string>{"advance 1000 7", "extend"})) << "the residency advances first";
  ASSERT_EQ(journal.bindings.size(), 1u);
  EXPECT_EQ(journal.bindings[0].uri, "models/hull.glb");
  // The two layers mean different things: an empty optional says that there is no result to take,
  // while an error inside a filled one says that the request was admitted and failed.
  EXPECT_EQ(h.take_residency_extension_result(), std::optional<Result>(Result{}));
  EXPECT_EQ(h.take_residency_extension_result(), std::nullopt) << "taken once";
  EXPECT_EQ(h.residency_request_state(), rs::RequestState::Idle);

  // A failing advance returns its error and leaves the request queued.
  ASSERT_TRUE(h.queue_residency_retirement(manifest(1)));
  journal.calls.clear();
  // This answer stays scripted until it is reset below, where the same queued request gets its
  // second chance.
  journal.advance = std::unexpected(ResourceError::Io);
  EXPECT_EQ(h.advance_residency(2000, 8), Result(std::unexpected(ResourceError::Io)));
  EXPECT_EQ(journal.calls, (std::vector<std::string>{"advance 2000 8"}));
  EXPECT_EQ(h.residency_request_state(), rs::RequestState::QueuedRetirement);
  EXPECT_EQ(h.take_residency_extension_result(), std::nullopt);
  journal.advance = {};
  journal.retire = std::unexpected(ResourceError::InvalidRequest);
  EXPECT_TRUE(h.advance_residency(3000, 9)) << "the request's own error is its result, not the advance's";
  // Reaching retire shows that the request survived the failed advance and did not have to be
  // queued again.
  EXPECT_EQ(journal.calls.back(), "retire");
  EXPECT_EQ(h.take_residency_extension_result(), std::optional<Result>(std::unexpected(ResourceError::InvalidRequest)));
  EXPECT_TRUE(h.advance_residency(4000, 10));
  EXPECT_EQ(journal.calls.back(), "advance 4000 10") << "nothing left to admit";
}

// Busy comes from the host before the residency is called, so neither its clock nor the queued
// request moves. The request is admitted by the first advance after initialize has ended.
TEST_F(ResidencyBridge, AdvanceDuringInitializeIsBusyAndAdmitsNothing) {
  RawProductHost h = running_host();
  ASSERT_TRUE(h.queue_residency_extension(manifest(), {}));
  h.begin_initialize();  // as if a second initialize ran; the flag is what counts
  EXPECT_EQ(h.advance_residency(1, 1), Result(std::unexpected(ResourceError::Busy)));
  EXPECT_TRUE(journal.calls.empty());
  EXPECT_EQ(h.residency_request_state(), rs::RequestState::QueuedExtension);
  h.end_initialize();
  EXPECT_TRUE(h.advance_residency(2, 2));
  EXPECT_EQ(h.residency_request_state(), rs::RequestState::Finished);
}

// Both hosts have the grant function, but only the second also has a grant set. The scripted
// residency asks its source once per open or extension, so the answer and the call counter show
// which of the two was consulted.
TEST_F(ResidencyBridge, TheGrantSourceIsTheInstalledSetOrTheHostsGrantFunction) {
  RawProductHost plain = running_host();
  ASSERT_TRUE(plain.queue_residency_extension(manifest(), {}));
  ASSERT_TRUE(plain.advance_residency(1, 1));
  EXPECT_EQ(journal.source_answer, 1) << "the host's grant function grants kind 12";
  EXPECT_EQ(g_grant_calls, 1);

  journal = Journal{};
  g_grant_calls = 0;
  RawProductHost with_set = host();
  const ResourceReadGrant grant = std::make_shared<IdleReader>();
  // The entry has the same kind that the residency asks for and differs only in its locator, so
  // the lookup must miss because of the path.
  ASSERT_TRUE(with_set.install_grant_set(qorv_host_api::ResourceGrantSet({{"maps/b.kelmap", 12, grant}})));
  ASSERT_TRUE(with_set.install_residency(scripted_residency(), {}));
  with_set.begin_initialize();
  (void)with_set.open_residency(manifest(), {});
  EXPECT_EQ(journal.source_answer, 0) << "the set has no entry for maps/a.kelmap";
  with_set.end_initialize();
  ASSERT_TRUE(with_set.queue_residency_extension(manifest(), {}));
  ASSERT_TRUE(with_set.advance_residency(1, 1));
  // Open and extension get the same source; this is the extension's answer after the open above.
  EXPECT_EQ(journal.source_answer, 0);
  // A miss in the set does not fall back to the host's function.
  EXPECT_EQ(g_grant_calls, 0) << "the installed set alone answers";
}

// Walks through the refusals one by one, removing the cause of each before the next. The host
// reports Busy during initialize even though audio promotion is missing as well, so that check
// comes first.
TEST_F(ResidencyBridge, ResidentAudioResources) {
  alignas(8) std::array<std::uint8_t, 40> table{};  // {1, 40} without slots
  RawProductHost none = host();
  EXPECT_EQ(none.resident_audio_resources({9, 1, 1}, table.data(), 64).error(), ResourceError::Unavailable);
  RawProductHost h = host();
  ASSERT_TRUE(h.install_residency(scripted_residency(), {}));
  h.begin_initialize();
  EXPECT_EQ(h.resident_audio_resources({9, 1, 1}, table.data(), 64).error(), ResourceError::Busy);
  h.end_initialize();
  EXPECT_EQ(h.resident_audio_resources({9, 1, 1}, table.data(), 64).error(), ResourceError::Unavailable)
      << "a residency without audio promotion";
  journal.audio = true;
  journal.pin = std::unexpected(ResourceError::StaleHandle);
  // The table is still all zeros here, so a failed pin is reported before the table's contents
  // matter.
  EXPECT_EQ(h.resident_audio_resources({9, 1, 1}, table.data(), 64).error(), ResourceError::StaleHandle);
  EXPECT_EQ(journal.calls.back(), "pin 9 64");
  journal.pin = rs::PinnedResidency{64, nullptr};
  // With a filled-in header of version 1 and size 40, the empty function slots are what remains to
  // be refused.
  bytes::store_u32(table.data(), 0, 1);
  bytes::store_u32(table.data(), 4, 40);
  EXPECT_EQ(h.resident_audio_resources({9, 1, 1}, table.data(), 64).error(), ResourceError::InvalidRequest)
      << "a resident-audio table without create, retain and release";
}

// Drives the slot without a host through Idle, queued, Admitting, Finished and back to Idle.
// Asking too early for a request or a result just returns nothing, whereas queueing into an
// occupied slot or finishing without an admission throws.
TEST(ResidencyRequest, StateNamesAndOutOfOrderTransitions) {
  EXPECT_EQ(rs::name(rs::RequestState::QueuedRetirement), "QueuedRetirement");
  EXPECT_EQ(rs::name(rs::RequestState::Finished), "Finished");
  rs::RequestSlot slot;
  EXPECT_FALSE(slot.begin_admitting().has_value());
  EXPECT_EQ(slot.state(), rs::RequestState::Idle);
  EXPECT_THROW(slot.finish({}), veva_varu::InvariantViolation) << "an answer for nothing being admitted";
  slot.queue(rs::RetirementRequest{manifest()});
  // The slot treats this as a broken invariant, so its user has to check for an idle slot first;
  // the host does so and answers Busy.
  EXPECT_THROW(slot.queue(rs::RetirementRequest{manifest()}), veva_varu::InvariantViolation);
  EXPECT_FALSE(slot.take_result().has_value());
  ASSERT_TRUE(slot.begin_admitting().has_value());
  EXPECT_EQ(slot.state(), rs::RequestState::Admitting);
  // Admitting is not enough for a result; it exists only after finish.
  EXPECT_FALSE(slot.take_result().has_value());
  // An error is stored like a success and handed out unchanged, and taking it makes the slot idle
  // again.
  slot.finish(std::unexpected(ResourceError::Busy));
  EXPECT_EQ(slot.take_result(), std::optional<Result>(std::unexpected(ResourceError::Busy)));
  EXPECT_TRUE(slot.idle());
}

}  // namespace
}  // namespace residency_bridge_test
}  // namespace qorv_entry_abi
