// The relay frame's map admission over the real arena library on its worker
// threads and real runtime arena documents: a preinstalled offer confirmed
// when the presented arena is the map, otherwise prepared from the packaged
// arenas (waiting for other arena work to wind down), adopted and
// activated, or reported failed; a downloaded map likewise from the arena
// of its proved package, the real default .kelmap. The client core is a
// fake whose map status the test sets; the match against the offer is the
// client network's own.
// Also run under ThreadSanitizer (label concurrency).
#include <gtest/gtest.h>

#include <chrono>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "qorv_client_network/rendered_network_config.h"
#include "qorv_client_network/session/map_package.h"
#include "qorv_arena_data/kelmap/prepare_kelmap.h"
#include "qorv_game_product/game_application.h"
#include "qorv_protocol/module_pack_set.h"
#include "qorv_testing/files.h"
#include "support/arena_hosts.h"
#include "support/fake_product_host.h"
#include "support/journal.h"
#include "support/null_neighbours.h"
#include "support/packaged_arenas.h"
#include "support/recording_neighbours.h"

namespace map_admission_step_test {
namespace {

namespace gp = qorv_game_product;
namespace lib = gp::arena_library;
namespace qp = qorv_protocol;
namespace kelmap = qorv_arena_data::kelmap;
using qorv_game_product_testing::ArenaHost;
using qorv_game_product_testing::FakeProductHost;
using qorv_game_product_testing::Journal;
using qorv_game_product_testing::PackagedArena;
using qorv_game_product_testing::reader_of;

constexpr std::uint8_t kFailed = 1;  // the report kind
constexpr std::uint8_t kMissingPreinstalled = 1;
constexpr std::uint8_t kHashMismatch = 2;
constexpr std::uint8_t kValidationFailed = 5;
const std::string kReady = "[arena] admission-ready geometry=complete world=withheld";

// The client core as the admission step sees it: the offer and status code
// the test sets, the reports it receives and the confirmations it answers.
class OfferClient final : public qorv_game_product_testing::NullClient {
 public:
  std::optional<qp::MapOffer> offer;
  std::uint8_t code = 1;
  bool confirms = true;
  int confirmations = 0;
  std::vector<gp::MapAdmissionReport> reports;

  std::optional<gp::MapStatus> map_status() override {
    if (!offer) return std::nullopt;
    return gp::MapStatus{code, code == 4 || code == 5};
  }
  const qp::MapOffer* offered_map() override { return offer ? &*offer : nullptr; }
  void submit_map_report(const gp::MapAdmissionReport& report) override { reports.push_back(report); }
  bool preinstalled_map_matches_arena(const gp::GameArenaCandidate& candidate, const gp::MapStatus&) override {
    return offer && qorv_client_network::session::preinstalled_map_matches_arena(candidate.prepared, *offer);
  }
  // The arena of the proved, committed package, while the test says the
  // acquisition is ready.
  const qorv_arena_data::PreparedArena* proved = nullptr;
  const qorv_arena_data::PreparedArena* ready_downloaded_map() override { return proved; }
  bool downloaded_map_matches_arena(const gp::GameArenaCandidate& candidate, const gp::MapStatus&) override {
    return offer && qorv_client_network::session::downloaded_map_matches_arena(candidate.prepared, *offer);
  }
  bool confirm_active_map(qorv_host_api::ProductHost&, const qp::MapOffer&) override {
    ++confirmations;
    return confirms;
  }
  // The endpoint's newest input frame, handed to the next take only.
  std::uint64_t input_frame = 0;
  std::optional<qp::ControlState> control;
  std::uint64_t take_local_input_frame() override { return std::exchange(input_frame, 0); }
  std::optional<qp::ControlState> local_control() override { return control; }
};

// The default map package as a LAN host serves it: the package proved
// against its own identity, and the offer of it under a package policy.
struct DownloadedMap {
  std::vector<std::uint8_t> package =
      qorv_testing::read_file(std::string(QORV_SOURCE_DIR) + "/assets/maps/rift-crucible.kelmap");
  kelmap::PreparedKelMap proved = kelmap::prepare_kelmap(package, {}).value();

