// The map control over a scripted content store and transfer with the
// test's own clock, and the real default package proved on the real worker:
// acquisition from offer to a committed package, its resumes, retries,
// progress limits and failures with the reports they become, and the
// admission's reports and phases.
#include "qorv_client_network/session/map_control.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "support/map_offers.h"
#include "support/replication_packets.h"
#include "support/scripted_content.h"

namespace map_control_test {
namespace {

namespace session = qorv_client_network::session;
namespace qp = qorv_protocol;
namespace host_api = qorv_host_api;
using client_network_test::offer_of;
using client_network_test::ScriptedContent;
using session::ClientMapAcquisitionErrorKind;
using session::MapAcquisitionState;
using session::MapPhase;
using qp::MapStatusKind;
using qp::MapStatusReason;
using StoreKind = host_api::ContentStoreError::Kind;
using TransferKind = host_api::ContentTransferError::Kind;

constexpr double kFrame = 1.0 / 60.0;

// Gives each test a fresh store, transfer, control and clock. Time passes only when a test moves
// now, except for the worker thread, which runs on real time.
class MapControl : public ::testing::Test {
 protected:
  void SetUp() override { content.served = offers.package; }

  // The one scripted object plays both the content store and the transfer, so a test can check
  // stages, commits and downloads in one place.
  session::MapContentHost host() { return {content, content}; }

