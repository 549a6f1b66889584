// Server start-ups through the native host's own functions: a launch record
// and content bindings as the server host hands them over, the lines the
// application writes before its code, and the offline authority's update and
// stop.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "qorv_arena_data/arena.h"
#include "qorv_community_contract/server_config/codec.h"
#include "qorv_entry_abi/application_descriptor.h"
#include "qorv_entry_abi/entry_table.h"
#include "qorv_entry_abi/product_entry.h"
#include "qorv_headless_ffi/control.h"
#include "qorv_native/application_host.h"
#include "qorv_native/content_bindings.h"
#include "qorv_server/community_maps.h"
#include "qorv_server/community_report.h"
#include "qorv_server/qorv_match_runtime.h"
#include "qorv_testing/environment.h"
#include "qorv_testing/files.h"
#include "recording_runtime.h"
#include "server_fixtures.h"
#include "server_launches.h"
#include "vevo_daza_dove/prepare.h"

namespace headless_startup_test {
namespace {

using qorv_server::ServerApplication;
using server_test::LaunchFields;
using server_test::RecordedServerApplication;
namespace flags = qorv_server::launch::flags;

// Every line of `text`.
std::vector<std::string> lines_of(const std::string& text) {
  // std::getline drops the line feed, and one at the very end adds no empty line: "a\nb\n" and
  // "a\nb" both give two lines, and empty text gives none. A comparison through this function does
  // not notice a missing final line feed.
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The expected text goes through the server's own sanitiser, so the rows can spell a reason with
// its ordinary spaces and still match the printed form.
std::string reason(std::string_view text) {
  return "[headless-init-error] reason=" + qorv_server::community_report::sanitized_reason(text);
}
std::string code_line(std::uint32_t code) { return "[headless-init-error] code=" + std::to_string(code); }

// Where a start finds its content.
struct Content {
  // An empty string means that the path is not given; HostSession::start turns it into a null
  // pointer. A test removes a piece of content by clearing its field.
  std::string arena;
  std::string ship;
  std::string config;
  std::string catalogue;
  std::string map_root;
};

// What a start printed and left behind.
struct Started {
  // `status` is the host's last status, not the application's exit code. The application's code
  // appears only as text in `err`.
  bool ok = false;
  std::uint32_t status = 0;
  std::string out;
  std::string err;
};

// One host context, started once, stopped and released at the end.
class HostSession {
 public:
  // The context is reset at once because the destructor stops and releases it even if `start` was
  // never called.
  HostSession() : context_(std::make_unique<qorv_native::ApplicationHostContext>()) {
    qorvApplicationHostReset(context_.get());
  }
  // The body runs before any member is destroyed, so the session has ended by the time its tables
  // and bindings go away.
  ~HostSession() { stop(); }

  // `Application` decides which runtime is behind the entry table: ServerApplication runs the real
  // one, RecordedServerApplication the scripted one whose calls a test can read back. The two are
  // started in exactly the same way.
  template <typename Application>
  Started start(const std::optional<std::vector<std::uint8_t>>& record, const Content& content) {
    bindings_ = std::make_unique<qorv_native::ContentBindings>();
    qorv_native::ContentBindingsLaunchConfig config;
    // The config borrows pointers into `content`, so the caller's strings have to last at least
    // through this call.
    config.runtime_arena_path = content.arena.empty() ? nullptr : content.arena.c_str();
    config.ship_manifest_path = content.ship.empty() ? nullptr : content.ship.c_str();
    config.community_config_path = content.config.empty() ? nullptr : content.config.c_str();
    config.community_map_catalogue_path = content.catalogue.empty() ? nullptr : content.catalogue.c_str();
    config.community_map_root = content.map_root.empty() ? nullptr : content.map_root.c_str();
    // An ASSERT is not possible here, since it returns without a value and this function returns a
    // Started. A failure is recorded and the start still goes on.
    EXPECT_TRUE(qorvContentBindingsInitialize(bindings_.get(), &config));
    alignas(8) std::array<std::uint8_t, 104> table{};
    qorvContentBindingsTable(table.data(), bindings_.get());
    // The session keeps both tables for as long as it runs.
    entry_ = qorv_entry_abi::ApplicationEntryTableV1::encode(
        qorv_entry_abi::product_entry_functions<Application>(&constructor_));
    // Both streams are captured for the start alone. `context_->last_status` is read after the
    // captures end, and nothing between here and there may return early, or the next capture would
    // abort the test program.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    Started started;
    started.ok = qorvApplicationHostStart(context_.get(), descriptor_.data(), entry_->data(), table.data(),
                                          record ? record->data() : nullptr,
                                          record ? static_cast<std::uint32_t>(record->size()) : 0);
    started.out = testing::internal::GetCapturedStdout();
    started.err = testing::internal::GetCapturedStderr();
    started.status = context_->last_status;
    return started;
  }

  // May be called twice, by the test and then by the destructor. The flag makes the second call do
  // nothing, which also keeps `stop_out_` from being replaced by an empty text.
  void stop() {
    if (stopped_) return;
    stopped_ = true;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    qorvApplicationHostStop(context_.get());
    qorvApplicationHostReleaseRuntime(context_.get());
    // Standard output is placed before standard error, whatever order the lines were written in.
    stop_out_ = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
  }

  qorv_native::ApplicationHostContext& context() { return *context_; }
  void* handle() { return context_->application; }
  const std::string& stop_output() const { return stop_out_; }

 private:
  std::unique_ptr<qorv_native::ApplicationHostContext> context_;
  std::unique_ptr<qorv_native::ContentBindings> bindings_;
  qorv_entry_abi::RawApplicationDescriptorV1 descriptor_ =
      qorv_entry_abi::RawApplicationDescriptorV1::from(qorv_entry_abi::kHeadlessDescriptor);
  // Optional because the table depends on the application type, which is known only once `start`
  // is called.
  std::optional<qorv_entry_abi::ApplicationEntryTableV1> entry_;
  qorv_entry_abi::EntryConstructor constructor_;
  bool stopped_ = false;
  std::string stop_out_;
};

class HeadlessStartup : public ::testing::Test {
 protected:
  void SetUp() override {
    env.set_home(home.path());
    env.set("QORV_PLAYER_SETTINGS_PATH", home / "settings/player-settings.ini");
    // These variables switch on scenarios or change the size of a match. A value inherited from
    // the shell that runs the tests would alter every start below, so each test begins without
    // them and sets its own.
    for (const char* name :
         {"QORV_COMBAT_STRESS", "QORV_BOT_ONLY", "QORV_PLAYERS_PER_TEAM", "QORV_COMBAT_STRESS_SEED",
          "QORV_COMBAT_STRESS_TICKS", "QORV_NETWORK_RAMMING_SCENARIO", "QORV_NETWORK_BEAM_SCENARIO"}) {
      env.unset(name);
    }
    server_test::reset_runtime_script();
    defaults.arena = server_test::source_path(server_test::kDefaultArena);
    defaults.ship = server_test::source_path(server_test::kShippedManifest);
  }

  // A configured server's files: the configuration (edited by `edit`), its
  // maps under "maps/" and a package catalogue with its members beside it.
  Content community(const std::function<void(std::string&)>& edit = {}) {
    // The edit works on the text in memory, before it is written. Every call writes all the files
    // again, so a test that loops over rows undoes the previous row's damage by calling this once
    // more.
    std::string config = server_test::data_file("community-server.json");
    if (edit) edit(config);
    qorv_testing::write_text(home / "community-server.json", config);
    std::filesystem::create_directories(home.path() / "maps");
    for (const auto& file : server_test::kMapFiles) {
      qorv_testing::write_text(home / ("maps/" + file), server_test::data_file("maps/" + file));
    }
    qorv_testing::write_text(home / "map-catalogue.json", server_test::data_file("map-catalogue.json"));
    Content content = defaults;
    // A configured server gets its maps from the configuration, so the launch arena is left out.
    // The ship manifest stays the default one.
    content.arena.clear();
    content.config = home / "community-server.json";
    content.catalogue = home / "map-catalogue.json";
    content.map_root = home / "maps";
    return content;
  }

  qorv_testing::ScratchDirectory home;
  qorv_testing::ScopedEnvironment env;
  Content defaults;
};

// --- Start-up refusals ---

struct RefusalRow {
  std::string name;
  // No value means that the host is given a null record with length 0, which is different from a
  // record that is too short.
  std::optional<std::vector<std::uint8_t>> record;
  // Runs just before the start and may change the content paths, the row's environment or files in
  // the scratch directory.
  std::function<void(Content&, qorv_testing::ScopedEnvironment&, const qorv_testing::ScratchDirectory&)> setup;
  std::uint32_t code;
  std::vector<std::string> lines;  // standard error before the code line
};

// Asks the ship library for its own refusal of the same bytes, so the expected line follows the
// library's wording. The bytes must really be refused, because the error is read without a check.
std::string ship_refusal(const std::string& bytes) {
  const auto refused = vevo_daza_dove::prepare(bytes);
  return reason("initial ship admission failed: " + std::string(vevo_daza_dove::display(refused.error())));
}

TEST_F(HeadlessStartup, EachRefusalWritesItsLinesThenItsCode) {
  const auto none = [](Content&, qorv_testing::ScopedEnvironment&, const qorv_testing::ScratchDirectory&) {};
  LaunchFields inconsistent = server_test::listen_launch();
  inconsistent.texts[2].clear();  // --listen with an empty address
  const auto record = [](const LaunchFields& f) { return std::optional(server_test::launch_record(f)); };
  const auto offline = record(server_test::offline_launch());
  const std::string garbage_arena = "{\"schemaVersion\": 1}";
  // Called on the spot to get the arena library's message for the same text that the "bad arena"
  // row writes to disk.
  const auto arena_refusal = [&] {
    const auto refused = qorv_arena_data::arena::prepare(garbage_arena);
    return reason("local initial arena is invalid: " + std::string(refused.error().message));
  }();
  // The default arena doubles as a file that can be read but is no ship: its row points the ship
  // path at it, and the expected reason comes from the same text.
  const std::string arena_text = server_test::source_text(server_test::kDefaultArena);

  // The first four rows fail on the launch record alone: too long (10), absent (11), too short
  // (12), inconsistent (13). A directory put where a file should be makes the host's read fail
  // with status 3. A missing ship gives 42 without a reason line, while a missing arena gives 52
  // with one.
  const std::vector<RefusalRow> rows = {
      {"a record of 513 bytes", std::vector<std::uint8_t>(513, 0x51), none, 10, {}},
      {"no record", std::nullopt, none, 11, {}},
      {"a record of 20 bytes", std::vector<std::uint8_t>(offline->begin(), offline->begin() + 20), none, 12, {}},
      {"--listen with an empty address", record(inconsistent), none, 13, {}},
      {"a ship that cannot be read",
       offline,
       [](Content& c, auto&, const auto& home) {
         std::filesystem::create_directories(home / "ship-directory");
         c.ship = home / "ship-directory";
       },
       50,
       {reason("initial ship host read failed: HostRejected { status: 3 }")}},
      {"a ship that cannot be prepared",
       offline,
       [&](Content& c, auto&, const auto&) { c.ship = server_test::source_path(server_test::kDefaultArena); },
       51,
       {ship_refusal(arena_text)}},
      {"no ship", offline, [](Content& c, auto&, const auto&) { c.ship.clear(); }, 42, {}},
      {"a bad arena",
       offline,
       [&](Content& c, auto&, const auto& home) {
         qorv_testing::write_text(home / "bad.runtime-arena.json", garbage_arena);
         c.arena = home / "bad.runtime-arena.json";
       },
       51,
       {arena_refusal}},
      {"an arena that cannot be read",
       offline,
       [](Content& c, auto&, const auto& home) {
         std::filesystem::create_directories(home / "arena-directory");
         c.arena = home / "arena-directory";
       },
       51,
       {reason("local initial arena host read failed: HostRejected { status: 3 }")}},
      {"no arena",
       offline,
       [](Content& c, auto&, const auto&) { c.arena.clear(); },
       52,
       {reason("local initial arena content is missing")}},
      {"both network scenarios",
       record(server_test::listen_launch(1)),
       [](Content&, auto& env, const auto&) {
         env.set("QORV_NETWORK_RAMMING_SCENARIO", "ram-reconciliation-v1");
         env.set("QORV_NETWORK_BEAM_SCENARIO", "owner-contact-v1");
       },
       79,
       {}},
      {"ramming with two per team",
       record(server_test::listen_launch(2)),
       [](Content&, auto& env, const auto&) { env.set("QORV_NETWORK_RAMMING_SCENARIO", "ram-reconciliation-v1"); },
       79,
       {}},
      {"the soak while listening",
       record(server_test::listen_launch()),
       [](Content&, auto& env, const auto&) {
         env.set("QORV_COMBAT_STRESS", "power-grid-ai-v2");
         env.set("QORV_BOT_ONLY", "1");
         env.set("QORV_PLAYERS_PER_TEAM", "12");
       },
       86,
       {"[power-grid-ai] configuration failed: power-grid AI acceptance requires local rendered or offline headless "
        "authority"}},
  };
  for (const RefusalRow& row : rows) {
    SCOPED_TRACE(row.name);
    server_test::reset_runtime_script();
    // Declared before the session, so the row's variables are still in force when the session is
    // stopped and are gone before the next row starts.
    qorv_testing::ScopedEnvironment row_env;
    // A copy, so that a row that clears or redirects a path leaves the defaults alone for the rows
    // after it.
    Content content = defaults;
    row.setup(content, row_env, home);
    HostSession session;
    const Started started = session.start<RecordedServerApplication>(row.record, content);
    EXPECT_FALSE(started.ok);
    // The host reports the same status for every refusal. Which one it was can be told only from
    // the two code lines on standard error.
    EXPECT_EQ(started.status, 4u) << "an application error";
    std::vector<std::string> expected = row.lines;
    expected.push_back(code_line(row.code));
    expected.push_back("[product-error] code=" + std::to_string(row.code));
    EXPECT_EQ(lines_of(started.err), expected) << started.err;
  }
}

TEST_F(HeadlessStartup, TheSoaksTickCadenceIsCheckedBeforeAnythingIsRead) {
  const std::string cadence =
      "[power-grid-ai] configuration failed: power-grid AI acceptance ticks violate the bounded cadence";
  // 1900 and 7800 are refused with code 86; 1800 is accepted and goes on to the checks after the
  // loop's `continue`.
  for (const char* ticks : {"1900", "7800", "1800"}) {
    SCOPED_TRACE(ticks);
    server_test::reset_runtime_script();
    qorv_testing::ScopedEnvironment soak;
    soak.set("QORV_COMBAT_STRESS", "power-grid-ai-v2");
    soak.set("QORV_BOT_ONLY", "1");
    soak.set("QORV_PLAYERS_PER_TEAM", "12");
    soak.set("QORV_COMBAT_STRESS_TICKS", ticks);
    HostSession session;
    const Started started =
        session.start<RecordedServerApplication>(server_test::launch_record(server_test::offline_launch()), defaults);
    // Wrapped in a string_view so that the text is compared and not the two pointers.
    if (std::string_view(ticks) != "1800") {
      ASSERT_FALSE(started.ok);
      EXPECT_EQ(lines_of(started.err), (std::vector<std::string>{cadence, code_line(86), "[product-error] code=86"}));
      continue;
    }
    // Accepted, the soak fields full teams and installs its observer with the
    // requested ticks and the default seed.
    ASSERT_TRUE(started.ok) << started.err;
    const auto& script = server_test::runtime_script();
    ASSERT_TRUE(script.installed_scenario);
    // The ticks are the ones requested. The seed is the default because SetUp has unset
    // QORV_COMBAT_STRESS_SEED and this test sets no other.
    EXPECT_EQ(script.installed_scenario->ticks, 1800u);
    EXPECT_EQ(script.installed_scenario->seed, 24024u);
    EXPECT_EQ(script.calls[1], "start_player_control_world 12");
    // The pair holds the seed first and the ticks second, the other way round from the two checks
    // above.
    EXPECT_EQ(script.installed_acceptance, (std::optional<std::pair<std::uint64_t, std::uint32_t>>{{24024, 1800}}));
  }
}

TEST_F(HeadlessStartup, ARefusedSoakInstallationIsLoggedAndEndsTheStart) {
  server_test::reset_runtime_script();
  // Scripted after the reset, which would otherwise clear it. The tick variable stays unset here,
  // and the start still gets as far as the installation, where the runtime gives this refusal.
  server_test::runtime_script().acceptance_refusal =
      qorv_runtime::PowerGridAiAcceptanceError::of(qorv_runtime::PowerGridAiAcceptanceError::Kind::AlreadyInstalled);
  qorv_testing::ScopedEnvironment soak;
  soak.set("QORV_COMBAT_STRESS", "power-grid-ai-v2");
  soak.set("QORV_BOT_ONLY", "1");
  soak.set("QORV_PLAYERS_PER_TEAM", "12");
  HostSession session;
  const Started started =
      session.start<RecordedServerApplication>(server_test::launch_record(server_test::offline_launch()), defaults);
  ASSERT_FALSE(started.ok);
  EXPECT_EQ(lines_of(started.err),
            (std::vector<std::string>{"[power-grid-ai] installation failed: power-grid AI acceptance is already installed",
                                      code_line(87), "[product-error] code=87"}));
  // Counted while `session` is still alive and not yet stopped, so the one retired world belongs
  // to the failed start and not to the clean-up.
  EXPECT_EQ(server_test::runtime_script().physical_worlds_retired, 1) << "the prepared runtime is discarded";
}

// --- Validate-only ---

TEST_F(HeadlessStartup, AValidConfigurationIsReportedInTwoLinesAndOwnsNoRuntime) {
  // The files are the fixture's own, unedited, and are read through the host's content bindings.
  // The expected report further down is built from the same data in memory.
  const Content content = community();
  HostSession session;
  const Started started =
      session.start<ServerApplication>(server_test::launch_record(server_test::validate_only_launch()), content);
  ASSERT_TRUE(started.ok) << started.err;
  EXPECT_EQ(started.err, "");

  const auto config = server_test::fixture_config();
  auto resources = server_test::MemoryResources::with_fixture_maps();
  const auto maps = qorv_server::community_maps::admit_community_maps(resources, config.document.gameplay, nullptr);
  // Admission and report can both fail, so each is checked before it is dereferenced.
  ASSERT_TRUE(maps);
  const auto report = qorv_server::community_report::validation_report(config, *maps);
  ASSERT_TRUE(report);
  // The comparison is of the whole output, so an extra line on standard output fails the test just
  // as a missing one does.
  EXPECT_EQ(lines_of(started.out),
            (std::vector<std::string>{"[community-config] valid validationOnly=true schemaVersion=1 "
                                      "revisionId=fixture-rev-1 fingerprint=" +
                                          qorv_server::community_report::hex_digest(config.fingerprint),
                                      "[community-config-resolved] " + *report}));

  // 7 is neither of the two answers, so the 0 below must have been written by the export.
  std::uint32_t owns = 7;
  EXPECT_EQ(qorvHeadlessOwnsRuntimeV1(session.handle(), &owns), 0u);
  EXPECT_EQ(owns, 0u);
  // Validation succeeded and the application is alive, but it has no lane, so activation is 4 and
  // not an argument error.
  EXPECT_EQ(qorvHeadlessActivateTransportV1(session.handle()), 4u);
}

TEST_F(HeadlessStartup, AnInvalidConfigurationIsReportedBeforeItsCode) {
  // Returns an editor that keeps its own copies of both strings, since the parameters are gone
  // when it runs. The ASSERT leaves only the editor, so a pattern that is not found marks the test
  // as failed while the row carries on with the unedited text.
  const auto replace = [](std::string from, std::string to) {
    return [from, to](std::string& text) {
      const auto at = text.find(from);
      ASSERT_NE(at, std::string::npos) << from;
      text.replace(at, from.size(), to);
    };
  };
  struct Row {
    const char* name;
    std::function<void(std::string&)> edit;
    // Runs after `community` has written the files, for damage that an edit of the configuration
    // text cannot do.
    std::function<void(const qorv_testing::ScratchDirectory&)> after;
    std::string reason;
    std::uint32_t code;
  };
  // The reasons are written out in their sanitised form, with hyphens for spaces, and do not go
  // through `reason`. This pins the exact text that is printed.
  const std::vector<Row> rows = {
      {"udpPort 1023",
       replace("\"udpPort\": 47070", "\"udpPort\": 1023"),
       {},
       "Community-configuration-field-network.udpPort-is-invalid",
       22},
      {"another build",
       replace("qorv-alpha-0.1.7-p18", "qorv-alpha-0.1.7-p19"),
       {},
       "community-server-field-is-not-shipped:-network.buildId",
       23},
      {"a re-indented map",
       {},
       [](const qorv_testing::ScratchDirectory& home) {
         const std::string path = home / "maps/minimal.runtime-arena.json";
         // The old text is read completely before the file is written. A leading line feed leaves
         // the JSON's meaning as it was, so the refusal shows that the map is compared by its
         // bytes and not by its parsed content.
         qorv_testing::write_text(path, "\n" + qorv_testing::read_text(path));
       },
       "Community-arena-mismatch:-canonicalBytes",
       28},
      {"a configuration file that is gone",
       {},
       [](const qorv_testing::ScratchDirectory& home) { std::filesystem::remove(home / "community-server.json"); },
       "Community-configuration-host-read-failed",
       20},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Content content = community(row.edit);
    if (row.after) row.after(home);
    HostSession session;
    const Started started =
        session.start<ServerApplication>(server_test::launch_record(server_test::validate_only_launch()), content);
    ASSERT_FALSE(started.ok);
    // Nothing may be reported as valid before the refusal, so standard output has to be empty.
    EXPECT_EQ(started.out, "");
    EXPECT_EQ(lines_of(started.err),
              (std::vector<std::string>{"[community-config] invalid reason=" + row.reason, code_line(row.code),
                                        "[product-error] code=" + std::to_string(row.code)}));
  }
}

// --- Configured starts ---

TEST_F(HeadlessStartup, ConfiguredStartsReachTheirLanes) {
  const auto replace = [](std::string from, std::string to) {
    // If the pattern is missing, std::string::replace throws std::out_of_range, so an outdated
    // pattern fails the test and does not pass as an unedited configuration.
    return [from, to](std::string& text) { text.replace(text.find(from), from.size(), to); };
  };
  // Each acceptance launch is the plain configured one with flags added by OR, so whatever flags
  // it already has stay set.
  LaunchFields teammate_labels = server_test::configured_launch();
  teammate_labels.flags |= flags::kTeammateLabelAcceptance;
  LaunchFields quick_play = server_test::configured_launch();
  quick_play.flags |= flags::kQuickPlayRotationAcceptance;
  LaunchFields rotation_pilot = server_test::configured_launch();
  rotation_pilot.flags |= flags::kWeaponRotationAcceptance | flags::kWeaponEventLogs;
  struct Row {
    const char* name;
    LaunchFields launch;
    std::function<void(std::string&)> edit;
    std::vector<std::string> lines;  // everything before the code, standard output and error
    std::uint32_t code;
  };
  // The codes tell how far a start got: 60 is the trusted-LAN lane and 45 the official lane, both
  // stopping for want of the authoritative runtime. Teammate labels without an official lane end
  // in 77 with no reason line.
  const std::vector<Row> rows = {
      // The recording runtime is no QorvRuntime, which the lane steps itself.
      {"a sealed package",
       server_test::package_launch(),
       {},
       {reason("trusted-LAN server lane needs the authoritative runtime")},
       60},
      // The host admits its security with the key the fixture names (set
      // below); the official lane then needs the runtime the recording
      // application does not have.
      {"an invited-alpha package",
       server_test::package_launch(),
       [&](std::string& text) {
         replace("\"environment\": \"private-lan\"", "\"environment\": \"invited-alpha\"")(text);
         replace("\"lanDiscovery\": true", "\"lanDiscovery\": false")(text);
         replace("\"lanMapTransfer\": true", "\"lanMapTransfer\": false")(text);
       },
       {reason("official server lane needs the authoritative runtime")},
       45},
      {"teammate labels without an official lane", teammate_labels, {}, {}, 77},
      {"quick-play rotation",
       quick_play,
       {},
       {"[rotation-acceptance-v1] phase=enabled owner=application launch=explicit-unsealed readyPolicy=automatic "
        "lane=quick-play playingTicks=60 authority=official",
        reason("trusted-LAN server lane needs the authoritative runtime")},
       60},
      {"the weapon-rotation pilot",
       rotation_pilot,
       {},
       {reason("trusted-LAN server lane needs the authoritative runtime")},
       60},
  };
  qorv_testing::ScopedEnvironment environment;
  // Set for all rows, although only the invited-alpha row needs it. The file variant is unset so
  // that one named in the surrounding environment plays no part.
  environment.set("QORV_JOIN_TICKET_KEY", std::string(40, 'k'));
  environment.unset("QORV_JOIN_TICKET_KEY_FILE");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    server_test::reset_runtime_script();
    const Content content = community(row.edit);
    HostSession session;
    const Started started = session.start<RecordedServerApplication>(server_test::launch_record(row.launch), content);
    ASSERT_FALSE(started.ok);
    // The two streams were captured apart, so they are joined with standard output first. The
    // comparison fixes the order within each stream, not the order in which lines of different
    // streams were written.
    std::vector<std::string> printed = lines_of(started.out);
    for (auto& line : lines_of(started.err)) printed.push_back(line);
    std::vector<std::string> expected = row.lines;
    expected.push_back(code_line(row.code));
    expected.push_back("[product-error] code=" + std::to_string(row.code));
    EXPECT_EQ(printed, expected);
    // Every configured start prepared the initial map's match at the
    // configuration's players per team.
    const auto& calls = server_test::runtime_script().calls;
    // Guards the two indexed reads below. The calls were recorded although the start failed, which
    // shows that the match is prepared before the lane refuses the runtime.
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[0], "replace_arena minimal");
    EXPECT_EQ(calls[1], "start_player_control_world 12");
  }
}

// Every configured map is asked, in configuration order and at the
// configuration's 2 x 12 ships, whether it can host the match; the first
// that cannot refuses the start with the map admission's own error, before
// any match is prepared.
TEST_F(HeadlessStartup, AConfiguredMapThatCannotHostAMatchRefusesTheStart) {
  // The reset hands back the script itself, so the refusal is planted in the fresh script. The key
  // is the map's id and the value is the text that the error quotes.
  server_test::reset_runtime_script().unhostable["two-hangar"] = "power-grid topology requires two hangars, found 1";
  HostSession session;
  const Started started =
      session.start<RecordedServerApplication>(server_test::launch_record(server_test::configured_launch()),
                                               community());
  ASSERT_FALSE(started.ok);
  EXPECT_EQ(started.out, "");
  EXPECT_EQ(lines_of(started.err),
            (std::vector<std::string>{
                reason("Community arena is invalid: two-hangar cannot host a match: power-grid topology requires two "
                       "hangars, found 1"),
                code_line(27), "[product-error] code=27"}));
  const auto& script = server_test::runtime_script();
  // Each entry is a map id and a ship count, 24 being 2 x 12. The map that cannot host comes last,
  // so the two before it were asked and accepted.
  EXPECT_EQ(script.hosting_checks, (std::vector<std::string>{"harbor 24", "minimal 24", "two-hangar 24"}));
  // Other calls are allowed. Only an arena replacement or a match start would mean that a match
  // had been prepared.
  for (const std::string& call : script.calls) {
    EXPECT_FALSE(call.starts_with("replace_arena") || call.starts_with("start_")) << call << ": no match was prepared";
  }
}

TEST_F(HeadlessStartup, CatalogueRefusalsNameTheirReason) {
  struct Row {
    const char* name;
    std::function<void(Content&)> setup;
    std::string reason;
    std::uint32_t code;
  };
  const std::vector<Row> rows = {
      {"a catalogue lacking a configured map",
       [](Content& content) {
         // The catalogue without its last member.
         std::string catalogue = server_test::data_file("map-catalogue.json");
         // `last` is the comma in front of the last member and `end` lies just past that member's
         // closing brace: the 6 covers a line feed, four spaces and the brace. Erasing from the
         // comma keeps the rest valid JSON, so the refusal is about the missing map (33) and not
         // the syntax (32).
         const auto last = catalogue.rfind(",\n    {");
         const auto end = catalogue.find("\n    }", last) + 6;
         catalogue.erase(last, end - last);
         qorv_testing::write_text(content.catalogue, catalogue);
       },
       "Community configuration relation maps.length is invalid", 33},
      {"no catalogue", [](Content& content) { content.catalogue.clear(); },
       "Community package catalogue is unavailable", 31},
      {"a malformed catalogue", [](Content& content) { qorv_testing::write_text(content.catalogue, "{\"maps\": 3"); },
       "Community package catalogue is malformed", 32},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Not const, since a row may clear the catalogue path or rewrite the file it names. The next
    // row gets fresh content and files.
    Content content = community();
    row.setup(content);
    HostSession session;
    const Started started =
        session.start<RecordedServerApplication>(server_test::launch_record(server_test::package_launch()), content);
    ASSERT_FALSE(started.ok);
    EXPECT_EQ(started.out, "");
    EXPECT_EQ(lines_of(started.err), (std::vector<std::string>{reason(row.reason), code_line(row.code),
                                                               "[product-error] code=" + std::to_string(row.code)}));
  }
}

// --- The offline authority ---

// The real runtime on the native host's own Bullet world: the match, the
// frames through the host, and the stop that ends the world once.
TEST_F(HeadlessStartup, OfflineOnTheDefaultArenaRunsASixPerTeamMatchWithoutALane) {
  HostSession session;
  const Started started =
      session.start<ServerApplication>(server_test::launch_record(server_test::offline_launch()), defaults);
  ASSERT_TRUE(started.ok) << started.err;
  EXPECT_EQ(started.err, "");
  const auto out = lines_of(started.out);
  ASSERT_EQ(out.size(), 2u) << started.out;
  EXPECT_TRUE(out[0].starts_with("[arena] loaded rift-crucible: gameplaySha256=")) << out[0];
  EXPECT_EQ(out[1], "Bullet Physics world created.") << "the ships' bodies live in the host's world";
  EXPECT_NE(session.context().physics_world, nullptr);

  // The host hands out an untyped pointer, so this cast is right only because the session was
  // started with ServerApplication. The two names change together.
  auto& application = *std::launder(static_cast<ServerApplication*>(session.handle()));
  // The cast is to a reference, so a runtime of another type throws std::bad_cast and ends the
  // test here instead of giving a null pointer.
  const auto& runtime = dynamic_cast<const qorv_server::QorvMatchRuntime&>(*application.runtime).runtime();
  EXPECT_EQ(runtime.phase(), qorv_runtime::RuntimePhase::Running);
  ASSERT_NE(runtime.player_control(), nullptr);
  EXPECT_EQ(runtime.player_control()->players_per_team(), 6);
  ASSERT_TRUE(runtime.retained_match());
  EXPECT_EQ(runtime.retained_match()->ship_count, 12u);
  EXPECT_NE(runtime.bot_world(), nullptr);
  EXPECT_EQ(runtime.materialization_flag(), 0) << "the server owns its runtime";
  ASSERT_NE(runtime.physical_world(), nullptr);
  std::size_t ships = 0;
  // A slot may be empty, so the ships are counted separately. With six per team, slots 0 to 5 are
  // the first team and 6 to 11 have `team_b` set; no ship may be in slot 12 or above.
  for (std::size_t slot = 0; slot < runtime.physical_world()->ships.size(); ++slot) {
    const auto& ship = runtime.physical_world()->ships[slot];
    if (!ship) continue;
    ++ships;
    EXPECT_LT(slot, 12u);
    EXPECT_EQ(ship->team_b, slot >= 6) << slot;
  }
  EXPECT_EQ(ships, 12u);
  EXPECT_FALSE(application.admission) << "no lane advertises";

  std::uint32_t owns = 7;
  EXPECT_EQ(qorvHeadlessOwnsRuntimeV1(session.handle(), &owns), 0u);
  EXPECT_EQ(owns, 1u);
  EXPECT_EQ(qorvHeadlessActivateTransportV1(session.handle()), 4u);
  EXPECT_FALSE(application.transport_active);

  // Frames through the host: a delta of negative zero runs the lane without
  // a tick, 50 ms runs two.
  EXPECT_TRUE(qorvApplicationHostUpdate(&session.context(), 1.0, -0.0f));
  EXPECT_EQ(runtime.tick(), 0u);
  EXPECT_TRUE(qorvApplicationHostUpdate(&session.context(), 1.05, 0.05f));
  EXPECT_EQ(runtime.tick(), 2u);
  // Both frames count as updates, the one without a tick included, while the two simulation ticks
  // come from the 50 ms frame alone.
  EXPECT_EQ(application.telemetry.update_count, 2u);
  EXPECT_EQ(application.telemetry.simulation_tick_count, 2u);
  // A few seconds of match: the ships leave their hold and the world steps.
  for (int frame = 0; frame < 400; ++frame) {
    ASSERT_TRUE(qorvApplicationHostUpdate(&session.context(), 1.1 + frame / 60.0, 1.0f / 60.0f))
        << "frame " << frame << ": " << session.context().last_status;
  }
  // The tick count runs from the start of the session, so the two ticks from before the loop are
  // part of it.
  EXPECT_GE(runtime.tick(), 400u);

  // The host refuses a negative delta itself; the entry's own update shows
  // the application's codes, time first, before the runtime is reached.
  const std::uint64_t ticks = runtime.tick();
  using Entry = qorv_entry_abi::ProductEntry<ServerApplication>;
  testing::internal::CaptureStderr();
  // Here only the delta is wrong, which gives code 2. The next call has an infinite time as well
  // as the same bad delta and gives code 3, so the time is checked first.
  EXPECT_EQ(Entry::update(session.handle(), 9.0, -0.001f), qorv_entry_abi::status::kApplicationError);
  EXPECT_EQ(Entry::update(session.handle(), std::numeric_limits<double>::infinity(), -0.001f),
            qorv_entry_abi::status::kApplicationError);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[product-error] code=2\n[product-error] code=3\n");
  // The refused updates never stepped the match.
  EXPECT_EQ(runtime.tick(), ticks);

  // Stopped by hand so that the context and the output can be examined afterwards; the
  // destructor's own call then does nothing.
  session.stop();
  EXPECT_EQ(session.context().physics_world, nullptr);
  // An exact comparison, so a second destruction of the world, or any other line during the stop,
  // would fail here.
  EXPECT_EQ(session.stop_output(), "Bullet Physics world destroyed.\n") << "once";
}

}  // namespace

}  // namespace headless_startup_test