  qp::MapOffer offer(qp::MapTransferPolicy policy = qp::MapTransferPolicy::LanHttpV1) const {
    using Text = qp::ProtocolText<128>;
    const auto& arena = proved.arena;
    const auto& artifact = arena.data.artifact;
    return qp::MapOffer::try_new(qp::MapOfferFields{
                                     .arena_id = *Text::try_new(arena.arena_id),
                                     .gameplay_digest = qp::Sha256Digest::from_bytes(arena.source_gameplay_sha256),
                                     .artifact_digest = qp::Sha256Digest::from_bytes(arena.artifact_sha256),
                                     .compatibility = {.module_pack_set_digest = qp::Sha256Digest::from_bytes(
                                                           *qp::module_pack_set_sha256(artifact.module_packs)),
                                                       .package_version = 1,
                                                       .arena_schema_version = 1,
                                                       .compiler_version = *Text::try_new(artifact.compiler_version),
                                                       .ruleset_version = *Text::try_new(*artifact.ruleset_version),
                                                       .generator_version = *Text::try_new(*artifact.generator_version)},
                                     .transfer_policy = policy,
                                     .package_digest = qp::Sha256Digest::from_bytes(proved.package_sha256),
                                     .package_bytes = proved.package_byte_count,
                                     .content_port = static_cast<std::uint16_t>(policy == qp::MapTransferPolicy::LanHttpV1 ? 47071 : 0),
                                 })
        .value();
  }
};

std::unique_ptr<gp::GameArenaCandidate> candidate_of(const PackagedArena& arena) {
  return std::move(gp::arena_owner::prepare_candidate(arena.text, std::nullopt).value());
}

// An application following a trusted server, with the default arena and the
// quiet fixture packaged, over a fake client core and a recording relay.
struct Following {
  Following() {
    gp::GameNeighbours n = qorv_game_product_testing::null_neighbours();
    auto offer_client = std::make_unique<OfferClient>();
    auto recording_relay = std::make_unique<qorv_game_product_testing::RecordingRelay>(journal);
    client = offer_client.get();
    relay = recording_relay.get();
    n.client = std::move(offer_client);
    n.relay = std::move(recording_relay);
    app = std::make_unique<gp::GameApplication>(std::move(n), false);
    app->network_mode = qorv_client_network::mode::kTrusted;
    app->arena.library = std::make_unique<lib::GameArenaLibrary>(
        std::vector<lib::GrantedArena>{rift.granted(), quiet.granted()}, std::nullopt);
  }

  lib::GameArenaLibrary& library() { return *app->arena.library; }
  std::expected<void, std::uint32_t> frame() { return app->admit_offered_map(host); }
  // Frames until `done` holds (at most ten seconds of them).
  template <typename Done>
  bool frames_until(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
      if (auto r = frame(); !r) return false;
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::yield();
    }
    return true;
  }
  bool activated(const std::string& arena_id) {
    return app->arena.owner.current && app->arena.owner.current->prepared.arena_id == arena_id &&
           app->parts.arena_presentation->activated == app->arena.owner.current.get();
  }

  PackagedArena rift = qorv_game_product_testing::packaged_default_arena();
  PackagedArena quiet = qorv_game_product_testing::packaged_quiet_arena();
  Journal journal;
  FakeProductHost host{journal};
  OfferClient* client = nullptr;
  qorv_game_product_testing::RecordingRelay* relay = nullptr;
  std::unique_ptr<gp::GameApplication> app;
};

TEST(MapAdmission, AnOfferedArenaIsPreparedAdoptedAndActivated) {
  Following f;
  f.rift.reader->gate = std::make_shared<std::latch>(1);
  f.client->offer = f.rift.offer();
  ASSERT_TRUE(f.frame());
  EXPECT_EQ(f.library().pending_offer(), f.rift.offer());
  EXPECT_TRUE(f.library().preparing_requested()) << "started in the frame that recorded it";
  EXPECT_FALSE(f.app->arena.owner.current);
  f.rift.reader->gate->count_down();
  ASSERT_TRUE(f.frames_until([&] { return f.activated("rift-crucible"); }));
  EXPECT_TRUE(f.client->reports.empty());
  const auto lines = f.host.lines_of("arena");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].starts_with("[arena] loaded rift-crucible: ")) << lines[0];
  EXPECT_EQ(lines[1], "[arena] activated preinstalled id=rift-crucible artifact=" +
                          std::string(f.rift.offer().fields().artifact_digest.as_str()));

  // The next frame finds the map presented and confirms it, once ready.
  ASSERT_TRUE(f.frame());
  EXPECT_EQ(f.client->confirmations, 1);
  EXPECT_EQ(f.host.lines_of("arena").back(), kReady);
  EXPECT_EQ(f.rift.reader->reads.load(), 1);
  EXPECT_TRUE(f.library().idle());
}

