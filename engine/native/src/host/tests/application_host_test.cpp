// The application host driving the toy application end to end: runtime slot,
// storage, workers, the host-services table the application receives, start,
// frames and stop, with faults on every lifecycle call.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "qorv_entry_abi/application_descriptor.h"
#include "qorv_entry_abi/boundary_bytes.h"
#include "qorv_entry_abi/entry_table.h"
#include "qorv_entry_abi/product_entry.h"
#include "qorv_native/application_host.h"
#include "qorv_native/udp_transport.h"
#include "qorv_testing/environment.h"
#include "residency_descriptor.h"
#include "toy_application.h"

namespace qorv_native {
namespace application_host_test {
namespace {

namespace b = qorv_entry_abi::bytes;
using qorv_entry_abi::ApplicationDescriptor;
using qorv_entry_abi::ApplicationEntryTableV1;
using qorv_entry_abi::EntryConstructor;
using qorv_entry_abi::RawApplicationDescriptorV1;
using qorv_host_api::HostGroup;
using Entry = qorv_entry_abi::ProductEntry<toy::ToyApplication>;
using toy::Fault;
using toy::journal;
using Calls = std::vector<std::string>;

// The host-services table the application received at its last create.
alignas(8) std::array<std::uint8_t, 1200> g_received{};
// Copies the whole table before the real create runs, so the bytes are on record even when
// construction then throws. The tests read g_received after start has returned and do not depend
// on how long the host keeps its own table. The copy reads a full 1200 bytes, so the table passed
// in must be at least that long.
void* recording_create(void* user_data, const void* table, std::uint32_t* status) {
  std::memcpy(g_received.data(), table, g_received.size());
  return Entry::create(user_data, table, status);
}

// A destroy that leaves the handle in place while `g_keep_handle` is set.
bool g_keep_handle = false;
// Answers 0 while leaving the handle set, a pairing that shows whether the host judges a destroy
// by the handle or by the returned status alone.
std::uint32_t stubborn_destroy(void** handle) { return g_keep_handle ? 0u : Entry::destroy(handle); }

// Fills a one-function group: the word 1, then the record's size, then the function at 16. A
// function slot takes 8 bytes, so 16 + 8 gives the 24 in the header. The pointer slot at 8 is left
// as it was.
void text_measurement_group(void* record) {
  b::store_u32(record, 0, 1);
  b::store_u32(record, 4, 24);
  b::store_function(record, 16, +[]() {});
}
// Two functions at 16 and 24, so the size in the header is 16 + 2 * 8 = 32.
void clipboard_group(void* record) {
  b::store_u32(record, 0, 1);
  b::store_u32(record, 4, 32);
  b::store_function(record, 16, +[]() {});
  b::store_function(record, 24, +[]() {});
}

// Each test gets its own context, but the journal, the recorded table, g_keep_handle and the
// runtime slot are process-wide. SetUp and TearDown therefore have to leave them clean for the
// next test, whatever state the test body ended in.
class Host : public ::testing::Test {
 protected:
  // The home directory is set before any start because the storage roots are derived from the
  // environment when the host starts.
  void SetUp() override {
    journal.reset();
    env_.set_home("/home/pilot");
    qorvApplicationHostReset(context.get());
  }
  // The order matters. The stubborn destroy is switched off first, or the stop could not detach
  // the application; the stop comes before the release, because a release is refused while an
  // application is attached. The closing checks then catch a slot or an application that a test
  // left behind.
  void TearDown() override {
    g_keep_handle = false;
    if (context->application) qorvApplicationHostStop(context.get());
    qorvApplicationHostReleaseRuntime(context.get());
    EXPECT_EQ(active_runtime_host(), nullptr) << "the runtime slot was not released";
    EXPECT_EQ(journal.live, 0);
  }

  // Encodes the descriptor and entry table into fixture members, so both records and the
  // constructor they refer to outlive the call. A headless descriptor gets null presentation and
  // audio callbacks; a windowed one gets the toy tables. The result is the host's own answer, and
  // last_status holds the reason for a refusal.
  bool start(const ApplicationDescriptor& d = qorv_entry_abi::kHeadlessDescriptor, const void* bindings = nullptr,
             const std::uint8_t* launch = nullptr, std::uint32_t launch_length = 0) {
    descriptor = RawApplicationDescriptorV1::from(d);
    const bool windowed = d.kind == qorv_entry_abi::kKindWindowedClient;
    auto functions = qorv_entry_abi::product_entry_functions<toy::ToyApplication>(
        &constructor, windowed ? callbacks.presentation.data() : nullptr, windowed ? callbacks.audio.data() : nullptr);
    // Must happen before the encode below, which turns the function set into the record the host
    // reads.
    functions.create = &recording_create;
    entry = ApplicationEntryTableV1::encode(functions);
    return qorvApplicationHostStart(context.get(), descriptor.data(), entry.data(), bindings, launch, launch_length);
  }

