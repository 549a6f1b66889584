// The client's start-up pipeline over a scripted host: the real model
// catalogue bootstrap, the real catalogue worker and arena library, and the
// default arena's runtime document.
#include <gtest/gtest.h>

#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "qorv_game_product/game_application.h"
#include "qorv_game_product/model_residency/game_model_residency.h"
#include "qorv_testing/files.h"
#include "support/catalogue_documents.h"
#include "support/null_neighbours.h"
#include "support/startup_host.h"
#include "veva_varu/sha256.h"

namespace startup_pipeline_test {
namespace {

namespace gp = qorv_game_product;
namespace mr = qorv_game_product::model_residency;
using qorv_game_product_testing::StartupHost;
using qorv_residency::ResourceError;

constexpr std::uint32_t kCatalogueKind = 13;
constexpr std::uint32_t kArenaKind = 12;
constexpr std::uint32_t kModelCatalogueKind = 17;
const std::string kCataloguePath = "/games/vortanis/MapCatalogue.json";
const std::string kArenaPath = "/games/vortanis/Maps/rift-crucible.runtime-arena.json";

std::string source_file(const std::string& relative) {
  return qorv_testing::read_text(std::string(QORV_SOURCE_DIR) + "/" + relative);
}

const std::string& default_arena() {
  static const std::string text = source_file("assets/maps/rift-crucible.runtime-arena.json");
  return text;
}

// The packaged catalogue of the default arena with the digests its
// admission gives (or another artifact digest).
std::string default_catalogue(bool true_artifact = true) {
  static const auto candidate = gp::arena_owner::prepare_candidate(default_arena(), std::nullopt);
  auto document = qorv_game_product_testing::default_first({"rift-crucible"});
  auto& entry = document.maps[0];
  const auto& prepared = (*candidate)->prepared;
  entry["artifactSha256"] = qorv_game_product_testing::json_string(
      true_artifact ? veva_varu::sha256::to_hex(prepared.artifact_sha256) : std::string(64, 'a'));
  entry["sourceGameplaySha256"] =
      qorv_game_product_testing::json_string(veva_varu::sha256::to_hex(prepared.source_gameplay_sha256));
  return document.text();
}

std::string launch_document(bool requested) {
  return "QRN1\n" + std::string(requested ? "1" : "0") + "\n" + kCataloguePath + "\n" +
         (requested ? kArenaPath : "");
}

// An arena presentation that counts its loading frames and reconciled
// audio, and can refuse either.
class LoadingPresentation final : public qorv_game_product_testing::NullArenaPresentation {
 public:
  int loading_frames = 0;
  bool loading_fails = false;
  int reconciles = 0;
  bool reconcile_fails = false;
  std::expected<void, std::uint32_t> publish_startup_loading() override {
    ++loading_frames;
    if (loading_fails) return std::unexpected(70u);
    return {};
  }
  bool reconcile_audio(std::span<const qorv_presentation::audio::AudioSource>) override {
    ++reconciles;
    return !reconcile_fails;
  }
};

// A relay whose loading music records its frames and can fail a stage.
class MusicRelay final : public qorv_game_product_testing::NullRelay {
 public:
  std::vector<float> music_frames;
  bool sources_fail = false;
  bool events_fail = false;
  int event_writes = 0;
  bool play_music(const gp::music::ResidencyReport&, double, float delta) override {
    music_frames.push_back(delta);
    return !sources_fail;
  }
  bool write_music_events(qorv_host_api::LogSink&) override {
    ++event_writes;
    return !events_fail;
  }
};

// An application at the end of initialize (phase 1), over the start-up host.
struct Startup {
  StartupHost host;
  std::unique_ptr<gp::GameApplication> app;
  LoadingPresentation* presentation = nullptr;
  MusicRelay* relay = nullptr;

  Startup() {
    gp::GameNeighbours n = qorv_game_product_testing::null_neighbours();
    auto view = std::make_unique<LoadingPresentation>();
    presentation = view.get();
    n.arena_presentation = std::move(view);
    auto music = std::make_unique<MusicRelay>();
    relay = music.get();
    n.relay = std::move(music);
    app = std::make_unique<gp::GameApplication>(std::move(n), false);
    app->startup_phase = 1;
  }