// Nothing to prepare: a report every frame while the status stands, and no
// worker, whether the library lacks the package or there is no library.
TEST(MapAdmission, AMissingPackageIsReportedEveryFrameAndStartsNothing) {
  for (const bool with_library : {true, false}) {
    Following f;
    if (with_library) {
      f.app->arena.library = std::make_unique<lib::GameArenaLibrary>(
          std::vector<lib::GrantedArena>{f.quiet.granted()}, std::nullopt);
    } else {
      f.app->arena.library.reset();
    }
    f.client->offer = f.rift.offer();
    for (int frame = 0; frame < 3; ++frame) ASSERT_TRUE(f.frame());
    EXPECT_EQ(f.client->reports,
              std::vector<gp::MapAdmissionReport>(3, gp::MapAdmissionReport{kFailed, kMissingPreinstalled}))
        << "library: " << with_library;
    if (with_library) {
      EXPECT_FALSE(f.library().preparing_requested());
      EXPECT_FALSE(f.library().pending_offer());
    }
    EXPECT_EQ(f.rift.reader->reads.load(), 0);
  }
}

// A start-up or frontend preparation in flight: the offer is recorded and
// the running one told to cancel; the requested preparation starts only on
// a later frame, after it has wound down.
TEST(MapAdmission, ARequestedPreparationWaitsForARunningScene) {
  for (const auto kind : {lib::SceneKind::Initial, lib::SceneKind::Frontend}) {
    Following f;
    auto held = reader_of(f.quiet.text);
    held->gate = std::make_shared<std::latch>(1);
    ArenaHost arena_host;
    if (kind == lib::SceneKind::Initial) {
      arena_host.grant(12, held);
      ASSERT_EQ(f.library().request_initial(arena_host, std::nullopt, std::nullopt), lib::InitialRequest::Started);
    } else {
      f.quiet.reader->gate = held->gate;
      held = f.quiet.reader;
      ASSERT_EQ(f.library().request_frontend(f.quiet.entry), lib::FrontendRequest::Started);
    }
    while (held->reads.load() == 0) std::this_thread::yield();

    f.client->offer = f.rift.offer();
    ASSERT_TRUE(f.frame());
    EXPECT_EQ(f.library().pending_offer(), f.rift.offer());
    EXPECT_FALSE(f.library().preparing_requested()) << "not started beside the running one";
    EXPECT_EQ(f.rift.reader->reads.load(), 0);
    // The held read ends through its cancel flag, not its gate.
    ASSERT_TRUE(f.frames_until([&] { return f.activated("rift-crucible"); }));
    EXPECT_FALSE(held->gate->try_wait());
    EXPECT_EQ(f.library().poll_scene(kind).error().kind, lib::GameArenaLibraryErrorKind::Cancelled);
    EXPECT_TRUE(f.client->reports.empty());
  }
}