  // Frames of advance-residency then update, as a native host runs them.
  bool frames(int n) {
    // Frames count from 1 and time is derived from the number, so frame 90 is updated at 1.5
    // seconds with a constant step of 1/60. The first failure ends the run and leaves last_status
    // as that call set it.
    for (int frame = 1; frame <= n; ++frame) {
      if (qorvApplicationSessionAdvanceResidency(&context->session, readMonotonicNanoseconds(nullptr), frame) != 0) {
        return false;
      }
      if (!qorvApplicationHostUpdate(context.get(), frame / 60.0, 1.0f / 60.0f)) return false;
    }
    return true;
  }

  // The runtime slot identifies its holder by this address, which is what the tests compare with
  // active_runtime_host().
  std::unique_ptr<ApplicationHostContext> context = std::make_unique<ApplicationHostContext>();
  toy::CallbackTables callbacks;
  // Handed to the entry functions by address, so it has to stay alive for as long as the encoded
  // table is in use.
  EntryConstructor constructor;
  RawApplicationDescriptorV1 descriptor = RawApplicationDescriptorV1::from(qorv_entry_abi::kHeadlessDescriptor);
  // An encoding of no functions at all, standing in until start() or a test writes a real table.
  ApplicationEntryTableV1 entry = ApplicationEntryTableV1::encode({});
  qorv_testing::ScopedEnvironment env_;
};

// The plain life cycle without faults: idle to running, one update per frame, then retired with
// the application, the worker and the slot gone. The later tests vary one part of this path.
TEST_F(Host, HeadlessApplicationRunsAHundredFrames) {
  ASSERT_TRUE(start()) << context->last_status;
  EXPECT_EQ(context->state, kHostRunning);
  EXPECT_EQ(active_runtime_host(), context.get());
  EXPECT_NE(context->application, nullptr);
  EXPECT_NE(context->content_commit_worker, nullptr) << "0x40000 asks for the content-commit worker";
  EXPECT_EQ(context->recovery_worker, nullptr);
  // With only a home directory set, the root is home, then .local/share, then the descriptor's own
  // folder, then Artifacts.
  EXPECT_STREQ(context->artifacts_root.data(), "/home/pilot/.local/share/qorv-headless/Artifacts");
  ASSERT_TRUE(frames(100));
  EXPECT_EQ(journal.updates, 100);
  EXPECT_GT(journal.first_clock, 0u) << "the application reads the host's clock";
  EXPECT_GT(journal.last_clock, journal.first_clock);
  ASSERT_TRUE(qorvApplicationHostStop(context.get()));
  EXPECT_EQ(context->state, kHostRetired);
  EXPECT_EQ(context->application, nullptr);
  EXPECT_EQ(context->content_commit_worker, nullptr);
  EXPECT_EQ(active_runtime_host(), nullptr) << "start claimed the slot, so retiring releases it";
  // Compared as an exact sequence, so a repeated, missing or reordered lifecycle call fails here.
  // Shutdown has to come before drop.
  EXPECT_EQ(journal.calls, (Calls{"construct", "initialize", "shutdown", "drop"}));
  // Nothing runs after stop.
  EXPECT_FALSE(qorvApplicationHostUpdate(context.get(), 2.0, 0.0f));
  // An update on a retired host is refused with 3, the same status a start on a context that was
  // not reset gets.
  EXPECT_EQ(context->last_status, 3u);
}

// The headless host takes its roots from the same XDG data directory as the
// desktop client.
TEST_F(Host, TheArtifactsRootFollowsTheXdgDataDirectory) {
  // The trailing slash is deliberate input: the joined path must contain a single separator at
  // that point. The variable also replaces the home-based default used in the first test.
  env_.set("XDG_DATA_HOME", "/srv/xdg-data/");
  ASSERT_TRUE(start()) << context->last_status;
  EXPECT_STREQ(context->artifacts_root.data(), "/srv/xdg-data/qorv-headless/Artifacts");
}

// The residency descriptor and both provider functions are put on the context after the reset in
// SetUp and before start, since start is what consumes them.
TEST_F(Host, WindowedClientRunsWithResidency) {
  toy::ResidencyDescriptor residency;
  context->residency_descriptor = residency.data();
  context->text_measurement_api = &text_measurement_group;
  context->clipboard_api = &clipboard_group;
  ASSERT_TRUE(start(qorv_entry_abi::kGameDescriptor)) << context->last_status;
  EXPECT_TRUE(Entry::block(context->application)->host().has_residency());
  ASSERT_TRUE(frames(100));
  // Stopped here and not left to TearDown: the residency descriptor is a local of this body and is
  // gone by the time TearDown runs.
  EXPECT_TRUE(qorvApplicationHostStop(context.get()));
}

// One row of expectations for a single injected fault. Each of the three steps, start, a hundred
// frames and stop, has the expected return value and the last_status that must be seen right after
// it.
struct FaultCase {
  const char* name;
  Fault fault;
  bool started;
  std::uint32_t start_status;
  bool frames_ok;
  std::uint32_t frame_status;
  bool stopped;
  std::uint32_t stop_status;
};

// Status 4 stands for an error the application returned, 5 for an exception or failed allocation
// caught at the boundary. Take "update error": start gives true and 0, the frames end with false
// and 4, and the stop still succeeds and sets the status back to 0. A throwing shutdown or drop
// shows up only at the stop, as false and 5.
const FaultCase kFaults[] = {
    // After a failed start nothing reaches the application and stop has no
    // application to stop, so the start's status stays the last one.
    {"initialize error", Fault::InitializeError, false, 4, false, 4, true, 4},
    {"initialize throws", Fault::InitializeThrows, false, 5, false, 5, true, 5},
    {"construction throws", Fault::ConstructThrows, false, 5, false, 5, true, 5},
    {"construction runs out of memory", Fault::ConstructOutOfMemory, false, 5, false, 5, true, 5},
    {"update error", Fault::UpdateError, true, 0, false, 4, true, 0},
    {"update throws", Fault::UpdateThrows, true, 0, false, 5, true, 0},
    {"update runs out of memory", Fault::UpdateOutOfMemory, true, 0, false, 5, true, 0},
    {"shutdown throws", Fault::ShutdownThrows, true, 0, true, 0, false, 5},
    {"drop throws", Fault::DestroyThrows, true, 0, true, 0, false, 5},
};

// All rows share one context, so every pass has to leave it retired with the slot free before the
// next pass resets it. A service leaked by one fault would disturb the row after it.
TEST_F(Host, FaultsRetireEveryNativeService) {
  for (const FaultCase& c : kFaults) {
    SCOPED_TRACE(c.name);
    journal.reset();
    journal.fault = c.fault;
    // Lies inside the hundred frames requested below, so the update faults strike a host that has
    // already run for a while.
    journal.fault_frame = 50;
    // A fresh constructor for each row, so nothing from the previous construction carries over
    // into this start.
    constructor = EntryConstructor{};
    qorvApplicationHostReset(context.get());
    ApplicationDescriptor d = qorv_entry_abi::kHeadlessDescriptor;
    d.capabilities |= 0x8;  // the recovery worker too
    // GoogleTest allows one stderr capture at a time, so this must be paired with the
    // GetCapturedStderr below on every path. That is why the checks in between are EXPECT and not
    // ASSERT, which would leave the function with the capture still open.
    testing::internal::CaptureStderr();
    EXPECT_EQ(start(d), c.started);
    EXPECT_EQ(context->last_status, c.start_status);
    if (!c.started) {
      EXPECT_EQ(context->state, kHostRetired);
      EXPECT_EQ(context->recovery_worker, nullptr);
      EXPECT_EQ(context->content_commit_worker, nullptr);
      EXPECT_EQ(active_runtime_host(), nullptr);
      EXPECT_EQ(context->storage[0], 0) << "storage is cleared with no application attached";
    }
    // Run even after a failed start: the frames must then report false and leave the status of the
    // start in place, as the first three rows expect.
    EXPECT_EQ(frames(100), c.frames_ok);
    EXPECT_EQ(context->last_status, c.frame_status);
    if (c.started) {
      EXPECT_EQ(context->state, kHostRunning) << "a failed update leaves the host running";
    }
    // For a start that failed there is nothing left to stop, so this returns true and does not
    // touch the status. For a running host it performs the real shutdown and drop.
    EXPECT_EQ(qorvApplicationHostStop(context.get()), c.stopped);
    EXPECT_EQ(context->last_status, c.stop_status);
    EXPECT_EQ(context->state, kHostRetired);
    EXPECT_EQ(context->application, nullptr);
    EXPECT_EQ(active_runtime_host(), nullptr);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(journal.live, 0);
    // The two construction faults are left out because no application comes into being. In the
    // other rows all four calls happen once and in order, even when initialize failed: an
    // application that was constructed is still shut down and dropped.
    if (c.fault != Fault::ConstructThrows && c.fault != Fault::ConstructOutOfMemory) {
      EXPECT_EQ(journal.calls, (Calls{"construct", "initialize", "shutdown", "drop"}));
    }
  }
}

// A host may not free what an application could still be using. As long as the handle survives,
// the storage and the runtime slot stay, while the workers and the running state go.
TEST_F(Host, StopWhoseDestroyKeepsTheHandleKeepsStorageAndSlot) {
  auto functions = qorv_entry_abi::product_entry_functions<toy::ToyApplication>(&constructor);
  functions.destroy = &stubborn_destroy;
  entry = ApplicationEntryTableV1::encode(functions);
  g_keep_handle = true;
  ASSERT_TRUE(qorvApplicationHostStart(context.get(), descriptor.data(), entry.data(), nullptr, nullptr, 0));
  // The destroy returned 0, yet the stop fails with 3, because the handle is still set afterwards.
  EXPECT_FALSE(qorvApplicationHostStop(context.get()));
  EXPECT_EQ(context->last_status, 3u);
  EXPECT_EQ(context->state, kHostRetired);
  EXPECT_NE(context->application, nullptr) << "the application stays attached";
  EXPECT_EQ(context->content_commit_worker, nullptr) << "the workers are retired all the same";
  EXPECT_NE(context->storage[0], 0) << "storage is kept while an application is attached";
  EXPECT_EQ(active_runtime_host(), context.get());
  qorvApplicationHostReleaseRuntime(context.get());
  EXPECT_EQ(active_runtime_host(), context.get()) << "no release while an application is attached";
  g_keep_handle = false;
  // A stop on a retired context that still has its application tries the destroy again. This time
  // the handle is cleared, and the slot that start had claimed is given back with it.
  EXPECT_TRUE(qorvApplicationHostStop(context.get()));
  EXPECT_EQ(context->application, nullptr);
  EXPECT_EQ(active_runtime_host(), nullptr);
}

// The slot admits one context per process, and a reservation belongs to the context that made it.
// A slot reserved beforehand outlives the stop, unlike one claimed by start itself.
TEST_F(Host, SecondContextCannotReserveOrStart) {
  ASSERT_TRUE(qorvApplicationHostReserveRuntime(context.get()));
  EXPECT_FALSE(qorvApplicationHostReserveRuntime(context.get())) << "already held";
  auto other = std::make_unique<ApplicationHostContext>();
  qorvApplicationHostReset(other.get());
  EXPECT_FALSE(qorvApplicationHostReserveRuntime(other.get()));
  const auto raw = RawApplicationDescriptorV1::from(qorv_entry_abi::kHeadlessDescriptor);
  const auto table = ApplicationEntryTableV1::encode(qorv_entry_abi::product_entry_functions<toy::ToyApplication>(&constructor));
  // Refused before anything is created: the journal stays empty and the context remains idle, not
  // retired, so it could start later without another reset.
  EXPECT_FALSE(qorvApplicationHostStart(other.get(), raw.data(), table.data(), nullptr, nullptr, 0));
  EXPECT_EQ(other->last_status, 3u);
  EXPECT_EQ(other->state, kHostIdle);
  EXPECT_TRUE(journal.calls.empty());
  // The holder starts on its reserved slot; stopping keeps the slot (start
  // did not claim it) until it is released.
  ASSERT_TRUE(start());
  ASSERT_TRUE(qorvApplicationHostStop(context.get()));
  EXPECT_EQ(active_runtime_host(), context.get());
  qorvApplicationHostReleaseRuntime(other.get());
  EXPECT_EQ(active_runtime_host(), context.get()) << "only the holder releases";
  qorvApplicationHostReleaseRuntime(context.get());
  EXPECT_EQ(active_runtime_host(), nullptr);
  EXPECT_TRUE(qorvApplicationHostReserveRuntime(other.get()));
  // Must be released by hand before `other` goes out of scope. TearDown releases the fixture's
  // context only, and the slot would otherwise keep the address of a destroyed object.
  qorvApplicationHostReleaseRuntime(other.get());
}

// The refusals run one after another on the same context without a reset. That works because these
// checks come before the host takes the slot or changes its state. Status 1 marks bad launch data,
// 2 a bad bindings record.
TEST_F(Host, LaunchDataAndBindingsAreChecked) {
  // One byte over the limit; the same buffer is accepted further down with a length of 4096.
  const std::array<std::uint8_t, 4097> launch{};
  EXPECT_FALSE(start(qorv_entry_abi::kHeadlessDescriptor, nullptr, launch.data(), 4097));
  EXPECT_EQ(context->last_status, 1u);
  // Pointer and length must agree. Data with length 0 is refused here, and a length of 16 without
  // data is refused next.
  EXPECT_FALSE(start(qorv_entry_abi::kHeadlessDescriptor, nullptr, launch.data(), 0));
  EXPECT_EQ(context->last_status, 1u);
  EXPECT_FALSE(start(qorv_entry_abi::kHeadlessDescriptor, nullptr, nullptr, 16));
  EXPECT_EQ(context->last_status, 1u);

  alignas(8) std::array<std::uint8_t, 104> bindings{};
  b::store_u32(bindings.data(), 0, 1);
  // The second word is the record's size. 96 does not match the 104 the host requires, so the
  // record is refused whatever else it holds.
  b::store_u32(bindings.data(), 4, 96);
  EXPECT_FALSE(start(qorv_entry_abi::kHeadlessDescriptor, bindings.data()));
  EXPECT_EQ(context->last_status, 2u);
  b::store_u32(bindings.data(), 4, 104);
  // A function without the group header is refused, where a group left entirely zero simply counts
  // as absent. The two words stored at the group's start further down make the same record
  // acceptable.
  b::store_function(bindings.data(), content_bindings::kResourceGroup + 16, +[]() {});
  EXPECT_FALSE(start(qorv_entry_abi::kHeadlessDescriptor, bindings.data()));
  EXPECT_EQ(context->last_status, 2u) << "a resource group without its {1, 24} header";
  b::store_u32(bindings.data(), content_bindings::kResourceGroup, 1);
  b::store_u32(bindings.data(), content_bindings::kResourceGroup + 4, 24);
  EXPECT_EQ(context->state, kHostIdle) << "refusals before the checks pass leave the host idle";
  EXPECT_EQ(active_runtime_host(), nullptr);

  ASSERT_TRUE(start(qorv_entry_abi::kHeadlessDescriptor, bindings.data(), launch.data(), 4096));
  EXPECT_EQ(context->launch_data, nullptr) << "launch data lives only during start";
  // The record is read back from the context's own buffer, size word included.
  EXPECT_EQ(b::load_u32(context->content_bindings.data(), 4), 104u);
}

TEST_F(Host, StorageComesFromTheBindingsRecord) {
  alignas(8) std::array<std::uint8_t, storage::kSize> layout{};
  ASSERT_TRUE(qorvApplicationStorageDefaultsV1(layout.data(), "vortanis"));
  std::memcpy(layout.data() + storage::kArtifactsRoot, "C:\\cache\\\0", 10);
  alignas(8) std::array<std::uint8_t, 104> bindings{};
  b::store_u32(bindings.data(), 0, 1);
  b::store_u32(bindings.data(), 4, 104);
  b::store_pointer(bindings.data(), content_bindings::kStorage, layout.data());
  ASSERT_TRUE(qorvApplicationHostConfigureStorage(context.get(), descriptor.data(), bindings.data()));
  EXPECT_STREQ(context->artifacts_root.data(), "C:/cache");
  layout[storage::kScreenshotPrefix] = 0;  // an empty prefix fails validation
  qorvApplicationHostReset(context.get());
  EXPECT_FALSE(qorvApplicationHostConfigureStorage(context.get(), descriptor.data(), bindings.data()));
  EXPECT_FALSE(qorvApplicationHostConfigureStorage(context.get(), nullptr, nullptr));
  // A start whose storage fails is refused with 1 after the slot was taken,
  // and gives the slot back.
  EXPECT_FALSE(start(qorv_entry_abi::kHeadlessDescriptor, bindings.data()));
  EXPECT_EQ(context->last_status, 1u);
  // Retired, not idle: this failure comes after the slot was taken, so the context needs a reset
  // before another start, unlike the refusals of launch data and bindings.
  EXPECT_EQ(context->state, kHostRetired);
}

// Stopping an idle context succeeds and still moves it to retired. The same test covers null
// contexts, which make stop and start return false and a reset do nothing.
TEST_F(Host, StopWithoutStartRetires) {
  EXPECT_TRUE(qorvApplicationHostStop(context.get()));
  EXPECT_EQ(context->state, kHostRetired);
  EXPECT_FALSE(start()) << "a retired context must be reset first";
  EXPECT_EQ(context->last_status, 3u);
  EXPECT_FALSE(qorvApplicationHostStop(nullptr));
  EXPECT_FALSE(qorvApplicationHostStart(nullptr, nullptr, nullptr, nullptr, nullptr, 0));
  qorvApplicationHostReset(nullptr);
  // Wiped first, so the header words checked below can only come from the reset: 1 at offset 0 and
  // the size 3616 at offset 4.
  context->input_snapshot.fill(0);
  qorvApplicationHostReset(context.get());
  EXPECT_EQ(context->state, kHostIdle);
  EXPECT_EQ(b::load_u32(context->input_snapshot.data(), 0), 1u);
  EXPECT_EQ(b::load_u32(context->input_snapshot.data(), 4), 3616u);
}

// Every group of the table the application receives: present with its header
// and context when its capability was asked for (or always offered), all zero
// otherwise.
void expect_groups_follow(const std::array<std::uint8_t, 1200>& t, std::uint64_t mask, const void* host,
                          bool presentation_providers) {
  EXPECT_EQ(b::load_u32(t.data(), 0), 1u);
  EXPECT_EQ(b::load_u32(t.data(), 4), 1200u);
  EXPECT_EQ(b::load_pointer(t.data(), 8), nullptr);
  EXPECT_EQ(b::load_function<std::uint64_t (*)(void*)>(t.data(), 16), &readMonotonicNanoseconds);
  for (const auto& g : qorv_host_api::kHostGroups) {
    // Capability 0 marks a group that is offered whatever the mask says.
    const bool asked = g.capability == 0 || (mask & g.capability) != 0;
    // Groups without a context of their own are filled by provider functions set on the host, so
    // the bit alone is not enough. A text-measurement bit with no provider must leave that group
    // zero.
    const bool provided = g.context != qorv_host_api::HostGroupContext::None || presentation_providers;
    const bool filled = asked && provided;
    SCOPED_TRACE(g.offset);
    if (!filled) {
      for (std::uint32_t i = 0; i < g.size(); ++i) ASSERT_EQ(t[g.offset + i], 0);
      continue;
    }
    EXPECT_EQ(b::load_u32(t.data(), g.offset), 1u);
    EXPECT_EQ(b::load_u32(t.data(), g.offset + 4), g.size());
    // Groups bound to a worker are not compared here; the tests that start one check those
    // pointers at fixed offsets.
    if (g.context == qorv_host_api::HostGroupContext::Host) {
      EXPECT_EQ(b::load_pointer(t.data(), g.offset + 8), host);
    }
    if (g.context == qorv_host_api::HostGroupContext::None) {
      EXPECT_NE(b::load_u64(t.data(), g.function_offset(0)), 0u) << "the provider's function";
    }
  }
}

TEST_F(Host, HeadlessTableOffersOnlyWhatItAskedFor) {
  context->text_measurement_api = &text_measurement_group;  // ignored without the bit
  ASSERT_TRUE(start());
  // 0xFE000 is bits 13 to 19. Providers are passed as true, so the empty text-measurement group
  // can only be explained by its missing bit.
  expect_groups_follow(g_received, 0xFE000, context.get(), true);
  EXPECT_EQ(b::load_pointer(g_received.data(), 480 + 8), context->content_commit_worker);
  EXPECT_EQ(b::load_pointer(g_received.data(), 1104 + 8), context->content_commit_worker);
  // The document and transport groups of a mask without them are zero; with
  // physics all three physics groups are filled.
  EXPECT_EQ(b::load_u32(g_received.data(), 104), 1u);
  EXPECT_EQ(b::load_u32(g_received.data(), 352), 1u);
  EXPECT_EQ(b::load_u32(g_received.data(), 944), 1u);
  EXPECT_EQ(b::load_u32(g_received.data(), 968), 1u);
}

// Builds 46 tables, 23 single-bit masks each with and without providers, directly from a reset
// context. No application or worker exists here, which shows that filling a table does not depend
// on a started host.
TEST_F(Host, TableFollowsEveryCapabilityBit) {
  for (int bit = 0; bit <= 22; ++bit) {
    for (const bool providers : {false, true}) {
      ApplicationHostContext* c = context.get();
      // Also has to drop the providers that the previous pass set. Otherwise the next pass without
      // them would find a filled group where zeros are expected.
      qorvApplicationHostReset(c);
      if (providers) {
        c->text_measurement_api = &text_measurement_group;
        c->clipboard_api = &clipboard_group;
      }
      qorv_entry_abi::HostServicesTableV1 table;
      const std::uint64_t mask = std::uint64_t{1} << bit;
      build_host_services_table(*c, mask, table);
      std::array<std::uint8_t, 1200> bytes{};
      std::memcpy(bytes.data(), table.data(), bytes.size());
      SCOPED_TRACE(bit);
      expect_groups_follow(bytes, mask, c, providers);
    }
  }
}

TEST_F(Host, TheTransportAnApplicationOpenedClosesWithTheHost) {
  ASSERT_TRUE(start()) << context->last_status;
  EXPECT_NE(b::load_u64(g_received.data(), 104 + 16), 0u) << "0x2000 offers the transport functions";
  EXPECT_NE(b::load_u64(g_received.data(), 168 + 16), 0u) << "and the packet-crypto functions";
  auto& host = Entry::block(context->application)->host();
  // Port 0 lets the system pick a free port, so parallel test runs do not collide.
  ASSERT_TRUE(host.initialize_transport({"127.0.0.1", 0}).has_value());
  EXPECT_TRUE(host.packet_crypto_available());
  EXPECT_EQ(networkIsInitialized(), 1);
  ASSERT_TRUE(qorvApplicationHostStop(context.get()));
  // The test does not close the transport itself, so a 0 here shows that the stop leaves no open
  // socket state behind.
  EXPECT_EQ(networkIsInitialized(), 0);
}

TEST_F(Host, RecoveryWorkerStartsBeforeTheSession) {
  ApplicationDescriptor d = qorv_entry_abi::kHeadlessDescriptor;
  d.capabilities |= 0x8;
  ASSERT_TRUE(start(d));
  EXPECT_NE(context->recovery_worker, nullptr);
  // The recorded bytes date from the call to create, so finding the worker's address in them
  // proves it existed before the application did. Two groups share the one worker.
  EXPECT_EQ(b::load_pointer(g_received.data(), 624 + 8), context->recovery_worker);
  EXPECT_EQ(b::load_pointer(g_received.data(), 1152 + 8), context->recovery_worker);
  EXPECT_TRUE(qorvApplicationHostStop(context.get()));
  EXPECT_EQ(context->recovery_worker, nullptr);
}

// Nothing unwinds into the native host through the host's functions.
static_assert(noexcept(qorvApplicationHostReset(nullptr)));
// The operand of noexcept is not evaluated, so the null arguments only select the function and
// nothing is called.
static_assert(noexcept(qorvApplicationHostConfigureStorage(nullptr, nullptr, nullptr)));
static_assert(noexcept(qorvApplicationHostReserveRuntime(nullptr)));
static_assert(noexcept(qorvApplicationHostReleaseRuntime(nullptr)));
static_assert(noexcept(qorvApplicationHostStart(nullptr, nullptr, nullptr, nullptr, nullptr, 0)));
static_assert(noexcept(qorvApplicationHostUpdate(nullptr, 0.0, 0.0f)));
static_assert(noexcept(qorvApplicationHostStop(nullptr)));
static_assert(noexcept(readMonotonicNanoseconds(nullptr)));

TEST(HostClock, MonotonicNanoseconds) {
  const std::uint64_t a = readMonotonicNanoseconds(nullptr);
  // The pointer 1 could not be dereferenced, so this call shows that the clock ignores its
  // argument.
  const std::uint64_t b = readMonotonicNanoseconds(reinterpret_cast<void*>(1));
  EXPECT_GT(a, 0u);
  // Not strictly greater, since two quick reads may fall on the same tick.
  EXPECT_GE(b, a);
}

}  // namespace
}  // namespace application_host_test
}  // namespace qorv_native
