// The frontend's map change, one frame at a time: the fade, the worker that
// prepares the chosen arena ("qorv-frontend-arena"), and its activation
// behind the covered screen. Every failure keeps the arena being shown.
#include <algorithm>
#include <cctype>
#include <cmath>

#include "qorv_game_product/frontend/rendering.h"
#include "qorv_game_product/game_application.h"

namespace qorv_game_product {
namespace {

using arena_library::SceneKind;

constexpr float kLongestStep = 0.1f;   // seconds of one frame at most
constexpr float kFadeIn = 0.22f;       // seconds from covered to shown
constexpr float kFadeOut = 0.18f;      // seconds from shown to covered
constexpr float kQueuedDwell = 0.12f;  // seconds a queued change waits

// Transition states.
constexpr std::uint8_t kIdle = 0;
constexpr std::uint8_t kQueued = 1;
constexpr std::uint8_t kPreparing = 2;
constexpr std::uint8_t kCommitting = 3;
constexpr std::uint8_t kActivate = 4;
constexpr std::uint8_t kActivating = 5;
constexpr std::uint8_t kFadingIn = 6;

std::string upper_name(std::string_view arena_id) {
  std::string out = frontend::rendering::arena_display_name(arena_id);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// Written under "arena"; a line the log rules refuse is not written and a
// refused write is ignored.
void arena_line(qorv_host_api::ProductHost& host, std::uint32_t level, const std::string& line) {
  (void)qorv_host_api::log(host, level, "arena", line);
}

float fade_in(float progress, float dt) { return std::min(progress + dt / kFadeIn, 1.0f); }

}  // namespace

std::expected<void, std::uint32_t> SessionSteps::poll_frontend_arena(GameApplication& app,
                                                                     qorv_host_api::ProductHost& host, float delta) {
  return app.poll_frontend_arena(host, delta);
}

std::expected<void, std::uint32_t> GameApplication::poll_frontend_arena(qorv_host_api::ProductHost& host,
                                                                        float delta) {
  GameFrontend& frontend = *parts.frontend;
  ArenaTransition& t = frontend.state.arena_transition;
  const float dt = std::isfinite(delta) ? std::clamp(delta, 0.0f, kLongestStep) : 0.0f;
  const auto fail_transition = [&](std::string_view line) {
    frontend.fail_arena_transition();
    arena.prepared_frontend_arena.reset();
    arena_line(host, qorv_host_api::kLogError, std::string(line));
  };
  const auto preparing_label = [&t] {
    if (!t.preparation_started && t.target) t.label = "PREPARING MAP // " + upper_name(*t.target);
  };

  // 1. The fade and the state it leads to.
  bool activate = false;
  switch (t.state) {
    case kIdle:
      t.progress = 1.0f;
      break;
    case kQueued:
      t.progress = fade_in(t.progress, dt);
      t.dwell += dt;
      if (t.dwell + 0.00001f >= kQueuedDwell) {
        t.dwell = 0.0f;
        if (t.prepared == t.target) {
          t.state = kCommitting;
        } else {
          t.state = kPreparing;
          preparing_label();
        }
      }
      break;
    case kPreparing:
      t.progress = fade_in(t.progress, dt);
      preparing_label();
      break;
    case kCommitting:
      t.progress = std::max(t.progress - dt / kFadeOut, 0.0f);
      if (t.progress <= 0.0001f) {
        t.progress = 0.0f;
        t.state = t.target ? kActivate : kFadingIn;
      }
      break;
    case kActivate:
      t.state = t.target ? kActivating : kFadingIn;
      activate = t.state == kActivating;
      break;
    case kFadingIn:
      t.progress = fade_in(t.progress, dt);
      if (t.progress >= 0.9999f) {
        t.progress = 1.0f;
        t.state = kIdle;
      }
      break;
    default:
      break;
  }

  // 2. What the worker delivered.
  arena_library::GameArenaLibrary* library = arena.library.get();
  if (library != nullptr) {
    auto polled = library->poll_scene(SceneKind::Frontend);
    if (!polled) {
      // A preparation cancelled on the way back to the title has nothing
      // left to fail.
      if (polled.error().kind == arena_library::GameArenaLibraryErrorKind::Cancelled && !t.target) return {};
      fail_transition("[arena] frontend map preparation failed error=" + arena_library::debug_string(polled.error()));
      return {};
    }
    if (*polled) {
      arena_library::PreparedScene scene = std::move(**polled);
      const std::string id = scene.target ? scene.target->arena_id : std::string();
      if (scene.target && t.target == id) {
        t.prepared = id;
        if (t.state == kPreparing) t.state = kCommitting;
        t.label = "COMMITTING MAP // " + upper_name(id);
        arena.prepared_frontend_arena =
            ArenaState::PreparedFrontendArena{scene.target->path, id, std::move(scene.candidate)};
      } else {
        arena_line(host, qorv_host_api::kLogInfo, "[arena] discarded stale frontend map preparation id=" + id);
      }
    }
  }

  // 3. The worker for the target.
  if (t.state == kPreparing && !t.preparation_started) {
    if (!t.target) {
      frontend.fail_arena_transition();
      arena_line(host, qorv_host_api::kLogError,
                 "[arena] frontend preparation had no pending target; current map retained");
      return {};
    }
    const auto entry =
        std::ranges::find(arena.catalogue, *t.target, &arena_catalogue::GameArenaCatalogueEntry::arena_id);
    if (entry == arena.catalogue.end()) {
      fail_transition("[arena] frontend target is absent from the admitted catalogue; current map retained");
      return {};
    }
    if (library == nullptr) {
      fail_transition("[arena] frontend map library is unavailable; current map retained");
      return {};
    }
    const std::string requested = entry->arena_id;
    const auto started = library->request_frontend(*entry);
    if (!started) {
      fail_transition("[arena] frontend map request failed error=" + arena_library::debug_string(started.error()));
      return {};
    }
    if (*started == arena_library::FrontendRequest::Started && t.target == requested && t.state == kPreparing) {
      t.preparation_started = true;
    }
  }

  // 4. The activation behind the covered screen.
  if (!activate) return {};
  if (!t.target) {
    fail_transition("[arena] frontend activation had no pending target; current map retained");
    return {};
  }
  auto prepared = std::exchange(arena.prepared_frontend_arena, std::nullopt);
  if (!prepared || prepared->arena_id != *t.target || !prepared->candidate) {
    fail_transition("[arena] frontend activation emitted without the prepared latest map");
    return {};
  }
  // The prepared arena waits as the pending candidate: a failed activation
  // drops only it and the arena being shown stays.
  const GameArenaCandidate& adopted = arena_owner::adopt_pending(arena.owner, std::move(prepared->candidate));
  if (!activate_arena_for_runtime(host, adopted)) {
    arena.owner.pending.reset();
    frontend.fail_arena_transition();
    return {};
  }
  if (auto configured = configure_arena_presentation(host, arena.owner.current.get(), ArenaPresentationConfig{});
      !configured) {
    return std::unexpected(configured.error());
  }
  if (local_launch_setup) local_launch_setup->runtime_arena_path = prepared->path;

  if (t.state == kActivating && t.target == prepared->arena_id && t.prepared == prepared->arena_id) {
    t.origin = prepared->arena_id;
    t.target.reset();
    t.prepared.reset();
    t.dwell = 0.0f;
    t.progress = 0.0f;
    t.state = kFadingIn;
    t.preparation_started = false;
    t.selection.reset();
    t.label = "MAP READY // " + upper_name(prepared->arena_id);
    frontend.state.local_play_available = true;
    // The title cinematic starts over on the new arena; until it frames a
    // shot the title shows the arena's overview.
    frontend.state.title_camera.reset();
  } else {
    frontend.fail_arena_transition();
  }
  arena_line(host, qorv_host_api::kLogInfo,
             "[arena] frontend map ready id=" + prepared->arena_id + " path=" + prepared->path);
  return {};
}

}  // namespace qorv_game_product