TEST(MapAdmission, ANewOfferCancelsTheRequestedPreparationAndIsRecorded) {
  Following f;
  f.rift.reader->gate = std::make_shared<std::latch>(1);
  f.client->offer = f.rift.offer();
  ASSERT_TRUE(f.frame());
  ASSERT_TRUE(f.library().preparing_requested());
  while (f.rift.reader->reads.load() == 0) std::this_thread::yield();

  f.client->offer = f.quiet.offer();
  ASSERT_TRUE(f.frame());
  EXPECT_EQ(f.library().pending_offer(), f.quiet.offer());
  // The quiet arena's own answer: its module packs are none this client
  // supports.
  ASSERT_TRUE(f.frames_until([&] { return !f.client->reports.empty(); }));
  EXPECT_EQ(f.client->reports.front(), (gp::MapAdmissionReport{kFailed, kHashMismatch}));
  EXPECT_FALSE(f.rift.reader->gate->try_wait()) << "the first read ended through its cancel flag";
  EXPECT_EQ(f.rift.reader->reads.load(), 1);
  EXPECT_FALSE(f.app->arena.owner.current) << "the cancelled arena is never adopted";
}

// The presented arena becomes the offered map while a preparation for it is
// recorded: the record goes, and with no arena active yet the frontend says
// it is loading.
TEST(MapAdmission, AMatchingCandidateClearsTheRequestedArena) {
  Following f;
  f.rift.reader->gate = std::make_shared<std::latch>(1);
  f.app->arena.owner.current = candidate_of(f.quiet);
  f.client->offer = f.rift.offer();
  ASSERT_TRUE(f.frame());
  ASSERT_TRUE(f.library().pending_offer());

  f.app->arena.owner.current = candidate_of(f.rift);
  f.app->parts.frontend->state.status_text = "Connecting securely to your game server\u2026";
  ASSERT_TRUE(f.frame());
  EXPECT_FALSE(f.library().pending_offer());
  EXPECT_EQ(f.app->parts.frontend->state.status_text, "Loading arena \u2014 preparing buildings and terrain");
  EXPECT_EQ(f.app->parts.frontend->state.status_text->size(), 49u);
  EXPECT_EQ(f.app->parts.frontend->state.screen, gp::screen::kOfficial);
  EXPECT_EQ(f.client->confirmations, 0) << "nothing is active to confirm";
  // The running preparation was told to cancel and is dropped unanswered.
  ASSERT_TRUE(f.frames_until([&] {
    f.library().retire_abandoned_preparation();
    return !f.library().preparing_requested();
  }));
  EXPECT_TRUE(f.client->reports.empty());
  EXPECT_EQ(f.host.lines_of("arena").size(), 0u);
}

// The line is written on the first confirmation only: of a preinstalled map
// awaited (code 1), or of a downloaded map still acquiring or held ready
// (codes 2 and 3); not once verified or admitted (4, 5).
TEST(MapAdmission, TheAdmissionReadyLineNeedsAFirstConfirmation) {
  const DownloadedMap map;
  struct Row {
    bool downloaded;
    std::uint8_t code;
    bool confirms;
    bool line;
  };
  const Row rows[] = {{false, 1, true, true}, {false, 1, false, false}, {false, 4, true, false},
                      {false, 5, true, false}, {true, 2, true, true},   {true, 3, true, true},
                      {true, 3, false, false}, {true, 4, true, false},  {true, 5, true, false}};
  for (const Row& row : rows) {
    Following f;
    f.app->arena.owner.current = candidate_of(f.rift);
    ASSERT_TRUE(f.app->activate_arena(*f.app->arena.owner.current));
    f.client->offer = row.downloaded ? map.offer() : f.rift.offer();
    f.client->code = row.code;
    f.client->confirms = row.confirms;
    ASSERT_TRUE(f.frame());
    EXPECT_EQ(f.client->confirmations, 1) << row.downloaded << " " << int(row.code);
    EXPECT_EQ(f.host.lines_of("arena"), row.line ? std::vector<std::string>{kReady} : std::vector<std::string>{})
        << row.downloaded << " " << int(row.code) << " " << row.confirms;
  }
  Following refused;
  refused.app->arena.owner.current = candidate_of(refused.rift);
  ASSERT_TRUE(refused.app->activate_arena(*refused.app->arena.owner.current));
  refused.client->offer = refused.rift.offer();
  refused.host.rejected_log_category = "arena";
  EXPECT_EQ(refused.frame().error(), 75u);
}

