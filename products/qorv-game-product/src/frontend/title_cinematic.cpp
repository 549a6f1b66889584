// The title's camera sequence: five shots framed from the arena's size,
// looping while the title is shown.
#include <algorithm>
#include <cmath>

#include "qorv_arena_data/arena.h"
#include "qorv_game_product/frontend/game_frontend.h"

namespace qorv_game_product {
namespace {

// Turns the arena's grid size and the frame time into the title's camera and light level. Each
// call to advance_title_cinematic rebinds its state if the arena or override changed, moves the
// shot clock, converts it to a progress from 0 to 1 and blends the two key poses that frames()
// gives for that shot. Clock, dwells, fade and pending report persist in state.cinematic between
// calls. Until the title is resident the clock stands still and only the loading fade moves.
struct Pose {
  Vec3 eye;
  Vec3 target;
};

struct ShotFrames {
  Pose start;
  Pose end;
  float fov_start;
  float fov_end;
};

float smooth(float t) { return t * t * (3.0f - 2.0f * t); }

Vec3 lerp(const Vec3& a, const Vec3& b, float s) {
  return {a[0] + s * (b[0] - a[0]), a[1] + s * (b[1] - a[1]), a[2] + s * (b[2] - a[2])};
}

// The key frames of `shot` for an arena W wide and D deep, P its larger
// side, c its cell size, h the fly-through height and the showcase ship at
// x `sx`.
ShotFrames frames(std::uint8_t shot, float w, float d, float p, float c, float h, float sx) {
  switch (shot) {
    case 0: {
      // Both eyes lie 0.72 p from the centre horizontally, since each pair of factors is a unit
      // vector, at about 27.5 and 18.3 degrees. The blend between them is a straight line, so the
      // eye passes slightly inside that circle midway.
      const Vec3 centre{w / 2.0f, 0.08f * c, d / 2.0f};
      return {{{w / 2.0f - 0.72f * 0.46177918f * p, 0.34f * p, d / 2.0f - 0.72f * 0.8869949f * p}, centre},
              {{w / 2.0f - 0.72f * 0.31456655f * p, 0.34f * p, d / 2.0f - 0.72f * 0.94923544f * p}, centre},
              49.0f,
              47.0f};
    }
    case 1:
      return {{{-0.14f * w, 3.0f * h - 0.44f * c, -0.64f * d}, {0.34f * w, 0.22f * c, 0.44f * d}},
              {{0.16f * w, 2.46f * h - 0.36f * c, 0.14f * d}, {0.52f * w, 0.18f * c, 0.8f * d}},
              28.0f,
              26.0f};
    case 2:
      return {{{1.22f * w, 3.54f * h - 0.48f * c, 1.32f * d}, {0.68f * w, 0.24f * c, 0.54f * d}},
              {{0.9f * w, 2.64f * h - 0.4f * c, 0.82f * d}, {0.42f * w, 0.2f * c, 0.16f * d}},
              28.0f,
              26.0f};
    case 3:
      return {{{sx - 14.0f, 4.8f, d / 2.0f + 22.0f}, {sx, 0.45f, d / 2.0f - 0.6f}},
              {{sx - 10.0f, 3.8f, d / 2.0f + 18.0f}, {sx + 0.8f, 0.5f, d / 2.0f - 0.5f}},
              36.0f,
              32.0f};
    default: {
      // Equal start and end make a still shot, whatever the progress. The pose and 36 degree view
      // are those at the start of shot 3.
      const Pose hold{{sx - 14.0f, 4.8f, d / 2.0f + 22.0f}, {sx, 0.45f, d / 2.0f - 0.6f}};
      return {hold, hold, 36.0f, 36.0f};
    }
  }
}

// Limits a long frame to a tenth of a second, so a stall of 0.5 s moves the sequence by 0.1 s, and
// time never runs backwards.
float clamped_step(float e) { return std::min(std::max(e, 0.0f), 0.1f); }

}  // namespace

void GameFrontend::advance_title_cinematic(const qorv_arena_data::PreparedArena* arena, float delta) {
  TitleCinematic& cine = state.cinematic;
  if (arena == nullptr) {
    cine.bound_arena = nullptr;
    state.title_camera.reset();
    state.title_light.reset();
    return;
  }
  const std::optional<TitleCinematicState> hold =
      state.title_cinematic.active ? std::optional<TitleCinematicState>(state.title_cinematic) : std::nullopt;
  const bool same_hold =
      cine.bound_override.has_value() == hold.has_value() &&
      (!hold || (cine.bound_override->time_scale == hold->time_scale && cine.bound_override->reduced == hold->reduced));
  // Arenas are compared by address. A new one, or a changed time scale or reduced flag, discards
  // the whole state, so the sequence restarts with no leftover dwell or fade.
  if (cine.bound_arena != arena || !same_hold) {
    cine = TitleCinematic{};
    cine.bound_arena = arena;
    cine.bound_override = hold;
  }
  const float scale = hold ? hold->time_scale : 1.0f;

  const auto& data = arena->data;
  const float c = static_cast<float>(data.tile_size);
  const float w = static_cast<float>(data.grid_width) * c;
  const float d = static_cast<float>(data.grid_height) * c;
  const float p = std::max(d, w);
  // The cell term wins for arenas under 22.5 cells on the larger side: with c = 2 and p = 40 it is
  // 3.6 against 3.2.
  const float h = std::max(1.8f * c, 0.08f * p);
  const Vec3 ship{-w - 12.0f * c, 0.0f, d / 2.0f};
  const float far_clip = std::max(1.7320508f * std::max(2.0f * std::max(p, 1.0f), 2400.0f) + 160.0f, 10000.0f);

  float progress = 0.0f;
  if (hold && hold->reduced) {
    cine.shot = 0;
    cine.shot_time = 0.0f;
    progress = 1.0f;
  } else {
    const float e = state.title_resident ? delta : 0.0f;
    // Rearms the stop in shot 0 once another shot is showing, so it happens again on the next
    // loop; the next line does the same for shot 3.
    if (cine.shot != 0) cine.capture_flags &= static_cast<std::uint8_t>(~0x1u);
    if (cine.shot != 3) cine.capture_flags &= static_cast<std::uint8_t>(~0x4u);
    if (cine.dwell_a > 0.0f) {
      // Dwell time ignores the override's time scale, and shot_time is left alone so the picture
      // stays frozen.
      cine.dwell_a = std::max(cine.dwell_a - clamped_step(e), 0.0f);
    } else if (cine.dwell_b > 0.0f) {
      cine.dwell_b = std::max(cine.dwell_b - clamped_step(e), 0.0f);
    } else {
      cine.shot_time += clamped_step(e * scale);
      // Subtracting the length instead of zeroing the clock carries the overshoot into the next
      // shot, keeping the loop's total length exact.
      while (cine.shot_time >= kTitleKindSeconds[kTitleShotKinds[cine.shot]]) {
        cine.shot_time -= kTitleKindSeconds[kTitleShotKinds[cine.shot]];
        cine.shot = static_cast<std::uint8_t>((cine.shot + 1) % kTitleShotKinds.size());
      }
      if (hold) {
        if (cine.shot == 0 && (cine.capture_flags & 0x1u) == 0 && cine.shot_time >= 5.0f) {
          // The clock is set back to exactly 5 s, so the frozen frame doesn't depend on frame
          // rate. The flag set below keeps the stop from triggering again when the dwell ends.
          cine.shot_time = 5.0f;
          cine.capture_flags |= 0x3u;
          cine.dwell_a = 3.0f;
        } else if (cine.shot == 3 && (cine.capture_flags & 0x4u) == 0 && cine.shot_time >= 1.4f) {
          cine.shot_time = 1.4f;
          cine.capture_flags |= 0xCu;
          cine.dwell_b = 1.0f;
        }
      }
    }
    progress = std::clamp(cine.shot_time / kTitleKindSeconds[kTitleShotKinds[cine.shot]], 0.0f, 1.0f);
  }
  const std::uint8_t kind = kTitleShotKinds[cine.shot];

  if (!state.title_resident) {
    cine.loading_fade = std::min(cine.loading_fade + clamped_step(delta) / kTitleKindSeconds[kind], 0.24f);
  } else if (progress >= cine.loading_fade) {
    cine.loading_fade = 0.0f;
  }

  const ShotFrames key = frames(cine.shot, w, d, p, c, h, ship[0]);
  const float s = smooth(progress);
  const bool ship_shot = kind == 0 || kind == 4;

  float lighting = 1.0f;
  if (hold && hold->reduced) {
    lighting = 1.0f;
  } else if (kind == 4) {
    lighting = 0.035f;
  } else {
    const float x = std::clamp(std::max(cine.loading_fade, progress), 0.0f, 1.0f);
    // Rises over the first 0.24 of the shot and falls over the last 0.24, never below 0.035. At x
    // = 0.12 the rise is smooth(0.5) = 0.5, giving 0.5175.
    lighting =
        0.035f + 0.965f * std::min(smooth(std::min(x / 0.24f, 1.0f)), smooth(std::min((1.0f - x) / 0.24f, 1.0f)));
  }

  Camera camera;
  camera.eye = lerp(key.start.eye, key.end.eye, s);
  camera.target = lerp(key.start.target, key.end.target, s);
  camera.field_of_view_degrees = key.fov_start + s * (key.fov_end - key.fov_start);
  camera.near_distance = ship_shot ? 0.5f : 2.0f;
  camera.far_distance = far_clip;
  state.title_camera = camera;
  cine.ship_position = ship;
  cine.lighting = lighting;
  cine.ship_shot = ship_shot;
  state.title_light = lighting;

  // Reports go by kind, so consecutive shots of one kind yield a single report, and a newer report
  // overwrites one still pending.
  if (hold && kind != cine.last_reported_kind) {
    cine.last_reported_kind = kind;
    cine.pending_report = TitleCinematic::ShotReport{cine.shot, lighting, camera.near_distance, kind, ship_shot};
  }
}

}  // namespace qorv_game_product