  // The model residency as initialize opens it, its bootstrap worker reading
  // the shipped runtime model catalogue (held back on `gate` when given).
  void open_residency(std::shared_ptr<std::latch> gate = nullptr) {
    host.grant(kModelCatalogueKind, source_file("assets/catalogues/qorv-runtime-models-v1.json"));
    host.grants[{kModelCatalogueKind, ""}]->gate = std::move(gate);
    auto opened = mr::GameModelResidency::open(host, {});
    ASSERT_TRUE(opened);
    app->parts.arena_presentation->model_residency = std::move(*opened);
  }
  // A model residency whose bootstrap has already been adopted.
  void bootstrapped_residency(bool with_budget = true) {
    app->parts.arena_presentation->model_residency =
        qorv_game_product_testing::adopted_residency(with_budget ? host.source_memory->handle() : nullptr);
  }
  // The packaged catalogue and the default arena, as a packaged launch
  // serves them.
  void serve_default_arena(const std::string& catalogue) {
    host.grant(kCatalogueKind, catalogue);
    host.grant(kArenaKind, default_arena(), kArenaPath);
    host.grant(kArenaKind, default_arena());
  }

  std::expected<gp::ArenaLoading, std::uint32_t> advance(float delta = 0.016f) {
    return app->advance_arena_loading(host, delta);
  }
  // Advances while the phase stays `phase` and the frame is still starting.
  std::expected<gp::ArenaLoading, std::uint32_t> advance_past(std::uint8_t phase) {
    for (int frame = 0; frame < 1'000'000; ++frame) {
      auto r = advance();
      if (!r || !r->still_starting || app->startup_phase != phase) return r;
      std::this_thread::yield();
    }
    return std::unexpected(0u);
  }
  mr::GameModelResidency& residency() { return *app->parts.arena_presentation->model_residency->live(); }
};

TEST(StartupPipeline, RunsFromTheModelCatalogueToTheAdoptedDefaultArena) {
  Startup s;
  s.open_residency();
  s.host.launch = launch_document(true);
  s.serve_default_arena(default_catalogue());
  s.app->client_core_initialized = true;

  // Phase 1: the bootstrap worker, then one host exchange per frame; the
  // frame that adopts the catalogue reads the launch document and starts
  // the catalogue worker.
  std::vector<std::uint8_t> phases;
  std::size_t starting_frames = 0;
  for (int frame = 0; frame < 1'000'000 && s.app->startup_phase != 0; ++frame) {
    const auto r = s.app->update(s.host, 0.0, 0.016f);
    ASSERT_TRUE(r) << r.error();
    if (phases.empty() || phases.back() != s.app->startup_phase) phases.push_back(s.app->startup_phase);
    ++starting_frames;
    std::this_thread::yield();
  }
  EXPECT_EQ(phases, (std::vector<std::uint8_t>{1, 2, 3, 0}));
  EXPECT_FALSE(s.residency().bootstrapping());
  EXPECT_EQ(s.residency().models().size(), 88u);
  EXPECT_EQ(std::vector<std::string>(s.host.residency_calls.begin(), s.host.residency_calls.begin() + 5),
            (std::vector<std::string>{"open", "extend", "take", "retire", "take"}));

  // Every frame but the last showed the loading screen; every frame kept the
  // music playing, the last one as the first frame after start-up.
  EXPECT_EQ(s.presentation->loading_frames, static_cast<int>(starting_frames) - 1);
  EXPECT_EQ(s.relay->music_frames.size(), starting_frames);

  // The catalogue was adopted: one grant per entry, the frontend's map
  // selector and the requested launch.
  EXPECT_EQ(s.host.lines_of("arena-catalogue"),
            std::vector<std::string>{"[arena-catalogue-v3] authorized 1 packaged arena read grants manifest=" +
                                     kCataloguePath});
  ASSERT_EQ(s.app->arena.catalogue.size(), 1u);
  EXPECT_EQ(s.app->arena.catalogue[0].path, kArenaPath);
  EXPECT_EQ(s.app->arena.launch, (gp::arena_launch::GameArenaLaunch{kCataloguePath, kArenaPath, 1}));
  ASSERT_EQ(s.app->parts.frontend->state.arenas.size(), 1u);
  EXPECT_EQ(s.app->parts.frontend->state.arenas[0],
            (gp::FrontendArenaEntry{"rift-crucible", s.app->arena.catalogue[0].artifact_sha256}));
  ASSERT_TRUE(s.app->arena.library);
  EXPECT_EQ(s.app->arena.library->granted().size(), 1u);
  EXPECT_FALSE(s.app->arena.pending_launch);

  // The initial arena came from the host's package (kind 12 without a
  // locator), was prepared on the library's worker, handed over and
  // activated: it is the current arena and the presentation shows it.
  const auto arena_lines = s.host.lines_of("arena");
  ASSERT_EQ(arena_lines.size(), 3u);
  EXPECT_EQ(arena_lines[0], "[arena-startup] state=preparing owner=worker");
  EXPECT_EQ(arena_lines[1].rfind("[arena] loaded rift-crucible: 14 modules, 14 collision boxes; ", 0), 0u)
      << arena_lines[1];
  EXPECT_EQ(arena_lines[2], "[arena-startup] state=adopted owner=application");
  ASSERT_TRUE(s.app->arena.owner.current);
  EXPECT_FALSE(s.app->arena.owner.pending);
  EXPECT_EQ(s.app->arena.owner.current->prepared.arena_id, "rift-crucible");
  EXPECT_EQ(s.app->parts.arena_presentation->activated, s.app->arena.owner.current.get());
  EXPECT_FALSE(s.app->arena.library->preparing(gp::arena_library::SceneKind::Initial));
  EXPECT_NE(std::ranges::find(s.host.asked, std::pair<std::uint32_t, std::string>{kArenaKind, ""}),
            s.host.asked.end());

  // Start-up is over: later frames run the whole update.
  const auto after = s.advance();
  ASSERT_TRUE(after);
  EXPECT_FALSE(after->still_starting);
}

TEST(StartupPipeline, EscapeQuitsOnlyWhenTheWindowHasFocus) {
  // In each phase a worker is held on a gate until the player quits.
  for (const std::uint8_t phase : {1, 2, 3}) {
    SCOPED_TRACE(static_cast<int>(phase));
    Startup s;
    auto gate = std::make_shared<std::latch>(1);
    if (phase == 1) {
      s.open_residency(gate);
    } else {
      s.bootstrapped_residency();
      s.host.launch = launch_document(false);
      s.serve_default_arena(default_catalogue());
      s.host.grants[{phase == 2 ? kCatalogueKind : kArenaKind, ""}]->gate = gate;
      ASSERT_TRUE(s.advance_past(1));
      if (phase == 3) {
        ASSERT_TRUE(s.advance_past(2));
      }
    }
    ASSERT_EQ(s.app->startup_phase, phase);

    s.host.hold_escape(false);
    ASSERT_TRUE(s.advance()->still_starting);
    EXPECT_EQ(s.host.exit_requests, 0);
    EXPECT_EQ(s.app->startup_phase, phase);

    s.host.hold_escape(true);
    ASSERT_TRUE(s.advance()->still_starting);
    EXPECT_EQ(s.host.exit_requests, 1);
    EXPECT_EQ(s.app->startup_phase, 4);

    // The held worker saw its cancel flag and finished without the gate.
    if (phase == 1) {
      const auto& working = std::get<mr::phase::Working>(*s.residency().phase());
      while (!working.worker.finished()) std::this_thread::yield();
    } else if (phase == 2) {
      while (!s.app->arena.pending_launch->finished()) std::this_thread::yield();
      EXPECT_EQ(s.app->arena.pending_launch->join().error().kind,
                gp::arena_launch::GameArenaLaunchError::Kind::Invalid);
    } else {
      gp::arena_library::GameArenaLibrary& library = *s.app->arena.library;
      std::expected<std::optional<gp::arena_library::PreparedScene>, gp::arena_library::GameArenaLibraryError> polled;
      do {
        polled = library.poll_scene(gp::arena_library::SceneKind::Initial);
      } while (polled && !*polled);
      EXPECT_EQ(polled.error().kind, gp::arena_library::GameArenaLibraryErrorKind::Cancelled);
    }

    // Phase 4 is final: nothing is read, asked or shown any more.
    const int reads = s.host.input_reads;
    const int frames = s.presentation->loading_frames;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(s.advance()->still_starting);
    EXPECT_EQ(s.host.input_reads, reads);
    EXPECT_EQ(s.host.exit_requests, 1);
    EXPECT_EQ(s.presentation->loading_frames, frames);
    EXPECT_EQ(s.app->startup_phase, 4);
    gate->count_down();
  }
}

TEST(StartupPipeline, QuitFailuresAndAHostWithoutInput) {
  Startup exitless;
  exitless.open_residency();
  exitless.host.hold_escape(true);
  exitless.host.exit_service = false;
  EXPECT_EQ(exitless.advance().error(), 74u);

  Startup unreadable;
  unreadable.open_residency();
  unreadable.host.input_fails = true;
  EXPECT_EQ(unreadable.advance().error(), 74u);

  // No input service: the check is skipped and loading goes on.
  Startup inputless;
  inputless.open_residency();
  EXPECT_TRUE(inputless.advance()->still_starting);
  EXPECT_EQ(inputless.host.exit_requests, 0);
}

TEST(StartupPipeline, TheBootstrapWaitsForTheHostAndRetriesABusyQueue) {
  // A host that never completes the extension keeps phase 1 on the loading
  // screen.
  Startup waiting;
  waiting.open_residency();
  waiting.host.hold_completions = true;
  while (waiting.residency().phase()->index() != 2) {  // Extending
    ASSERT_TRUE(waiting.advance()->still_starting);
    std::this_thread::yield();
  }
  for (int frame = 0; frame < 10; ++frame) ASSERT_TRUE(waiting.advance()->still_starting);
  EXPECT_EQ(waiting.app->startup_phase, 1);
  EXPECT_EQ(waiting.residency().phase()->index(), 2u);
  EXPECT_EQ(waiting.presentation->loading_frames, static_cast<int>(waiting.host.input_reads));

  // A busy host (0) leaves the prepared catalogue for the next frame.
  Startup busy;
  busy.open_residency();
  busy.host.queue_answers = {std::unexpected(ResourceError::Busy)};
  while (busy.residency().phase()->index() == 0) {
    ASSERT_TRUE(busy.advance()->still_starting);
    std::this_thread::yield();
  }
  ASSERT_EQ(busy.residency().phase()->index(), 1u);  // Prepared
  ASSERT_TRUE(busy.advance());
  EXPECT_EQ(busy.residency().phase()->index(), 1u);
  ASSERT_TRUE(busy.advance());
  EXPECT_EQ(busy.residency().phase()->index(), 2u);
  EXPECT_EQ(busy.host.residency_calls, (std::vector<std::string>{"open", "extend", "extend"}));

  // A refused extension, or no model residency at all, is 90.
  Startup refused;
  refused.open_residency();
  refused.host.queue_answers = {std::unexpected(ResourceError::Budget)};
  std::expected<gp::ArenaLoading, std::uint32_t> r;
  do {
    r = refused.advance();
    std::this_thread::yield();
  } while (r && r->still_starting);
  EXPECT_EQ(r.error(), 90u);
  Startup bare;
  EXPECT_EQ(bare.advance().error(), 90u);
}

TEST(StartupPipeline, LaunchDocumentOutcomes) {
  const struct {
    const char* name;
    std::optional<std::string> launch;
    std::uint32_t code;  // 0: the catalogue worker starts
  } cases[] = {
      {"worker", launch_document(false), 0},
      {"trailing line feed after the path", "QRN1\n0\n" + kCataloguePath + "\n", 0},
      {"requested without an arena", "QRN1\n1\n" + kCataloguePath, 72},
      {"fifth line", "QRN1\n1\n" + kCataloguePath + "\n" + kArenaPath + "\n", 72},
      {"flag 2", "QRN1\n2\n" + kCataloguePath, 72},
      {"flag with a letter", "QRN1\n0x\n" + kCataloguePath, 72},
      {"blank after the tag", "QRN1 \n0\n" + kCataloguePath, 72},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Startup s;
    s.bootstrapped_residency();
    s.host.launch = c.launch;
    s.host.grant(kCatalogueKind, default_catalogue());
    const auto r = s.advance();
    if (c.code != 0) {
      EXPECT_EQ(r.error(), c.code);
      EXPECT_FALSE(s.app->arena.pending_launch);
      continue;
    }
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->still_starting);
    EXPECT_EQ(s.app->startup_phase, 2);
    EXPECT_TRUE(s.app->arena.pending_launch);
    EXPECT_EQ(s.presentation->loading_frames, 1);
  }