// Already reported failed, or an offer the client network is still
// acquiring: nothing is reported or prepared (and such an offer drops the
// record).
TEST(MapAdmission, FailedStatusAndOtherPoliciesAreLeftAlone) {
  Following f;
  f.client->offer = f.rift.offer();
  f.client->code = 6;
  for (int frame = 0; frame < 3; ++frame) ASSERT_TRUE(f.frame());
  EXPECT_TRUE(f.client->reports.empty());
  EXPECT_FALSE(f.library().pending_offer());
  EXPECT_FALSE(f.library().preparing_requested());

  f.library().store_offer(f.rift.offer());
  auto fields = f.rift.offer().fields();
  fields.transfer_policy = qp::MapTransferPolicy::Disabled;
  f.client->offer = qp::MapOffer::try_new(fields).value();
  f.client->code = 1;
  ASSERT_TRUE(f.frame());
  EXPECT_FALSE(f.library().pending_offer());
  EXPECT_TRUE(f.client->reports.empty());
}

// A downloaded map, under either package policy, is played once the map
// control holds its proved, committed package: its arena is made a
// candidate on the requested-arena worker (no packaged arena is read),
// adopted and activated, and the next frame confirms it.
TEST(MapAdmission, ADownloadedMapIsPreparedFromItsPackageAdoptedAndActivated) {
  const DownloadedMap map;
  for (const auto policy : {qp::MapTransferPolicy::LanHttpV1, qp::MapTransferPolicy::Disabled}) {
    Following f;
    f.client->offer = map.offer(policy);
    f.client->code = 3;
    f.client->proved = &map.proved.arena;
    ASSERT_TRUE(f.frame());
    // Started in the frame that recorded it: still running, or (the worker
    // having finished before that frame polled it) already activated.
    if (!f.activated("rift-crucible")) {
      EXPECT_EQ(f.library().pending_offer(), map.offer(policy));
      EXPECT_TRUE(f.library().preparing_requested()) << "started in the frame that recorded it";
    }
    ASSERT_TRUE(f.frames_until([&] { return f.activated("rift-crucible"); }));
    EXPECT_TRUE(f.client->reports.empty());
    EXPECT_EQ(f.rift.reader->reads.load(), 0) << "the packaged arena is not the source";
    const auto lines = f.host.lines_of("arena");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].starts_with("[arena] loaded rift-crucible: ")) << lines[0];
    EXPECT_EQ(lines[1], "[arena] activated downloaded id=rift-crucible artifact=" +
                            std::string(map.offer(policy).fields().artifact_digest.as_str()));

    ASSERT_TRUE(f.frame());
    EXPECT_EQ(f.client->confirmations, 1);
    EXPECT_EQ(f.host.lines_of("arena").back(), kReady);
    EXPECT_TRUE(f.library().idle());
  }
}

// Until the package is proved and committed the acquisition runs on its
// own: nothing is prepared or reported, and a record of an earlier offer
// is dropped.
TEST(MapAdmission, ADownloadedMapWaitsForItsPackage) {
  const DownloadedMap map;
  Following f;
  f.library().store_offer(f.quiet.offer());
  f.client->offer = map.offer();
  f.client->code = 2;
  for (int frame = 0; frame < 3; ++frame) ASSERT_TRUE(f.frame());
  EXPECT_FALSE(f.library().pending_offer());
  EXPECT_FALSE(f.library().preparing_requested());
  EXPECT_TRUE(f.client->reports.empty());
  EXPECT_FALSE(f.app->arena.owner.current);
}

