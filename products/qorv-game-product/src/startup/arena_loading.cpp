// The start-up pipeline: the residency work the host completes between
// frames, then one step per frame of the model catalogue bootstrap, the
// arena launch document and catalogue worker, the adoption of the packaged
// arena library and the initial arena, with the player's quit while loading.
#include "qorv_game_product/game_application.h"
#include "../application_steps.h"
#include "qorv_game_product/model_residency/game_model_residency.h"

namespace qorv_game_product {
namespace {

// Failure codes of the start-up.
constexpr std::uint32_t kStartup = 74;
constexpr std::uint32_t kCatalogueGrants = 75;

// GLFW's key code of Escape.
constexpr std::uint32_t kEscapeKey = 256;


model_residency::GameModelResidency* live_residency(GameApplication& app) {
  GameModelResidency* view = app.parts.arena_presentation->model_residency.get();
  return view == nullptr ? nullptr : view->live();
}

constexpr ArenaLoading kStarting{true};

// What a refused arena launch names: the launch document's error and which
// catalogue (and requested arena) it was about.
std::unexpected<std::uint32_t> refuse_launch(GameApplication& app, const arena_launch::GameArenaLaunchError& error,
                                             const arena_launch::GameArenaLaunch* launch) {
  using Kind = arena_launch::GameArenaLaunchError::Kind;
  std::string why = arena_launch::message(error);
  if (launch != nullptr) {
    why += " (catalogue " + launch->catalogue_path;
    if (launch->requested_path) why += ", requested arena " + *launch->requested_path;
    why += ")";
  }
  const bool catalogue = error.kind == Kind::Catalogue || error.kind == Kind::Host;
  return refuse_startup(app, arena_launch::startup_code(error), catalogue ? "arena-catalogue" : "arena-launch",
                        std::move(why));
}

// The loading screen of a frame that is still starting.
std::expected<ArenaLoading, std::uint32_t> still_loading(GameApplication& app) {
  if (!app.parts.arena_presentation->publish_startup_loading()) return fail(kStartup);
  return kStarting;
}

// Gives the library the manifest the workers bind sector models into and
// the session's source-memory budget (none without a model residency).
std::expected<void, std::uint32_t> refresh_preparation_context(GameApplication& app) {
  if (!app.arena.library) return {};
  model_residency::GameModelResidency* residency = live_residency(app);
  if (residency == nullptr) {
    app.arena.library->set_preparation_context(std::nullopt);
    return {};
  }
  auto budget = residency->session().source_memory_budget();
  if (!budget || !*budget) return fail(code::kResidency);
  app.arena.library->set_preparation_context(
      arena_library::PreparationContext{residency->current_manifest(), std::move(*budget)});
  return {};
}

// What the host finished for the model residency since the last frame: the
// catalogue retirement, the sector admission and its lines, the rebase, and
// the library's copy of the manifest.
std::expected<void, std::uint32_t> settle_residency(GameApplication& app, qorv_host_api::ProductHost& host) {
  model_residency::GameModelResidency* residency = live_residency(app);
  if (residency == nullptr) {
    if (app.arena.library) {
      (void)app.arena.library->poll_rebase(std::nullopt);
      app.arena.library->set_preparation_context(std::nullopt);
    }
    return {};
  }
  // Retirements and admissions are only ever queued for an arena, and so
  // after the library exists.
  if (!app.arena.library) return {};
  if (auto r = residency->admission_step(host, *app.arena.library); !r) return r;
  return refresh_preparation_context(app);
}

// Escape held in the focused window: every start-up worker is asked to stop
// and the host to end its loop. True when the player quit.
std::expected<bool, std::uint32_t> quit_requested(GameApplication& app, qorv_host_api::ProductHost& host) {
  const auto input = host.read_input();
  if (!input) return fail(kStartup);
  if (!*input || !(*input)->focused || !(*input)->key_held(kEscapeKey)) return false;
  if (model_residency::GameModelResidency* residency = live_residency(app)) residency->cancel_bootstrap();
  if (app.arena.pending_launch) app.arena.pending_launch->cancel();
  if (app.arena.library) app.arena.library->cancel_preparation(arena_library::SceneKind::Initial);
  if (!host.request_exit()) return fail(kStartup);
  app.startup_phase = 4;
  return true;
}

// Adoption and the initial arena once the catalogue is known; still
// starting while the initial arena is being prepared.
std::expected<ArenaLoading, std::uint32_t> adopt_and_start(GameApplication& app, qorv_host_api::ProductHost& host,
                                                           std::optional<arena_launch::LoadedArenaLaunch> loaded) {
  if (auto r = app.adopt_packaged_arena_library(host, std::move(loaded)); !r) return fail(r.error());
  app.startup_phase = 0;
  if (auto r = app.finish_catalogue_startup(host); !r) return fail(r.error());
  return ArenaLoading{app.startup_phase != 0};
}

// The launch document, read once the bootstrap is done: without one the
// packaged library is adopted at once, with one the catalogue worker starts.
std::expected<ArenaLoading, std::uint32_t> read_launch_document(GameApplication& app,
                                                                qorv_host_api::ProductHost& host) {
  app.startup_phase = 0;
  auto launch = arena_launch::read_launch(host);
  if (!launch) return refuse_launch(app, launch.error(), nullptr);
  if (!*launch) return adopt_and_start(app, host, std::nullopt);
  const arena_launch::GameArenaLaunch named = **launch;
  auto pending = arena_launch::preparation::Pending::start(host, std::move(**launch));
  if (!pending) return refuse_launch(app, pending.error(), &named);
  app.arena.pending_launch.emplace(std::move(*pending));
  app.startup_phase = 2;
  return still_loading(app);
}

std::expected<ArenaLoading, std::uint32_t> bootstrap_step(GameApplication& app, qorv_host_api::ProductHost& host) {
  model_residency::GameModelResidency* residency = live_residency(app);
  if (residency == nullptr) return fail(code::kResidency);
  const auto outcome = residency->step_bootstrap(host);
  if (!outcome) return fail(outcome.error());
  if (*outcome == model_residency::PhaseOutcome::Waiting) return still_loading(app);
  return read_launch_document(app, host);
}

std::expected<ArenaLoading, std::uint32_t> catalogue_step(GameApplication& app, qorv_host_api::ProductHost& host) {
  if (!app.arena.pending_launch) return fail(kStartup);
  if (!app.arena.pending_launch->finished()) return still_loading(app);
  const arena_launch::GameArenaLaunch named = app.arena.pending_launch->launch();
  auto loaded = app.arena.pending_launch->join();
  app.arena.pending_launch.reset();
  if (!loaded) return refuse_launch(app, loaded.error(), &named);
  return adopt_and_start(app, host, std::move(*loaded));
}

std::expected<ArenaLoading, std::uint32_t> initial_arena_step(GameApplication& app,
                                                              qorv_host_api::ProductHost& host) {
  if (!app.arena.library) return fail(kStartup);
  auto polled = app.arena.library->poll_scene(arena_library::SceneKind::Initial);
  if (!polled) {
    const std::string error = arena_library::debug_string(polled.error());
    (void)write_line(host, qorv_host_api::kLogError, "arena", "[arena-startup] state=failed error=" + error);
    return refuse_startup(app, kStartup, "initial-arena", "the initial arena could not be prepared: " + error);
  }
  if (!*polled) return still_loading(app);
  app.startup_phase = 0;
  if (auto r = app.finish_initial_arena(host, std::move((*polled)->candidate)); !r) return fail(r.error());
  if (!write_line(host, qorv_host_api::kLogInfo, "arena", "[arena-startup] state=adopted owner=application")) {
    return fail(kStartup);
  }
  return ArenaLoading{false};
}

}  // namespace

std::expected<ArenaLoading, std::uint32_t> GameApplication::advance_arena_loading(qorv_host_api::ProductHost& host,
                                                                                 float delta) {
  if (startup_phase != 1 && startup_phase != 4) {
    if (auto r = settle_residency(*this, host); !r) return fail(r.error());
  }
  if (startup_phase == 0) return ArenaLoading{false};
  if (startup_phase == 4) return kStarting;

  const auto quit = quit_requested(*this, host);
  if (!quit) return fail(quit.error());
  if (*quit) return kStarting;

  std::expected<ArenaLoading, std::uint32_t> step = fail(kStartup);
  switch (startup_phase) {
    case 1: step = bootstrap_step(*this, host); break;
    case 2: step = catalogue_step(*this, host); break;
    case 3: step = initial_arena_step(*this, host); break;
    default: break;  // no such phase
  }
  if (step && step->still_starting && client_core_initialized) {
    // The game music keeps playing over the loading screen.
    if (auto r = play_music(host, delta); !r) return fail(r.error());
  }
  return step;
}

std::expected<void, std::uint32_t> GameApplication::adopt_packaged_arena_library(
    qorv_host_api::ProductHost& host, std::optional<arena_launch::LoadedArenaLaunch> loaded) {
  if (loaded) {
    std::vector<arena_catalogue::GameArenaCatalogueEntry>& entries = loaded->catalogue.entries;
    // Every entry's package is granted before anything changes: one refusal
    // leaves the previous library in place.
    std::vector<arena_library::GrantedArena> granted;
    granted.reserve(entries.size());
    for (const auto& entry : entries) {
      const auto refused = [&](const std::string& why) {
        return refuse_startup(*this, kCatalogueGrants, "arena-catalogue",
                              "the packaged arena " + entry.path + " " + why + " (catalogue " +
                                  loaded->catalogue_path + ")");
      };
      const auto locator = qorv_host_api::HostResourceLocator::try_new(entry.path);
      if (!locator) return refused("is no valid resource locator");
      auto grant = host.grant_resource(qorv_host_api::HostResourceRequest{locator, arena_library::kArenaResourceKind});
      if (!grant) return refused("could not be granted: " + qorv_host_api::debug_string(grant.error()));
      if (!*grant || !**grant) return refused("could not be granted: the host has no such arena");
      granted.push_back(arena_library::GrantedArena{std::move(**grant), entry.artifact_sha256});
    }
    arena.library = std::make_unique<arena_library::GameArenaLibrary>(std::move(granted), std::nullopt);
    if (!write_line(host, qorv_host_api::kLogInfo, "arena-catalogue",
                    "[arena-catalogue-v3] authorized " + std::to_string(entries.size()) +
                        " packaged arena read grants manifest=" + loaded->catalogue_path)) {
      return fail(kCatalogueGrants);
    }
    std::vector<FrontendArenaEntry> selector;
    selector.reserve(entries.size());
    for (const auto& entry : entries) selector.push_back(FrontendArenaEntry{entry.arena_id, entry.artifact_sha256});
    parts.frontend->state.arenas = std::move(selector);
    parts.frontend->state.arena_transition.selection.reset();
    arena.catalogue = std::move(entries);
    arena.launch = arena_launch::GameArenaLaunch{std::move(loaded->catalogue_path), std::move(loaded->requested_path),
                                                 loaded->requested};
  }
  if (!arena.library) {
    arena.library = std::make_unique<arena_library::GameArenaLibrary>(std::vector<arena_library::GrantedArena>{},
                                                                      std::nullopt);
  }
  return refresh_preparation_context(*this);
}

std::expected<void, std::uint32_t> GameApplication::finish_catalogue_startup(qorv_host_api::ProductHost& host) {
  if (tooling && tooling->asset_preview_without_arena()) return start_asset_preview(host);

  // The requested arena, when the launch names one the catalogue lists.
  const std::optional<std::string>* requested = arena.launch ? &arena.launch->requested_path : nullptr;
  const arena_catalogue::GameArenaCatalogueEntry* found = nullptr;
  if (requested != nullptr && *requested) {
    for (const auto& entry : arena.catalogue) {
      if (entry.path == **requested) {
        found = &entry;
        break;
      }
    }
  }

  if (!arena.library) return fail(kStartup);
  arena_library::GameArenaLibrary& library = *arena.library;
  if (!library.retire_retirement() || !library.idle()) return fail(kStartup);
  const auto started = library.request_initial(
      host, found != nullptr ? std::optional<arena_library::Sha256>(found->artifact_sha256) : std::nullopt,
      found != nullptr ? std::optional<arena_library::Sha256>(found->source_gameplay_sha256) : std::nullopt);
  switch (started) {
    case arena_library::InitialRequest::Refused:
      return refuse_startup(*this, kStartup, "initial-arena", "the arena library refused to prepare the initial arena");
    case arena_library::InitialRequest::NoPackage:
      // A requested arena must come from the host's initial package.
      if (requested != nullptr && *requested) {
        return refuse_startup(*this, kStartup, "initial-arena",
                              "the requested arena " + **requested + " has no package from the host");
      }
      if (auto r = finish_initial_arena(host, nullptr); !r) return r;
      return start_asset_preview(host);
    case arena_library::InitialRequest::Started:
      break;
  }
  startup_phase = 3;
  if (!parts.arena_presentation->publish_startup_loading()) return fail(kStartup);
  if (!write_line(host, qorv_host_api::kLogInfo, "arena", "[arena-startup] state=preparing owner=worker")) {
    return fail(kStartup);
  }
  return start_asset_preview(host);
}

}  // namespace qorv_game_product
