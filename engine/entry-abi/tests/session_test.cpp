// The application session driving the toy application through the real entry
// functions: the state machine, fault handling and the residency entry points.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <limits>
#include <string>

#include "qorv_entry_abi/application_descriptor.h"
#include "qorv_entry_abi/application_session.h"
#include "qorv_entry_abi/entry_point.h"
#include "qorv_entry_abi/entry_validation.h"
#include "qorv_entry_abi/physics_forwarding.h"
#include "qorv_entry_abi/entry_table.h"
#include "qorv_entry_abi/host_services_table.h"
#include "qorv_entry_abi/product_entry.h"
#include "residency_descriptor.h"
#include "toy_application.h"

namespace qorv_entry_abi {
namespace session_test {
namespace {

using Entry = ProductEntry<toy::ToyApplication>;
using toy::Fault;
using toy::journal;

// A destroy that leaves the handle in place while `keep_handle` is set.
bool keep_handle = false;
// While the flag is set this reports success, status 0, yet leaves the handle as it was. The
// session can notice that only by looking at the handle.
std::uint32_t stubborn_destroy(void** handle) { return keep_handle ? 0u : Entry::destroy(handle); }

// The counter is static and runs on from test to test: the first reading is 1016, and each later
// one is 16 higher. Tests may compare readings but not expect fixed values.
std::uint64_t ticking_clock(void*) {
  static std::uint64_t now = 1000;
  return now += 16;
}

// Holds the tables, constructor and session that one test works with. The journal is a shared
// object outside the fixture, so SetUp clears it, and TearDown uses it to check that no
// application was left alive.
class Session : public ::testing::Test {
 protected:
  void SetUp() override {
    journal.reset();
    table.set_clock(nullptr, &ticking_clock);
  }
  void TearDown() override {
    // Cleared before the stop below, or stubborn_destroy would keep the handle again and the
    // application would stay alive.
    keep_handle = false;
    if (session.handle) qorvApplicationSessionStop(&session);
    EXPECT_EQ(journal.live, 0) << "an application outlived its session";
  }

  // Starts the toy application with the normal entry functions. Only a windowed descriptor gets
  // the presentation and audio callbacks; others get null for both.
  std::uint32_t start(const ApplicationDescriptor& d = kHeadlessDescriptor, std::uint32_t entry_size = 96,
                      const void* residency = nullptr) {
    const bool windowed = d.kind == kKindWindowedClient;
    return start_with(
        product_entry_functions<toy::ToyApplication>(&constructor, windowed ? callbacks.presentation.data() : nullptr,
                                                     windowed ? callbacks.audio.data() : nullptr),
        d, entry_size, residency);
  }

  // Starts a headless application over `functions` as they are.
  std::uint32_t start_with(const EntryFunctions& functions, const ApplicationDescriptor& d = kHeadlessDescriptor,
                           std::uint32_t entry_size = 96, const void* residency = nullptr) {
    // The encoded descriptor and table are kept in members, not locals, because session.entry
    // stays set after start returns and the table must live as long as the session runs.
    descriptor = RawApplicationDescriptorV1::from(d);
    entry = ApplicationEntryTableV1::encode(functions, entry_size);
    return qorvApplicationSessionStartWithResidency(&session, descriptor.data(), entry.data(), table.data(),
                                                    0x7FFFFF, residency);
  }

  // Runs `frames` frames of advance-then-update; returns the first non-zero status.
  std::uint32_t run(int frames) {
    // Frames count from 1, so 100 frames end at time 100/60. The residency step comes first in
    // each frame, and a failure there skips that frame's update.
    for (int frame = 1; frame <= frames; ++frame) {
      if (auto r = qorvApplicationSessionAdvanceResidency(&session, 1000u * frame, frame)) return r;
      if (auto r = qorvApplicationSessionUpdate(&session, frame / 60.0, 1.0f / 60.0f)) return r;
    }
    return 0;
  }