// A package whose arena is not the offered map fails on the worker: the
// current arena stays presented, the failure is reported once, and the
// failed status then starts nothing more. Without a library there is no
// worker to prepare it on.
TEST(MapAdmission, AFailedDownloadedMapKeepsTheCurrentArena) {
  const DownloadedMap map;
  Following f;
  f.app->arena.owner.current = candidate_of(f.quiet);
  ASSERT_TRUE(f.app->activate_arena(*f.app->arena.owner.current));
  const gp::GameArenaCandidate* current = f.app->arena.owner.current.get();
  f.client->offer = map.offer();
  f.client->code = 3;
  f.client->proved = &f.quiet.prepared;  // a valid arena, not the offered one
  ASSERT_TRUE(f.frames_until([&] { return !f.client->reports.empty(); }));
  EXPECT_EQ(f.client->reports, std::vector<gp::MapAdmissionReport>{(gp::MapAdmissionReport{kFailed, kHashMismatch})});
  EXPECT_EQ(f.app->arena.owner.current.get(), current);
  EXPECT_EQ(f.app->parts.arena_presentation->activated, current);
  EXPECT_FALSE(f.app->arena.owner.pending);
  f.client->code = 6;
  for (int frame = 0; frame < 3; ++frame) ASSERT_TRUE(f.frame());
  EXPECT_EQ(f.client->reports.size(), 1u);
  EXPECT_FALSE(f.library().busy());
  EXPECT_TRUE(f.host.lines_of("arena").empty());

  Following bare;
  bare.app->arena.library.reset();
  bare.client->offer = map.offer();
  bare.client->code = 3;
  bare.client->proved = &map.proved.arena;
  ASSERT_TRUE(bare.frame());
  EXPECT_EQ(bare.client->reports,
            std::vector<gp::MapAdmissionReport>{(gp::MapAdmissionReport{kFailed, kValidationFailed})});
}

// The relay's frame hands the readiness to the sampling: only a followed
// remote server whose offered map is the active arena.
TEST(MapAdmission, ThePumpHandsTheAdmissionReadinessToTheSampling) {
  struct Row {
    const char* name;
    std::uint8_t mode;
    bool active;
    bool matching;
    bool ready;
    bool downloaded = false;  // the offer is of the map package
  };
  const Row rows[] = {
      {"trusted, active, matching", qorv_client_network::mode::kTrusted, true, true, true},
      {"trusted, active, matching download", qorv_client_network::mode::kTrusted, true, true, true, true},
      {"official, active, matching", qorv_client_network::mode::kOfficial, true, true, true},
      {"offline", qorv_client_network::mode::kOffline, true, true, false},
      {"not active", qorv_client_network::mode::kTrusted, false, true, false},
      {"another map", qorv_client_network::mode::kTrusted, true, false, false},
  };
  for (const Row& row : rows) {
    Following f;
    f.app->network_mode = row.mode;
    f.app->arena.owner.current = candidate_of(f.rift);
    if (row.active) {
      ASSERT_TRUE(f.app->activate_arena(*f.app->arena.owner.current));
    }
    f.client->offer = row.matching ? f.rift.offer() : f.quiet.offer();
    if (row.downloaded) f.client->offer = DownloadedMap().offer();
    f.client->code = 4;
    ASSERT_TRUE(f.app->pump_presentation_relay(f.host, 1.0, 0.016f)) << row.name;
    EXPECT_EQ(f.relay->received_mode, row.mode) << row.name;
    EXPECT_EQ(f.relay->admission_ready, row.ready) << row.name;
    EXPECT_EQ(f.journal.calls, (std::vector<std::string>{"relay.receive", "relay.present"})) << row.name;
  }
}

// Before the relay samples it gets the pilot's controls and the newest input
// frame the client took: a frame number reaches it in one frame only.
TEST(MapAdmission, ThePumpHandsTheLocalControlsBeforeSampling) {
  Following f;
  qp::ControlState turning;
  turning.flight.yaw = qorv_simulation::ControlAxis::Positive;
  f.client->control = turning;
  f.client->input_frame = 7;
  ASSERT_TRUE(f.app->pump_presentation_relay(f.host, 1.0, 0.016f));
  ASSERT_TRUE(f.app->pump_presentation_relay(f.host, 1.016, 0.016f));
  f.client->control.reset();
  ASSERT_TRUE(f.app->pump_presentation_relay(f.host, 1.032, 0.016f));
  const std::vector<gp::relay::LocalControlRecord> handed = {{turning, 7}, {turning, 0}, {std::nullopt, 0}};
  EXPECT_EQ(f.relay->local_controls, handed);
  EXPECT_EQ(f.relay->local_controls_at_present, handed.size()) << "handed before the relay samples";
}

}  // namespace

}  // namespace map_admission_step_test