  // The document cannot be read (70); the catalogue grant is refused (71).
  Startup unreadable;
  unreadable.bootstrapped_residency();
  unreadable.host.launch_fails = true;
  EXPECT_EQ(unreadable.advance().error(), 70u);
  Startup refused;
  refused.bootstrapped_residency();
  refused.host.launch = launch_document(false);
  refused.host.grant_errors[kCatalogueKind] = qorv_host_api::HostResourceError{};
  EXPECT_EQ(refused.advance().error(), 71u);
}

TEST(StartupPipeline, CatalogueWorkerOutcomes) {
  const struct {
    const char* name;
    std::optional<std::string> catalogue;
    std::string launch;
    std::uint32_t code;  // 0: adopted, the initial arena started
  } cases[] = {
      {"adopted", default_catalogue(), launch_document(true), 0},
      {"undecodable catalogue", "{}", launch_document(false), 73},
      {"requested arena not listed", default_catalogue(),
       "QRN1\n1\n" + kCataloguePath + "\n/games/vortanis/Maps/elsewhere.runtime-arena.json", 72},
      {"no catalogue", std::nullopt, launch_document(false), 72},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Startup s;
    s.bootstrapped_residency();
    s.host.launch = c.launch;
    s.host.grant(kCatalogueKind, c.catalogue);
    s.host.grant(kArenaKind, default_arena(), kArenaPath);
    s.host.grant(kArenaKind, default_arena());
    ASSERT_TRUE(s.advance());
    const auto r = s.advance_past(2);
    EXPECT_FALSE(s.app->arena.pending_launch);
    if (c.code != 0) {
      EXPECT_EQ(r.error(), c.code);
      continue;
    }
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->still_starting);
    EXPECT_EQ(s.app->startup_phase, 3);
    EXPECT_EQ(s.app->arena.catalogue.size(), 1u);
    EXPECT_TRUE(s.app->arena.library->preparing(gp::arena_library::SceneKind::Initial));
  }