  // Starts from valid default fields and replaces only the map part. The unwrap assumes the
  // combination is valid; a reason that does not fit the admission would break the test here and
  // not in the control.
  static qp::ServerConfig config_of(std::optional<qp::MapOffer> offer,
                                    qp::MapAdmission admission = qp::MapAdmission::Pending,
                                    MapStatusReason reason = MapStatusReason::None) {
    auto fields = client_network_test::config_fields();
    fields.map_offer = std::move(offer);
    fields.map_admission = admission;
    fields.map_admission_reason = reason;
    return *qp::ServerConfig::try_new(fields);
  }
  void offer(const qp::MapOfferFields& fields, qp::MapAdmission admission = qp::MapAdmission::Pending,
             MapStatusReason reason = MapStatusReason::None, std::string_view address = "127.0.0.1") {
    // Uses the current clock without moving it, so a test can repeat a configuration and see what
    // the control does on the call alone, before any update.
    control.accept_server_configuration(host(), config_of(offer_of(fields), admission, reason), address, now);
  }
  // Advances the clock a frame at a time until `done` holds (false after
  // `seconds` without it). The worker runs on real time: preparing frames
  // give it a moment.
  bool run_until(const std::function<bool()>& done, double seconds = 120.0, double step = kFrame) {
    const double end = now + seconds;
    // The limit is on simulated time: 120 s at 1/60 s a frame is about 7200 updates. The condition
    // is tested after each update, so it never sees the state from before the first one.
    while (now < end) {
      now += step;
      control.update(host(), now);
      if (done()) return true;
      if (control.acquisition.state() == MapAcquisitionState::Preparing) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    return false;
  }
  bool run_until_state(MapAcquisitionState state, double seconds = 120.0) {
    return run_until([&] { return control.acquisition.state() == state; }, seconds);
  }
  // Idle counts as settled too, so a run that stops here has not necessarily succeeded; the tests
  // check the state or the error afterwards.
  bool settled() {
    const auto state = control.acquisition.state();
    return state == MapAcquisitionState::Ready || state == MapAcquisitionState::Failed ||
           state == MapAcquisitionState::Idle;
  }
  ClientMapAcquisitionErrorKind error_kind() const {
    const auto& error = control.acquisition.error();
    // With no error this returns OutOfSequence, so a test that expects some other kind fails with
    // a readable message instead of reading an empty optional. Do not use it to expect
    // OutOfSequence itself.
    return error ? error->kind : ClientMapAcquisitionErrorKind::OutOfSequence;
  }
  ScriptedContent::Key package_key() const {
    // Artifact digest first, package digest second, the same pair a transfer start carries as
    // package_identity and content_digest.
    return {offers.prepared.arena.artifact_sha256, offers.prepared.package_sha256};
  }
  // Checks that the phase shown to the client and the report meant for the server agree. The
  // digests are compared with the LAN offer's, so it suits only offers that carry the same two
  // digests.
  void expect_failed_report(MapStatusReason reason) {
    const auto status = control.status();
    EXPECT_EQ(status.phase, MapPhase::Failed);
    EXPECT_EQ(status.reason, reason);
    const auto& report = control.admission.report();
    ASSERT_TRUE(report);
    EXPECT_EQ(report->kind, MapStatusKind::Failed);
    EXPECT_EQ(report->reason, reason);
    EXPECT_EQ(report->gameplay_digest, offers.lan_fields().gameplay_digest);
    EXPECT_EQ(report->artifact_digest, offers.lan_fields().artifact_digest);
  }

  client_network_test::PackageOffers offers;
  ScriptedContent content;
  session::ClientMapControl control;
  double now = 1.0;
};

TEST_F(MapControl, DownloadsProvesAndCommitsAnOfferedPackage) {
  offer(offers.lan_fields(47071));
  // The transfer starts inside the call that takes the configuration; no update has run yet.
  ASSERT_EQ(content.starts.size(), 1u);
  EXPECT_EQ(content.starts[0].resume_offset, 0u);
  EXPECT_EQ(content.starts[0].port, 47071);
  EXPECT_EQ(content.starts[0].address.as_str(), "127.0.0.1");
  EXPECT_EQ(content.starts[0].package_identity, offers.prepared.arena.artifact_sha256);
  EXPECT_EQ(content.starts[0].content_digest, offers.prepared.package_sha256);
  EXPECT_EQ(control.status().phase, MapPhase::Acquiring);
  EXPECT_EQ(control.status().expected_bytes, offers.package.size());

  std::vector<MapAcquisitionState> seen;
  ASSERT_TRUE(run_until([&] {
    // Records a state only when it changes. Sampling happens once after each update, so the
    // sequence below also requires that no state is passed through within a single update.
    if (seen.empty() || seen.back() != control.acquisition.state()) seen.push_back(control.acquisition.state());
    return settled();
  }));
  EXPECT_EQ((std::vector<MapAcquisitionState>{MapAcquisitionState::Downloading, MapAcquisitionState::ReadingStore,
                                              MapAcquisitionState::Preparing, MapAcquisitionState::Committing,
                                              MapAcquisitionState::Ready}),
            seen);
  ASSERT_NE(control.acquisition.prepared(), nullptr);
  EXPECT_EQ(control.acquisition.prepared()->arena.arena_id, "rift-crucible");
  EXPECT_EQ(content.packages.at(package_key()), offers.package);
  // The commit must turn the stage into the package, not leave a second copy staged.
  EXPECT_TRUE(content.stages.empty());
  const auto status = control.status();
  EXPECT_EQ(status.phase, MapPhase::PackageReady);
  EXPECT_EQ(status.received_bytes, offers.package.size());
  // A ready package is not reported by itself. The report comes only once the running map has been
  // confirmed.
  EXPECT_FALSE(control.admission.report());

  // The same configuration again keeps the package; confirming the map
  // reports it verified and releases the acquisition.
  offer(offers.lan_fields(47071));
  EXPECT_EQ(control.acquisition.state(), MapAcquisitionState::Ready);
  // Still one start: the repeated offer must not fetch again what is already prepared.
  EXPECT_EQ(content.starts.size(), 1u);
  EXPECT_TRUE(control.confirm_active_map(host(), offer_of(offers.lan_fields())));
  EXPECT_EQ(control.acquisition.state(), MapAcquisitionState::Idle);
  EXPECT_EQ(control.status().phase, MapPhase::Verified);
  ASSERT_TRUE(control.admission.report());
  EXPECT_EQ(control.admission.report()->kind, MapStatusKind::Verified);
}

TEST_F(MapControl, ADisabledOfferUsesOnlyTheStore) {
  // Committed: read back and proved without any transfer.
  content.packages[package_key()] = offers.package;
  offer(offers.disabled_fields());
  ASSERT_TRUE(run_until([&] { return settled(); }));
  EXPECT_EQ(control.acquisition.state(), MapAcquisitionState::Ready);
  EXPECT_TRUE(content.starts.empty());
  EXPECT_EQ(control.status().phase, MapPhase::PackageReady);

  // Absent: refused, and so is a stage that is complete but not committed.
  for (bool staged : {false, true}) {
    // The first half left a committed package, which would satisfy the offer. The reset after it
    // returns the control to a fresh start for each round.
    content.packages.clear();
    if (staged) content.stages[package_key()] = offers.package;
    control.reset(host());
    offer(offers.disabled_fields());
    // No update is needed: the store can be judged during the call, and with transfers disabled
    // there is nothing to wait for.
    EXPECT_EQ(control.acquisition.state(), MapAcquisitionState::Failed);
    EXPECT_EQ(error_kind(), ClientMapAcquisitionErrorKind::TransferDisabled);
    expect_failed_report(MapStatusReason::TransferDisabled);
    EXPECT_TRUE(content.starts.empty());
  }
}

TEST_F(MapControl, APreinstalledOfferAwaitsTheInstalledMapWithoutAcquiring) {
  offer(offers.preinstalled_fields());
  const auto status = control.status();
  EXPECT_EQ(status.phase, MapPhase::AwaitingPreinstalledMap);
  EXPECT_EQ(status.state, MapAcquisitionState::Idle);
  EXPECT_FALSE(status.error);
  EXPECT_FALSE(control.admission.report()) << "a preinstalled offer is not refused as transfer-disabled";
  // The store is not even opened, since an installed map does not come from it.
  EXPECT_EQ(content.opens, 0);
  EXPECT_TRUE(content.starts.empty());
}

TEST_F(MapControl, AStagedPackageResumesWhereItStopped) {
  // All bytes staged: straight to reading.
  content.stages[package_key()] = offers.package;
  offer(offers.lan_fields());
  // The complete stage is still read back and proved on the worker like a downloaded one; only the
  // transfer is skipped.
  EXPECT_EQ(control.acquisition.state(), MapAcquisitionState::ReadingStore);
  ASSERT_TRUE(run_until([&] { return settled(); }));
  EXPECT_EQ(control.acquisition.state(), MapAcquisitionState::Ready);
  EXPECT_TRUE(content.starts.empty());

  // Part of them: the download resumes at that offset.
  content.packages.clear();
  // 70000 is 65536 + 4464, so it does not fall on a 64 KiB boundary. This shows that the resume
  // offset is the exact staged length and is not rounded down to a chunk.
  content.stages[package_key()] = ScriptedContent::Bytes(offers.package.begin(), offers.package.begin() + 70000);
  control.reset(host());
  offer(offers.lan_fields());
  ASSERT_EQ(content.starts.size(), 1u);
  EXPECT_EQ(content.starts[0].resume_offset, 70000u);
  ASSERT_TRUE(run_until([&] { return settled(); }));
  EXPECT_EQ(control.acquisition.state(), MapAcquisitionState::Ready);
  EXPECT_EQ(content.packages.at(package_key()), offers.package);
}

TEST_F(MapControl, ASilentServerIsRetriedThreeTimesWithDoublingWaits) {
  // Each (re)start yields one 64 KiB chunk and then silence, enough for
  // every 10 s window, so only the silences count.
  content.served.resize(1u << 20);
  auto fields = offers.lan_fields();
  fields.package_bytes = 1u << 20;
  content.bytes_per_start = 65536;
  const double begin = now;
  offer(fields);
  std::vector<double> waits;
  std::vector<double> restarts;
  // Zero means not waiting. That works because the clock starts at 1.0, so no real waiting time
  // can be zero.
  double waiting_since = 0.0;
  ASSERT_TRUE(run_until([&] {
    const auto state = control.acquisition.state();
    if (state == MapAcquisitionState::RetryWaiting && waiting_since == 0.0) waiting_since = now;
    if (state == MapAcquisitionState::Downloading && waiting_since != 0.0) {
      waits.push_back(now - waiting_since);
      restarts.push_back(now - begin);
      waiting_since = 0.0;
    }
    return settled();
  }));
  EXPECT_EQ(error_kind(), ClientMapAcquisitionErrorKind::RetriesExhausted);
  expect_failed_report(MapStatusReason::ValidationFailed);
  // Three waits mean four starts: the first attempt and three retries. The silence after the
  // fourth ends the acquisition.
  ASSERT_EQ(waits.size(), 3u);
  const double expected[] = {0.25, 0.5, 1.0};
  // Both ends of a wait are seen only at an update, so a measured wait can be off by one frame;
  // the small extra absorbs rounding.
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(waits[i], expected[i], kFrame + 1e-9) << i;
  ASSERT_EQ(content.starts.size(), 4u);
  EXPECT_EQ(content.starts[1].resume_offset, 65536u);
  // Three chunks had been staged before the last start, so it resumes at 196608 and nothing is
  // fetched twice.
  EXPECT_EQ(content.starts[3].resume_offset, 3u * 65536u);
  // The first silence ends 8 s after the first chunk.
  EXPECT_NEAR(restarts[0], 8.25, 2 * kFrame);
  EXPECT_EQ(content.stages.at(package_key()).size(), 4u * 65536u) << "a retried download keeps its stage";
}

TEST_F(MapControl, ATransferMustKeepPaceAndFinishInTime) {
  // Each row names the limit that must end the transfer and the simulated second at which it does.
  struct Row {
    const char* name;
    std::uint64_t bytes_per_second;
    ClientMapAcquisitionErrorKind error;
    double at;
  };
  const Row rows[] = {
      // Under 64 KiB in the first 10 s window.
      {"slow", 6000, ClientMapAcquisitionErrorKind::Stalled, 10.0},
      // Keeps every window but a 16 MiB package needs far longer than 75 s.
      {"long", 7000, ClientMapAcquisitionErrorKind::TimedOut, 75.0},
  };
  for (const Row& row : rows) {
    ScriptedContent scripted;
    scripted.served.assign(16u << 20, 0x5a);
    // Ten polls a second make this 600 or 700 bytes a poll. In 10 s that is 60000 bytes, under the
    // 65536 required, or 70000, just above it. At 7000 bytes a second 16 MiB would take about 2400
    // s, so the second row can end only by the total limit.
    scripted.bytes_per_poll = row.bytes_per_second / 10;
    session::ClientMapControl slow;
    auto fields = offers.lan_fields();
    fields.package_bytes = 16u << 20;
    const double begin = now;
    slow.accept_server_configuration({scripted, scripted}, config_of(offer_of(fields)), "127.0.0.1", now);
    double t = now;
    // Ten updates a second.
    while (t < begin + 100.0 && slow.acquisition.running()) {
      t += 0.1;
      slow.update({scripted, scripted}, t);
    }
    ASSERT_TRUE(slow.acquisition.error()) << row.name;
    EXPECT_EQ(slow.acquisition.error()->kind, row.error) << row.name;
    // A limit is noticed at the first update after it has passed, so the tolerance is one step of
    // 0.1 s plus rounding.
    EXPECT_NEAR(t - begin, row.at, 0.11) << row.name;
    EXPECT_EQ(scripted.stops > 0 && !scripted.downloading, true) << row.name << ": no transfer outlives a failure";
    EXPECT_FALSE(scripted.stages.empty()) << row.name << ": slow bytes are still good bytes";
  }
}

TEST_F(MapControl, BytesThatCannotBeTrustedDiscardTheStage) {
  // Each script breaks one promise about the bytes. The rows separate the error kind kept by the
  // client from the coarser reason sent to the server.
  struct Row {
    const char* name;
    std::function<void(ScriptedContent&)> script;
    ClientMapAcquisitionErrorKind error;
    MapStatusReason reason;
  };
  const Row rows[] = {
      {"chunk at the wrong offset", [](ScriptedContent& c) { c.offset_skew = 1; },
       ClientMapAcquisitionErrorKind::OutOfSequence, MapStatusReason::ValidationFailed},
      {"another total announced", [](ScriptedContent& c) { c.announced_total = c.served.size() + 1; },
       ClientMapAcquisitionErrorKind::IdentityMismatch, MapStatusReason::HashMismatch},
      {"entity tag mismatch",
       [](ScriptedContent& c) { c.poll_errors.push_back({TransferKind::EntityTagMismatch, -7}); },
       ClientMapAcquisitionErrorKind::Transfer, MapStatusReason::HashMismatch},
      {"store refuses the append",
       [](ScriptedContent& c) { c.append_errors.push_back({StoreKind::Mismatch, 0}); },
       ClientMapAcquisitionErrorKind::Store, MapStatusReason::HashMismatch},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ScriptedContent scripted;
    scripted.served = offers.package;
    // Half a package staged by an earlier run.
    const auto key = package_key();
    // Something must be staged beforehand, otherwise the checks that the stage is gone and that
    // received_bytes is zero would prove little.
    scripted.stages[key] = ScriptedContent::Bytes(offers.package.begin(), offers.package.begin() + 65536);
    row.script(scripted);
    session::ClientMapControl c;
    c.accept_server_configuration({scripted, scripted}, config_of(offer_of(offers.lan_fields())), "127.0.0.1", now);
    // Twenty updates are enough and no sleep is needed, because these failures come before the
    // worker is used. The first update repeats the starting time, so an unchanged clock must be
    // accepted.
    for (int i = 0; i < 20 && c.acquisition.running(); ++i) c.update({scripted, scripted}, now + i * kFrame);
    ASSERT_EQ(c.acquisition.state(), MapAcquisitionState::Failed);
    EXPECT_EQ(c.acquisition.error()->kind, row.error);
    EXPECT_EQ(c.status().reason, row.reason);
    // Keeping the stage would make the next attempt resume on top of bad bytes and fail again.
    EXPECT_FALSE(scripted.stages.contains(key)) << "stage discarded";
    EXPECT_EQ(c.status().received_bytes, 0u);
    EXPECT_FALSE(scripted.downloading);

    // Once the server decides, the client may start over: from offset 0.
    c.accept_server_configuration({scripted, scripted},
                                  config_of(offer_of(offers.lan_fields()), qp::MapAdmission::Rejected,
                                            MapStatusReason::HashMismatch),
                                  "127.0.0.1", now);
    EXPECT_EQ(c.status().phase, MapPhase::Failed);
    EXPECT_EQ(c.status().reason, MapStatusReason::HashMismatch);
    // The same offer, pending again after the rejection, starts a new acquisition. The offset of
    // zero below confirms that nothing of the discarded stage was reused.
    c.accept_server_configuration({scripted, scripted}, config_of(offer_of(offers.lan_fields())), "127.0.0.1", now);
    ASSERT_FALSE(scripted.starts.empty());
    EXPECT_EQ(scripted.starts.back().resume_offset, 0u);
  }
}

TEST_F(MapControl, APackageThatIsNotTheOfferedMapFailsOnTheWorker) {
  auto fields = offers.lan_fields();
  // A well-formed digest that this package does not have. The artifact and package digests stay
  // right, so download and staging succeed and only the worker's look inside the package can find
  // the mismatch.
  fields.gameplay_digest = *qp::Sha256Digest::try_new(std::string(64, 'e'));
  offer(fields);
  ASSERT_TRUE(run_until([&] { return settled(); }));
  EXPECT_EQ(error_kind(), ClientMapAcquisitionErrorKind::Package);
  EXPECT_EQ(control.acquisition.error()->package->kind, session::ClientMapPackageErrorKind::IdentityMismatch);
  EXPECT_EQ(control.status().reason, MapStatusReason::HashMismatch);
  // The report must carry the digest that was offered, not the one found in the package. That is
  // why the shared helper, which compares with the LAN digests, is not used here.
  EXPECT_EQ(control.admission.report()->gameplay_digest, fields.gameplay_digest);
  EXPECT_FALSE(content.stages.contains(package_key()));
  EXPECT_TRUE(content.packages.empty()) << "nothing unproved is committed";
}

TEST_F(MapControl, TransientFailuresAreRetriedOthersFail) {
  // Io errors are worth another try, in the transfer and in the commit alike. The other kinds here
  // would not change on a retry and fail at once.
  struct Row {
    const char* name;
    std::function<void(ScriptedContent&)> script;
    std::optional<ClientMapAcquisitionErrorKind> error;  // none: it ends Ready
    MapStatusReason reason;
    // Looked at only in rows that end in an error; a row that ends Ready leaves the loop body
    // before that check.
    bool stage_kept;
  };
  const Row rows[] = {
      {"transfer Io", [](ScriptedContent& c) { c.poll_errors.push_back({TransferKind::Io, -4}); }, std::nullopt,
       MapStatusReason::None, true},
      {"commit Io twice",
       [](ScriptedContent& c) {
         // Fails once when the commit is started and once in its outcome, so both places must lead
         // to a retry.
         c.start_commit_errors.push_back({StoreKind::Io, 0});
         c.commit_outcomes.push_back({StoreKind::Io, 0});
       },
       std::nullopt, MapStatusReason::None, true},
      {"commit Io four times",
       [](ScriptedContent& c) {
         // One commit and three retries make four attempts, so four failures use them all up.
         // Three would still end Ready.
         for (int i = 0; i < 4; ++i) c.commit_outcomes.push_back({StoreKind::Io, 0});
       },
       ClientMapAcquisitionErrorKind::RetriesExhausted, MapStatusReason::ValidationFailed, true},
      {"not found", [](ScriptedContent& c) { c.poll_errors.push_back({TransferKind::NotFound, -6}); },
       ClientMapAcquisitionErrorKind::Transfer, MapStatusReason::ValidationFailed, true},
      {"transfer unavailable", [](ScriptedContent& c) { c.start_errors.push_back({TransferKind::Unavailable, -3}); },
       ClientMapAcquisitionErrorKind::Transfer, MapStatusReason::Unsupported, true},
      {"store unavailable", [](ScriptedContent& c) { c.open_errors.push_back({StoreKind::Unavailable, -1}); },
       ClientMapAcquisitionErrorKind::Store, MapStatusReason::Unsupported, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ScriptedContent scripted;
    scripted.served = offers.package;
    // Ten staged bytes are enough to show whether the stage survives, even in the rows that fail
    // before a transfer has delivered anything.
    scripted.stages[package_key()] = ScriptedContent::Bytes(offers.package.begin(), offers.package.begin() + 10);
    row.script(scripted);
    session::ClientMapControl c;
    c.accept_server_configuration({scripted, scripted}, config_of(offer_of(offers.lan_fields())), "127.0.0.1", now);
    double t = now;
    // 30 s of frames is 1800 updates. With the sleep of at least 1 ms while preparing, the worker
    // gets well over a second of real time before the loop gives up.
    while (c.acquisition.running() && t < now + 30.0) {
      t += kFrame;
      c.update({scripted, scripted}, t);
      if (c.acquisition.state() == MapAcquisitionState::Preparing) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!row.error) {
      EXPECT_EQ(c.acquisition.state(), MapAcquisitionState::Ready);
      // Ending Ready is not enough: without a counted retry the scripted error might never have
      // been reached.
      EXPECT_GE(c.status().retries_used, 1u);
      continue;
    }
    ASSERT_EQ(c.acquisition.state(), MapAcquisitionState::Failed);
    EXPECT_EQ(c.acquisition.error()->kind, *row.error);
    EXPECT_EQ(c.status().reason, row.reason);
    EXPECT_EQ(scripted.stages.contains(package_key()), row.stage_kept);
  }
}

TEST_F(MapControl, AStartIsRefusedByTheStoreTheClockOrTheOffer) {
  struct Row {
    const char* name;
    // Each edit may change the store, the offer, the clock or the address, and leaves the others
    // valid, so a refusal has a single cause.
    std::function<void(ScriptedContent&, qp::MapOfferFields&, double&, std::string&)> edit;
    ClientMapAcquisitionErrorKind error;
    MapStatusReason reason;
  };
  const Row rows[] = {
      {"a commit still running",
       [](ScriptedContent& c, auto&, double&, std::string&) { c.committing = host_api::ContentPackageRef{}; },
       ClientMapAcquisitionErrorKind::Store, MapStatusReason::ValidationFailed},
      {"a negative clock", [](auto&, auto&, double& t, std::string&) { t = -1.0; },
       ClientMapAcquisitionErrorKind::InvalidClock, MapStatusReason::ValidationFailed},
      {"an unsupported compiler",
       [](auto&, qp::MapOfferFields& f, double&, std::string&) {
         f.compatibility.compiler_version = *qp::ProtocolText<128>::try_new("arena-compiler-v3");
       },
       ClientMapAcquisitionErrorKind::UnsupportedCompatibility, MapStatusReason::Unsupported},
      {"no server address", [](auto&, auto&, double&, std::string& a) { a = "bad address"; },
       ClientMapAcquisitionErrorKind::TransferUnavailable, MapStatusReason::Unsupported},
      {"a stage longer than the package",
       [this](ScriptedContent& c, auto&, double&, std::string&) {
         // One byte too many can never become the offered package, so the stage is refused instead
         // of being resumed at an offset past the end.
         c.stages[package_key()] = ScriptedContent::Bytes(offers.package.size() + 1, 0);
       },
       ClientMapAcquisitionErrorKind::Store, MapStatusReason::ValidationFailed},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // No served bytes are set, as none of the rows may get as far as a transfer.
    ScriptedContent scripted;
    auto fields = offers.lan_fields();
    double t = now;
    std::string address = "127.0.0.1";
    row.edit(scripted, fields, t, address);
    session::ClientMapControl c;
    c.accept_server_configuration({scripted, scripted}, config_of(offer_of(fields)), address, t);
    // Checked directly after the configuration is taken: all of these are refused in the call
    // itself, without an update.
    ASSERT_EQ(c.acquisition.state(), MapAcquisitionState::Failed);
    EXPECT_EQ(c.acquisition.error()->kind, row.error);
    EXPECT_EQ(c.status().reason, row.reason);
    EXPECT_TRUE(scripted.starts.empty());
  }
}

TEST_F(MapControl, AClockThatGoesBackFailsTheAcquisition) {
  offer(offers.lan_fields());
  control.update(host(), now + 0.5);
  // Still later than the start at now, but earlier than the last update at now + 0.5. Times are
  // compared with the latest one seen, not with the beginning.
  control.update(host(), now + 0.2);
  EXPECT_EQ(error_kind(), ClientMapAcquisitionErrorKind::InvalidClock);
  expect_failed_report(MapStatusReason::ValidationFailed);
  // The failure must also stop the running transfer.
  EXPECT_FALSE(content.downloading);
}

TEST_F(MapControl, AReportStandsUntilTheServerDecides) {
  const auto fields = offers.preinstalled_fields();
  // Failing reports the offer's digests; a stored report is left alone by
  // the same offer without a decision.
  offer(fields);
  // Only the arena id differs, and that alone makes it another map. With a preinstalled offer
  // there is no way to fetch the right one, so the mismatch becomes a failed report.
  EXPECT_FALSE(control.confirm_active_map(host(), offer_of([&] {
    auto other = fields;
    other.arena_id = *qp::ProtocolText<128>::try_new("another-arena");
    return other;
  }())));
  expect_failed_report(MapStatusReason::MissingPreinstalled);
  // Set by hand to a value a reset would not produce, so a report that was replaced by an equal
  // one would still be noticed.
  control.admission.resend_timer = 0.3f;
  offer(fields);
  ASSERT_TRUE(control.admission.report());
  EXPECT_FLOAT_EQ(control.admission.resend_timer, 0.3f) << "the unchanged offer keeps report and timer";

  // The server admits: the report goes, the phase is Admitted and a
  // confirmation changes nothing.
  offer(fields, qp::MapAdmission::Admitted);
  EXPECT_FALSE(control.admission.report());
  EXPECT_EQ(control.status().phase, MapPhase::Admitted);
  // Confirming still answers true, since the map matches the offer, but it must not bring the
  // report back after the server has decided.
  EXPECT_TRUE(control.confirm_active_map(host(), offer_of(fields)));
  EXPECT_FALSE(control.admission.report());
  EXPECT_EQ(control.status().phase, MapPhase::Admitted);

  // A rejection is the server's reason whatever the client reported.
  offer(fields, qp::MapAdmission::Rejected, MapStatusReason::HashMismatch);
  EXPECT_EQ(control.status().phase, MapPhase::Failed);
  EXPECT_EQ(control.status().reason, MapStatusReason::HashMismatch);

  // Without an offer nothing is reported.
  control.accept_server_configuration(host(), config_of(std::nullopt), "127.0.0.1", now);
  EXPECT_EQ(control.status().phase, MapPhase::NoOffer);
  // With no offer there is nothing to match, so even the map accepted above is not confirmed.
  EXPECT_FALSE(control.confirm_active_map(host(), offer_of(fields)));
  EXPECT_FALSE(control.admission.report());
}

// The counterpart to the preinstalled case: here the right map is already being downloaded, so a
// different running map is no failure and must not disturb the transfer.
TEST_F(MapControl, ALanOfferOfAnotherMapIsNotReportedMissing) {
  offer(offers.lan_fields());
  auto other = offers.lan_fields();
  other.arena_id = *qp::ProtocolText<128>::try_new("another-arena");
  EXPECT_FALSE(control.confirm_active_map(host(), offer_of(other)));
  EXPECT_FALSE(control.admission.report()) << "the map can still be fetched";
  EXPECT_EQ(control.acquisition.state(), MapAcquisitionState::Downloading);
}

TEST(MapAdmission, TakesOnlyConsistentReportsOnTheOfferedMap) {
  client_network_test::PackageOffers offers;
  const auto fields = offers.lan_fields();
  const auto g = fields.gameplay_digest;
  const auto a = fields.artifact_digest;
  const auto other = *qp::Sha256Digest::try_new(std::string(64, '0'));
  session::ClientMapAdmission admission;
  // Without an offer there are no digests to compare with, so even a well-formed report is
  // refused.
  EXPECT_FALSE(admission.submit_report(g, a, MapStatusKind::Verified, MapStatusReason::None)) << "no offer";
  admission.accept_server_configuration(offer_of(fields), qp::MapAdmission::Pending, MapStatusReason::None);

  struct Row {
    const char* name;
    qp::Sha256Digest gameplay, artifact;
    MapStatusKind kind;
    MapStatusReason reason;
    bool taken;
  };
  // Verified goes only with no reason, Failed needs one, and both digests must be those of the
  // offer. The first row is taken, so the refused rows after it have a stored report that they
  // could wrongly replace.
  const Row rows[] = {
      {"verified, none", g, a, MapStatusKind::Verified, MapStatusReason::None, true},
      {"verified with a reason", g, a, MapStatusKind::Verified, MapStatusReason::MissingPreinstalled, false},
      {"failed without one", g, a, MapStatusKind::Failed, MapStatusReason::None, false},
      {"declined with one", g, a, MapStatusKind::Declined, MapStatusReason::Unsupported, true},
      {"another gameplay digest", other, a, MapStatusKind::Verified, MapStatusReason::None, false},
      {"another artifact digest", g, other, MapStatusKind::Verified, MapStatusReason::None, false},
  };
  for (const Row& row : rows) {
    // A copy from before the call, so that a refused report can be shown to leave the stored one
    // untouched.
    const auto before = admission.report();
    EXPECT_EQ(admission.submit_report(row.gameplay, row.artifact, row.kind, row.reason), row.taken) << row.name;
    if (!row.taken) {
      EXPECT_EQ(admission.report(), before) << row.name;
    }
  }

  // The same report twice keeps the resend timer; another reason resets it.
  ASSERT_TRUE(admission.submit_report(g, a, MapStatusKind::Failed, MapStatusReason::Unsupported));
  // A nonzero timer makes the difference visible: keeping it leaves 0.4, while a changed report
  // sets it to 0.
  admission.resend_timer = 0.4f;
  ASSERT_TRUE(admission.submit_report(g, a, MapStatusKind::Failed, MapStatusReason::Unsupported));
  EXPECT_FLOAT_EQ(admission.resend_timer, 0.4f);
  ASSERT_TRUE(admission.submit_report(g, a, MapStatusKind::Failed, MapStatusReason::HashMismatch));
  EXPECT_FLOAT_EQ(admission.resend_timer, 0.0f);
  // The configuration gave None as its reason, so the value read here comes from the last report
  // that was taken.
  EXPECT_EQ(admission.server_reason(), static_cast<std::uint8_t>(MapStatusReason::HashMismatch));
}

}  // namespace

}  // namespace map_control_test