  HostServicesTableV1 table;
  toy::CallbackTables callbacks;
  EntryConstructor constructor;
  RawApplicationDescriptorV1 descriptor = RawApplicationDescriptorV1::from(kHeadlessDescriptor);
  ApplicationEntryTableV1 entry = ApplicationEntryTableV1::encode({});
  ApplicationSession session;
};

using Calls = std::vector<std::string>;

TEST_F(Session, RunsStartUpdatesAndStop) {
  ASSERT_EQ(start(), 0u);
  EXPECT_EQ(session.state, kSessionRunning);
  EXPECT_EQ(run(100), 0u);
  EXPECT_EQ(journal.updates, 100);
  // The application reads the ticking clock through the host table, so a later reading must be
  // greater.
  EXPECT_GT(journal.last_clock, journal.first_clock);
  EXPECT_NEAR(journal.last_time, 100 / 60.0, 1e-12);
  EXPECT_EQ(qorvApplicationSessionStop(&session), 0u);
  EXPECT_EQ(session.state, kSessionStopped);
  EXPECT_EQ(session.handle, nullptr);
  EXPECT_EQ(session.entry, nullptr);
  // Updates are counted in journal.updates and not listed here, so the list stays at four calls
  // however many frames run.
  EXPECT_EQ(journal.calls, (Calls{"construct", "initialize", "shutdown", "drop"}));
}

// One row of the fault table: the fault to plant, the status and state expected after each phase,
// and the traces it leaves on stderr and in the journal.
struct FaultCase {
  const char* name;
  Fault fault;
  std::uint32_t start_status;        // what start returns
  std::uint32_t run_status;          // first non-zero status of 100 frames
  std::uint32_t stop_status;
  std::uint32_t state_after_start;
  std::uint32_t state_after_run;
  const char* stderr_text;           // printed during the whole run
  Calls calls;
};

// A returned error gives status 4 and prints its code; an exception gives 5 and prints nothing. A
// failed start has already cleaned up, so the run gets 3 and the stop 0. A failed update leaves
// the session Failed with its application, which the stop then shuts down and drops. Faults in
// shutdown or drop show only in the status of the stop, which still ends Stopped.
const FaultCase kFaults[] = {
    {"initialize error", Fault::InitializeError, 4, 3, 0, kSessionStopped, kSessionStopped,
     "[product-error] code=41\n", {"construct", "initialize", "shutdown", "drop"}},
    {"initialize throws", Fault::InitializeThrows, 5, 3, 0, kSessionStopped, kSessionStopped, "",
     {"construct", "initialize", "shutdown", "drop"}},
    {"construction throws", Fault::ConstructThrows, 5, 3, 0, kSessionStopped, kSessionStopped, "", {}},
    {"construction runs out of memory", Fault::ConstructOutOfMemory, 5, 3, 0, kSessionStopped, kSessionStopped, "",
     {}},
    {"update error", Fault::UpdateError, 0, 4, 0, kSessionRunning, kSessionFailed, "[product-error] code=42\n",
     {"construct", "initialize", "shutdown", "drop"}},
    {"update throws", Fault::UpdateThrows, 0, 5, 0, kSessionRunning, kSessionFailed, "",
     {"construct", "initialize", "shutdown", "drop"}},
    {"update runs out of memory", Fault::UpdateOutOfMemory, 0, 5, 0, kSessionRunning, kSessionFailed, "",
     {"construct", "initialize", "shutdown", "drop"}},
    {"shutdown throws", Fault::ShutdownThrows, 0, 0, 5, kSessionRunning, kSessionRunning, "",
     {"construct", "initialize", "shutdown", "drop"}},
    {"drop throws", Fault::DestroyThrows, 0, 0, 5, kSessionRunning, kSessionRunning, "",
     {"construct", "initialize", "shutdown", "drop"}},
};

TEST_F(Session, FaultsFollowTheTransitionTable) {
  for (const FaultCase& c : kFaults) {
    SCOPED_TRACE(c.name);
    // SetUp runs once for the whole test, so each row must reset the journal, session and
    // constructor itself. A stopped session cannot start again, and a used constructor cannot
    // build a second application.
    journal.reset();
    journal.fault = c.fault;
    // Only the update faults depend on the frame: they strike in the tenth update.
    journal.fault_frame = 10;
    session = ApplicationSession{};
    constructor = EntryConstructor{};
    testing::internal::CaptureStderr();
    EXPECT_EQ(start(), c.start_status);
    EXPECT_EQ(session.state, c.state_after_start);
    EXPECT_EQ(session.last_status, c.start_status);
    // After a failed start the first residency step already returns 3, so no update is tried.
    EXPECT_EQ(run(100), c.run_status);
    EXPECT_EQ(session.state, c.state_after_run);
    // Selects the update-fault rows. The failing tenth update is itself counted, so the journal
    // shows 10 and not 9.
    if (c.run_status == 4 || c.run_status == 5) {
      EXPECT_EQ(journal.updates, 10);
      // A failed session takes no more frames.
      EXPECT_EQ(qorvApplicationSessionUpdate(&session, 1.0, 0.0f), 3u);
      // The residency step is refused in the same way as the update, although its arguments are
      // fine.
      EXPECT_EQ(qorvApplicationSessionAdvanceResidency(&session, 1, 1), 3u);
    }
    EXPECT_EQ(qorvApplicationSessionStop(&session), c.stop_status);
    EXPECT_EQ(session.state, kSessionStopped);
    EXPECT_EQ(session.handle, nullptr);
    // Read only after the stop, so that text printed while shutting down or dropping would be
    // caught as well.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.stderr_text);
    EXPECT_EQ(journal.calls, c.calls);
    EXPECT_EQ(journal.live, 0);
    // A stopped session stays stopped.
    EXPECT_EQ(qorvApplicationSessionStop(&session), 0u);
    // This holds even for the rows whose first stop returned 5: the second stop has nothing left
    // to do and returns 0.
    EXPECT_EQ(session.state, kSessionStopped);
    // Stopped is final. Unlike an Idle session, this one refuses a new start with the state error
    // 3.
    EXPECT_EQ(start(), 3u);
  }
}

// The session judges a destroy by the handle, not by its status. If the handle is still set, the
// stop reports 3 and keeps what it needs to try again.
TEST_F(Session, DestroyThatKeepsTheHandleLeavesTheSessionFailed) {
  EntryFunctions f = product_entry_functions<toy::ToyApplication>(&constructor);
  f.destroy = &stubborn_destroy;
  keep_handle = true;
  ASSERT_EQ(start_with(f), 0u);
  // Saved to show below that the failed stop leaves the very same handle in place.
  void* handle = session.handle;
  EXPECT_EQ(qorvApplicationSessionStop(&session), 3u);
  EXPECT_EQ(session.state, kSessionFailed);
  EXPECT_EQ(session.last_status, 3u);
  EXPECT_EQ(session.handle, handle);
  EXPECT_NE(session.entry, nullptr) << "the entry is kept while the handle lives";
  EXPECT_EQ(qorvApplicationSessionUpdate(&session, 1.0, 0.0f), 3u);
  keep_handle = false;
  // The entry was kept, so a second stop can call shutdown and destroy again, and this time the
  // handle is cleared.
  EXPECT_EQ(qorvApplicationSessionStop(&session), 0u);
  EXPECT_EQ(session.state, kSessionStopped);
  // Shutdown appears twice because both stops ran it; drop appears once because only the second
  // destroy reached the application.
  EXPECT_EQ(journal.calls, (Calls{"construct", "initialize", "shutdown", "shutdown", "drop"}));
}

// Two failures in one start: initialize returns an error, and the cleanup that follows cannot
// remove the handle. The first one decides the status, the second one the final state.
TEST_F(Session, FailedStartWhoseDestroyKeepsTheHandleEndsFailed) {
  journal.fault = Fault::InitializeError;
  EntryFunctions f = product_entry_functions<toy::ToyApplication>(&constructor);
  f.destroy = &stubborn_destroy;
  keep_handle = true;
  testing::internal::CaptureStderr();
  EXPECT_EQ(start_with(f), 4u) << "the initialize status, not the stop's";
  // The text is taken and thrown away; the capture only keeps the expected error line out of the
  // test output.
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(session.state, kSessionFailed);
  EXPECT_EQ(session.last_status, 4u);
  EXPECT_NE(session.handle, nullptr);
  keep_handle = false;
  // The handle and the entry survived the failed start, so an ordinary stop can still finish the
  // cleanup.
  EXPECT_EQ(qorvApplicationSessionStop(&session), 0u);
  EXPECT_EQ(session.state, kSessionStopped);
}

// Contradicts itself on purpose: status 0 says success, but there is no handle to go with it.
void* silent_create(void*, const void*, std::uint32_t* status) {
  *status = 0;
  return nullptr;
}

// The session must not run on a null handle just because the status is 0. It reports 3 and ends
// Stopped, with its entry cleared.
TEST_F(Session, CreateWithoutHandleOrStatusIsAStateError) {
  EntryFunctions f = product_entry_functions<toy::ToyApplication>(&constructor);
  f.create = &silent_create;
  EXPECT_EQ(start_with(f), 3u);
  EXPECT_EQ(session.state, kSessionStopped);
  EXPECT_EQ(session.last_status, 3u);
  EXPECT_EQ(session.entry, nullptr);
}

// Fills in the session by hand with a handle but no entry, so there is no function to destroy it
// with. The stop must return 3 and leave each field alone.
TEST_F(Session, StopOfAHandleWithoutEntryChangesNothing) {
  // Only the address matters: it is a non-null handle that can be compared afterwards.
  int application = 0;
  session.handle = &application;
  session.state = kSessionRunning;
  // No call here returns 7, so finding it again proves that last_status was not written.
  session.last_status = 7;
  EXPECT_EQ(qorvApplicationSessionStop(&session), 3u);
  EXPECT_EQ(session.state, kSessionRunning);
  EXPECT_EQ(session.last_status, 7u);
  EXPECT_EQ(session.handle, &application);
  // Cleared so that TearDown does not try to stop this made-up handle.
  session.handle = nullptr;
  EXPECT_EQ(qorvApplicationSessionStop(nullptr), 1u);
}

TEST_F(Session, StartOnARunningSessionChangesNothing) {
  ASSERT_EQ(start(), 0u);
  void* handle = session.handle;
  // This call encodes the descriptor and entry members afresh. The contents are the same as
  // before, so the running session is not disturbed.
  EXPECT_EQ(start(), 3u);
  EXPECT_EQ(session.state, kSessionRunning);
  EXPECT_EQ(session.handle, handle);
  // The refused call returned 3, but last_status still tells of the start that succeeded.
  EXPECT_EQ(session.last_status, 0u);
  EXPECT_EQ(qorvApplicationSessionStartWithResidency(nullptr, descriptor.data(), entry.data(), table.data(), 0x7FFFFF, nullptr), 1u);
  // The session is running, yet the answer is 1 and not 3: the null host table is noticed before
  // the state is looked at.
  EXPECT_EQ(qorvApplicationSessionStartWithResidency(&session, descriptor.data(), entry.data(), nullptr, 0x7FFFFF, nullptr), 1u);
}

TEST_F(Session, RefusedHostTableStopsTheSessionWithStatus2) {
  // Gives the table a header that is refused when the application is created, after the descriptor
  // and entry have passed validation.
  table.set_header(1, 1060);
  EXPECT_EQ(start(), 2u);
  EXPECT_EQ(session.state, kSessionStopped);
  EXPECT_EQ(session.last_status, 2u);
  // The application was built before the table was refused, so it is dropped, but without a
  // shutdown, since it never got a host to work with.
  EXPECT_EQ(journal.calls, (Calls{"construct", "drop"}));
}

// Validation comes before anything is constructed. A refusal there leaves the session Idle, so it
// can be started again, while a failure after construction ends it Stopped.
TEST_F(Session, ValidationRefusalLeavesTheSessionIdle) {
  ApplicationDescriptor bad = kHeadlessDescriptor;
  bad.capabilities = 0x1;
  EXPECT_EQ(start(bad), 1u);
  EXPECT_EQ(session.state, kSessionIdle);
  EXPECT_EQ(session.last_status, 1u);
  EXPECT_EQ(session.entry, nullptr);
  EXPECT_TRUE(journal.calls.empty());
  // The constructor was not consumed: the session can still start.
  EXPECT_EQ(start(), 0u);
}

TEST_F(Session, UpdateChecksTimeAndDelta) {
  ASSERT_EQ(start(), 0u);
  // Negative zero compares equal to zero, so it is accepted as a delta.
  EXPECT_EQ(qorvApplicationSessionUpdate(&session, 1.0, -0.0f), 0u);
  // The literal rounds to the smallest negative float, just below zero, which shows that no
  // tolerance is applied.
  EXPECT_EQ(qorvApplicationSessionUpdate(&session, 1.0, -1e-45f), 1u);
  EXPECT_EQ(qorvApplicationSessionUpdate(&session, std::nan(""), 0.0f), 1u);
  EXPECT_EQ(qorvApplicationSessionUpdate(&session, INFINITY, 0.0f), 1u);
  EXPECT_EQ(qorvApplicationSessionUpdate(&session, 1.0, INFINITY), 1u);
  EXPECT_EQ(qorvApplicationSessionUpdate(&session, 1.0, std::nanf("")), 1u);
  // Of the six updates above only the first reached the application. The five refused ones
  // returned 1 and did not make the session fail.
  EXPECT_EQ(journal.updates, 1);
  EXPECT_EQ(session.state, kSessionRunning);
}

TEST_F(Session, UpdateBeforeStartIsAStateError) {
  EXPECT_EQ(qorvApplicationSessionUpdate(&session, 1.0, 0.0f), 3u);
  EXPECT_EQ(qorvApplicationSessionAdvanceResidency(&session, 1, 1), 3u);
  // Stopping a session that never started succeeds, but it still moves from Idle to Stopped, after
  // which it cannot be started.
  EXPECT_EQ(qorvApplicationSessionStop(&session), 0u);
  EXPECT_EQ(session.state, kSessionStopped);
}

// run() calls the residency step in each frame. With the short table, which has no residency
// functions, that step must succeed and do nothing instead of stopping the run.
TEST_F(Session, EntryOf72BytesRunsWithoutResidency) {
  ASSERT_EQ(start(kHeadlessDescriptor, 72), 0u);
  EXPECT_EQ(run(3), 0u);
  EXPECT_EQ(journal.updates, 3);
}

TEST_F(Session, ResidencyDescriptorIsInstalledBeforeInitialize) {
  toy::ResidencyDescriptor residency;
  EXPECT_EQ(start(kHeadlessDescriptor, 96, residency.data()), 1u) << "only a windowed client takes a descriptor";
  EXPECT_EQ(session.state, kSessionIdle);
  EXPECT_EQ(start(kGameDescriptor, 72, residency.data()), 1u) << "a 72-byte entry has no install_residency";
  EXPECT_EQ(session.state, kSessionIdle);
  // Neither refusal built an application, so the constructor is still unused and the start below
  // can succeed.
  EXPECT_TRUE(journal.calls.empty());
  ASSERT_EQ(start(kGameDescriptor, 96, residency.data()), 0u);
  // Reaches through the opaque handle to the host inside the application's block, to see what was
  // installed there.
  auto& host = Entry::block(session.handle)->host();
  EXPECT_TRUE(host.has_residency());
  EXPECT_EQ(run(5), 0u);
  // Installation is refused once initialize has begun.
  testing::internal::CaptureStderr();
  EXPECT_EQ(Entry::install_residency(session.handle, residency.data()), 4u);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[product-error] code=1\n");
  // The session releases the descriptor's device when it stops: stop it while
  // the descriptor it borrows is still alive.
  qorvApplicationSessionStop(&session);
}

// The descriptor is refused after the application was built but before initialize, so the start
// itself must clean up and pass on status 4.
TEST_F(Session, RefusedResidencyStopsTheApplicationBeforeInitialize) {
  toy::ResidencyDescriptor residency;
  residency.bytes[32] = 0;  // no workers
  testing::internal::CaptureStderr();
  EXPECT_EQ(start(kGameDescriptor, 96, residency.data()), 4u);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[product-error] code=1\n");
  EXPECT_EQ(session.state, kSessionStopped);
  EXPECT_EQ(session.last_status, 4u);
  // Shutdown runs although initialize never did. A refused host table gives only construct and
  // drop, because it fails while the application is still being created.
  EXPECT_EQ(journal.calls, (Calls{"construct", "shutdown", "drop"}));
}

// Calls the entry functions directly, without a session, to pin down their handling of null
// arguments and of a constructor that was already used.
TEST(ProductEntry, ConstructorIsConsumedOnce) {
  journal.reset();
  HostServicesTableV1 table;
  EntryConstructor constructor;
  // 99 is not a status expected here, so the 0 below must have been written by create.
  std::uint32_t status = 99;
  void* handle = Entry::create(&constructor, table.data(), &status);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(Entry::create(&constructor, table.data(), &status), nullptr);
  EXPECT_EQ(status, 1u);
  EXPECT_EQ(Entry::create(nullptr, table.data(), &status), nullptr);
  EXPECT_EQ(status, 1u);
  EntryConstructor fresh;
  EXPECT_EQ(Entry::create(&fresh, nullptr, &status), nullptr);
  EXPECT_EQ(status, 1u);
  // Even a create refused for its null table uses up the constructor. A caller cannot retry with
  // the same one.
  EXPECT_FALSE(fresh.unconsumed);
  EXPECT_EQ(Entry::destroy(&handle), 0u);
  EXPECT_EQ(handle, nullptr);
  // Destroy cleared the handle through the pointer, so repeating it is harmless and returns 0. A
  // null pointer to the handle is an argument error instead.
  EXPECT_EQ(Entry::destroy(&handle), 0u);
  EXPECT_EQ(Entry::destroy(nullptr), 1u);
  EXPECT_EQ(journal.live, 0);
  EXPECT_EQ(Entry::initialize(nullptr), 1u);
  EXPECT_EQ(Entry::update(nullptr, 0.0, 0.0f), 1u);
  EXPECT_EQ(Entry::shutdown(nullptr), 1u);
  EXPECT_EQ(Entry::advance_residency(nullptr, 0, 0), 1u);
}

// Two failures inside create: the table is refused, and dropping the application because of that
// throws. The application must still be dropped exactly once.
TEST(ProductEntry, RefusedTableWithAFailingDropDropsTheApplicationOnce) {
  journal.reset();
  journal.fault = Fault::DestroyThrows;
  HostServicesTableV1 table;
  table.set_header(1, 1060);
  EntryConstructor constructor;
  std::uint32_t status = 99;
  EXPECT_EQ(Entry::create(&constructor, table.data(), &status), nullptr);
  // Without the failing drop, a refused table gives 2; the exception replaces that status with 5.
  EXPECT_EQ(status, 5u) << "the drop failed inside the application";
  EXPECT_EQ(journal.live, 0);
  EXPECT_EQ(journal.calls, (Calls{"construct", "drop"}));
}

TEST(ProductEntry, CreateInstallsGrantsAndBootstrapResidency) {
  journal.reset();
  HostServicesTableV1 table;
  EntryConstructor constructor;
  constructor.grants.emplace();
  constructor.bootstrap_residency.emplace(residency::NativeResidencyHost::empty());
  std::uint32_t status = 99;
  void* handle = Entry::create(&constructor, table.data(), &status);
  ASSERT_NE(handle, nullptr);
  auto& host = Entry::block(handle)->host();
  EXPECT_TRUE(host.has_residency());
  EXPECT_NE(host.grant_set(), nullptr);
  // Create takes the residency out of the constructor, so it now belongs to the application's host
  // alone.
  EXPECT_FALSE(constructor.bootstrap_residency.has_value());
  // The installed residency refuses a second one.
  toy::ResidencyDescriptor residency;
  testing::internal::CaptureStderr();
  // A host holds one residency. The second is refused with 4 even though this descriptor is valid
  // and initialize has not begun.
  EXPECT_EQ(Entry::install_residency(handle, residency.data()), 4u);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[product-error] code=1\n");
  EXPECT_EQ(Entry::destroy(&handle), 0u);
}

TEST(ProductEntry, ResidencyEntryPointsCheckTheirArguments) {
  journal.reset();
  HostServicesTableV1 table;
  EntryConstructor constructor;
  // The status pointer is optional: with null, create still returns a handle.
  void* handle = Entry::create(&constructor, table.data(), nullptr);
  ASSERT_NE(handle, nullptr);

  toy::ResidencyDescriptor residency;
  alignas(8) std::uint8_t wrong_size[120] = {};
  wrong_size[0] = 1;
  // The size field at offset 4 says 112 while a descriptor takes 120 bytes, so the header is
  // refused with 2. A bad field behind a good header gives 4 instead.
  wrong_size[4] = 112;
  EXPECT_EQ(Entry::install_residency(handle, nullptr), 1u);
  EXPECT_EQ(Entry::install_residency(handle, wrong_size + 0), 2u);
  EXPECT_EQ(Entry::install_residency(nullptr, residency.data()), 1u);
  alignas(8) std::uint8_t bad_field[120];
  // Copying a valid descriptor and changing one byte makes sure that the refusal comes from that
  // field alone.
  std::memcpy(bad_field, residency.data(), 120);
  bad_field[32] = 3;  // three workers
  testing::internal::CaptureStderr();
  EXPECT_EQ(Entry::install_residency(handle, bad_field), 4u);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[product-error] code=1\n");
  // The refusals above did not use up the host's one installation, so a valid descriptor is still
  // accepted.
  EXPECT_EQ(Entry::install_residency(handle, residency.data()), 0u);

  // Resolve: probe and resolve forms.
  alignas(8) std::uint8_t render[56] = {};
  bytes::store_u32(render, 0, 1);
  // The buffer has 56 bytes, but the accepted size is 48, which ends right after the function
  // pointer at offset 40. The test starts with the wrong size and corrects it below.
  bytes::store_u32(render, 4, 56);
  bytes::store_function(render, 8, +[]() -> std::uint64_t { return 464; });
  bytes::store_function(render, 40, +[]() {});
  // Starts as a non-null value, so the null check further down proves that a refused call clears
  // it.
  void* out = &out;
  // The render table and the output pointer go together. Giving just one of them is an argument
  // error; giving neither selects the probe form.
  EXPECT_EQ(Entry::resolve_residency(handle, 1, 0, 1, render, nullptr), 1u);
  EXPECT_EQ(Entry::resolve_residency(handle, 1, 0, 1, nullptr, &out), 1u);
  EXPECT_EQ(Entry::resolve_residency(handle, 1, 0, 1, render, &out), 2u) << "size 56";
  EXPECT_EQ(out, nullptr);
  bytes::store_u32(render, 4, 48);
  // With the table now correct, a zero in either the second or the fifth argument is still refused
  // with 1.
  EXPECT_EQ(Entry::resolve_residency(handle, 0, 0, 1, render, &out), 1u);
  EXPECT_EQ(Entry::resolve_residency(handle, 1, 0, 0, render, &out), 1u);
  // From here one table entry at a time is broken and then restored, so each status 2 has a single
  // cause.
  bytes::store_function(render, 8, +[]() -> std::uint64_t { return 0; });
  EXPECT_EQ(Entry::resolve_residency(handle, 1, 0, 1, render, &out), 2u) << "zero allocation size";
  bytes::store_function(render, 8, +[]() -> std::uint64_t { return 464; });
  bytes::store_u64(render, 40, 0);
  EXPECT_EQ(Entry::resolve_residency(handle, 1, 0, 1, render, &out), 2u) << "no pin function";
  bytes::store_function(render, 40, +[]() {});
  testing::internal::CaptureStderr();
  EXPECT_EQ(Entry::resolve_residency(handle, 1, 0, 1, render, &out), 4u) << "nothing is resident";
  // The resolve form answers a null handle with 4, while the probe form below answers it with 1.
  EXPECT_EQ(Entry::resolve_residency(nullptr, 1, 0, 1, render, &out), 4u);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "resolve failures print nothing";
  // The exception starts in a function that the host's table supplied. It must come back as status
  // 5 and not unwind through the entry point.
  bytes::store_function(render, 8, +[]() -> std::uint64_t { throw std::bad_alloc(); });
  EXPECT_EQ(Entry::resolve_residency(handle, 1, 0, 1, render, &out), 5u) << "a failure inside the call";
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(Entry::resolve_residency(handle, 0, 0, 1, nullptr, nullptr), 1u);
  EXPECT_EQ(Entry::resolve_residency(nullptr, 1, 0, 1, nullptr, nullptr), 1u);
  testing::internal::CaptureStderr();
  // The probe form fails with the same status as the resolve form, but it does print the error
  // line.
  EXPECT_EQ(Entry::resolve_residency(handle, 1, 0, 1, nullptr, nullptr), 4u);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[product-error] code=1\n");

  // Advance during initialize is refused by the residency and reported.
  Entry::block(handle)->host().begin_initialize();
  testing::internal::CaptureStderr();
  // The arguments are the time, 5, and the frame, 7; both appear in the printed line along with
  // the Busy error.
  EXPECT_EQ(Entry::advance_residency(handle, 5, 7), 4u);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[resource-residency-error] frame=7 nowNanoseconds=5 error=Busy\n[product-error] code=1\n");
  Entry::block(handle)->host().end_initialize();
  // The Busy refusal does no lasting harm: once initialize has ended, the next frame advances
  // normally.
  EXPECT_EQ(Entry::advance_residency(handle, 5, 8), 0u);
  EXPECT_EQ(Entry::destroy(&handle), 0u);
}

// Nothing crosses the boundary by unwinding: every function a native host
// calls, and every function the logic hands to the host, is noexcept.
static_assert(noexcept(Entry::create(nullptr, nullptr, nullptr)));
// The noexcept operator does not evaluate its operand, so these calls with null arguments never
// run. Removing noexcept from one of the functions breaks the build.
static_assert(noexcept(Entry::initialize(nullptr)));
static_assert(noexcept(Entry::update(nullptr, 0.0, 0.0f)));
static_assert(noexcept(Entry::shutdown(nullptr)));
static_assert(noexcept(Entry::destroy(nullptr)));
static_assert(noexcept(Entry::install_residency(nullptr, nullptr)));
static_assert(noexcept(Entry::advance_residency(nullptr, 0, 0)));
static_assert(noexcept(Entry::resolve_residency(nullptr, 0, 0, 0, nullptr, nullptr)));
static_assert(noexcept(qorvApplicationSessionStartWithResidency(nullptr, nullptr, nullptr, nullptr, 0, nullptr)));
static_assert(noexcept(qorvApplicationSessionUpdate(nullptr, 0.0, 0.0f)));
static_assert(noexcept(qorvApplicationSessionAdvanceResidency(nullptr, 0, 0)));
static_assert(noexcept(qorvApplicationSessionStop(nullptr)));
static_assert(noexcept(qorvApplicationEntryValidateV1(nullptr, nullptr, 0)));
static_assert(noexcept(physics::forward_body_update(nullptr, nullptr)));
static_assert(noexcept(physics::forward_collision(nullptr, nullptr)));
static_assert(noexcept(run_entry({}, kHeadlessDescriptor, EntryFunctions{}, nullptr)));

// Built with the address sanitizer, a failed allocation ends the process
// instead of throwing std::bad_alloc.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAllocationFailureThrows = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAllocationFailureThrows = false;
#else
// Reached by compilers that know __has_feature but build without the address sanitizer.
constexpr bool kAllocationFailureThrows = true;
#endif
#else
constexpr bool kAllocationFailureThrows = true;
#endif

// An application too large for any address space: its block cannot be made.
class UnallocatableApplication final : public qorv_host_api::ProductApplication {
 public:
  UnallocatableApplication() {}  // user-provided: nothing is ever zero-filled
  std::expected<void, std::uint32_t> initialize(qorv_host_api::ProductHost&) override { return {}; }
  std::expected<void, std::uint32_t> update(qorv_host_api::ProductHost&, double, float) override { return {}; }
  void shutdown(qorv_host_api::ProductHost&) override {}
  // 2^47 bytes are 128 TiB. The size still fits in std::size_t, so the type compiles and only the
  // allocation fails.
  unsigned char payload[std::size_t{1} << 47];
};

// The failure happens while create makes the block, before any application exists. It must come
// back as status 5, with the constructor used up and emptied.
TEST(ProductEntry, AnApplicationBlockThatCannotBeAllocatedIsAFailureInsideTheCall) {
  if (!kAllocationFailureThrows) GTEST_SKIP() << "this build ends the process when an allocation fails";
  HostServicesTableV1 table;
  EntryConstructor constructor;
  constructor.grants.emplace();
  constructor.bootstrap_residency.emplace(residency::NativeResidencyHost::empty());
  std::uint32_t status = 99;
  EXPECT_EQ(ProductEntry<UnallocatableApplication>::create(&constructor, table.data(), &status), nullptr);
  EXPECT_EQ(status, 5u);
  EXPECT_FALSE(constructor.unconsumed);
  EXPECT_FALSE(constructor.grants.has_value()) << "the constructor's contents are dropped";
  EXPECT_FALSE(constructor.bootstrap_residency.has_value());
}

// Unlike the real entry functions this one is not noexcept, so its exception does leave the call.
void* foreign_throwing_create(void*, const void*, std::uint32_t*) {
  throw std::runtime_error("a create that lets its failure escape");
}

// An entry table from elsewhere whose create throws: the session does not
// pass the exception on to the native host, the process ends.
TEST(SessionDeathTest, AnExceptionEscapingAnEntryFunctionEndsTheProcess) {
  // This style runs the test program anew for the child process instead of only forking, which
  // matters when other threads may exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EntryConstructor constructor;
  EntryFunctions f = product_entry_functions<toy::ToyApplication>(&constructor);
  f.create = &foreign_throwing_create;
  const auto descriptor = RawApplicationDescriptorV1::from(kHeadlessDescriptor);
  const auto entry = ApplicationEntryTableV1::encode(f);
  HostServicesTableV1 table;
  ApplicationSession session;
  // Passes only if the child dies and its stderr contains the given text, which the C++ runtime
  // prints when std::terminate is called.
  EXPECT_DEATH(
      {
        try {
          qorvApplicationSessionStartWithResidency(&session, descriptor.data(), entry.data(), table.data(), 0x7FFFFF,
                                                   nullptr);
        } catch (...) {
          // Reached only if the exception gets past the session. Exit code 0 does not count as a
          // death, so the test then fails instead of mistaking this for termination.
          std::fputs("the exception reached the caller\n", stderr);
          std::_Exit(0);
        }
      },
      "terminate called");
}

}  // namespace
}  // namespace session_test
}  // namespace qorv_entry_abi