  // A catalogue read that fails at the host (71).
  Startup failing;
  failing.bootstrapped_residency();
  failing.host.launch = launch_document(false);
  failing.host.grant(kCatalogueKind, std::string(300'000, ' '));
  ASSERT_TRUE(failing.advance());
  EXPECT_EQ(failing.advance_past(2).error(), 71u);
}

TEST(StartupPipeline, AFailedInitialArenaWritesOneLine) {
  struct Row {
    const char* name;
    bool true_artifact;
    std::optional<std::string> package;  // none: the default arena
    const char* error;
  };
  const Row rows[] = {
      {"the catalogue promises another artifact than the package holds", false, std::nullopt, "IdentityMismatch"},
      {"the package is no JSON document", true, "{not json", "Arena(Admission(InvalidJson))"},
  };
  for (const Row& row : rows) {
    for (const bool log_refused : {false, true}) {
      SCOPED_TRACE(std::string(row.name) + (log_refused ? ", its log refused" : ""));
      Startup s;
      s.open_residency();
      s.host.launch = launch_document(true);
      s.serve_default_arena(default_catalogue(row.true_artifact));
      if (row.package) {
        s.host.grant(kArenaKind, row.package, kArenaPath);
        s.host.grant(kArenaKind, row.package);
      }
      ASSERT_TRUE(s.advance_past(1));
      ASSERT_TRUE(s.advance_past(2));
      if (log_refused) s.host.rejected_log_category = "arena";
      EXPECT_EQ(s.advance_past(3).error(), 74u);
      std::vector<std::string> expected = {"[arena-startup] state=preparing owner=worker"};
      if (!log_refused) expected.emplace_back(std::string("[arena-startup] state=failed error=") + row.error);
      EXPECT_EQ(s.host.lines_of("arena"), expected);
      EXPECT_EQ(s.host.logs.back().level, log_refused ? 1u : 3u);
    }
  }
}

TEST(StartupPipeline, WithoutALaunchDocumentStartUpEndsInTheSameFrame) {
  Startup s;
  s.bootstrapped_residency();
  const auto r = s.advance();
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->still_starting);
  EXPECT_EQ(s.app->startup_phase, 0);
  ASSERT_TRUE(s.app->arena.library);
  EXPECT_TRUE(s.app->arena.library->granted().empty());
  EXPECT_FALSE(s.app->arena.launch);
  EXPECT_TRUE(s.host.lines_of("arena").empty());

  // With the host's initial package the same frame starts its preparation.
  Startup packaged;
  packaged.bootstrapped_residency();
  packaged.host.grant(kArenaKind, default_arena());
  ASSERT_TRUE(packaged.advance()->still_starting);
  EXPECT_EQ(packaged.app->startup_phase, 3);
  EXPECT_TRUE(packaged.app->arena.library->preparing(gp::arena_library::SceneKind::Initial));
}

TEST(StartupPipeline, LoadingMusicPlaysOnlyForAnInitializedCore) {
  const struct {
    const char* name;
    bool initialized;
    void (*arrange)(Startup&);
    std::uint32_t code;  // 0: success
    std::size_t music_frames;
  } cases[] = {
      {"isolated launch", false, [](Startup&) {}, 0, 0},
      {"initialized core", true, [](Startup&) {}, 0, 1},
      {"sources refused", true, [](Startup& s) { s.relay->sources_fail = true; }, 61, 1},
      {"audio not reconciled", true, [](Startup& s) { s.presentation->reconcile_fails = true; }, 90, 1},
      {"music line refused", true, [](Startup& s) { s.relay->events_fail = true; }, 66, 1},
      {"loading frame refused", true, [](Startup& s) { s.presentation->loading_fails = true; }, 74, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Startup s;
    s.open_residency(std::make_shared<std::latch>(1));
    s.app->client_core_initialized = c.initialized;
    c.arrange(s);
    const auto r = s.advance(0.25f);
    if (c.code == 0) {
      EXPECT_TRUE(r->still_starting);
    } else {
      EXPECT_EQ(r.error(), c.code);
    }
    EXPECT_EQ(s.relay->music_frames, std::vector<float>(c.music_frames, 0.25f));
  }

  // Neither a finished start-up nor a quit keeps the loading music going.
  Startup finished;
  finished.app->client_core_initialized = true;
  finished.app->startup_phase = 0;
  ASSERT_FALSE(finished.advance()->still_starting);
  finished.app->startup_phase = 4;
  ASSERT_TRUE(finished.advance()->still_starting);
  EXPECT_TRUE(finished.relay->music_frames.empty());
}

// The residency completions the host reports between frames are taken in
// every phase but quit (and the bootstrap, which takes its own).
TEST(StartupPipeline, ResidencyCompletionsAreTakenOutsideQuit) {
  for (const std::uint8_t phase : {4, 0}) {
    SCOPED_TRACE(static_cast<int>(phase));
    Startup s;
    s.bootstrapped_residency();
    s.app->startup_phase = phase;
    s.app->arena.library = std::make_unique<gp::arena_library::GameArenaLibrary>(
        std::vector<gp::arena_library::GrantedArena>{}, std::nullopt);
    const auto retired = std::make_shared<const qorv_residency::ResourceManifest>(*s.residency().current_manifest());
    s.residency().retirement_in_flight = retired;
    ASSERT_TRUE(s.host.queue_residency_retirement(*retired));
    s.host.residency_calls.clear();

    ASSERT_EQ(s.advance()->still_starting, phase == 4);
    if (phase == 4) {
      EXPECT_TRUE(s.host.residency_calls.empty());
      EXPECT_EQ(s.residency().retirement_in_flight, retired);
    } else {
      EXPECT_EQ(s.host.residency_calls, std::vector<std::string>{"take"});
      EXPECT_EQ(s.residency().retirement_in_flight, nullptr);
      EXPECT_EQ(s.residency().current_manifest(), retired);
    }
  }
}

TEST(StartupPipeline, TheLibraryNeedsTheSessionsSourceBudget) {
  Startup s;
  s.bootstrapped_residency(false);
  s.app->startup_phase = 0;
  s.app->arena.library = std::make_unique<gp::arena_library::GameArenaLibrary>(
      std::vector<gp::arena_library::GrantedArena>{}, std::nullopt);
  EXPECT_EQ(s.advance().error(), 90u);
  // Without a library there is nothing to hand it.
  s.app->arena.library.reset();
  EXPECT_FALSE(s.advance()->still_starting);
}

}  // namespace

}  // namespace startup_pipeline_test
