// The systems archive's input: subject and category steps, focus parts and
// product states, the orbit the live camera turns around the product, the
// archive's clock and presentation progress, and the panel's buttons.
#include <algorithm>
#include <cmath>

#include "../frontend_canvas.h"
#include "archive_panel.h"
#include "qorv_game_product/client/client_application.h"
#include "qorv_game_product/frontend/game_frontend.h"
#include "qorv_game_product/frontend/systems_archive.h"

namespace qorv_game_product {
namespace {

namespace archive = frontend::archive;

inline constexpr float kMaximumFrame = 0.1f;      // seconds
inline constexpr float kYawRate = 1.35f;          // radians per second at full input
inline constexpr float kPitchRate = 0.95f;        // radians per second
inline constexpr float kZoomRate = 0.85f;         // per second
inline constexpr float kMinimumPitch = -0.04f;    // radians
inline constexpr float kMaximumPitch = 0.72f;
inline constexpr float kMinimumZoom = 0.55f;
inline constexpr float kMaximumZoom = 1.45f;
inline constexpr float kIdleDrift = 0.12f;        // radians per second
inline constexpr float kPresentationSpeed = 420.0f;  // permille per second
inline constexpr float kPresentationSnap = 0.01f;    // permille
inline constexpr float kFullTurn = 6.2831855f;

// The stepping of one category: its first subject and its size.
struct CategoryRange {
  std::size_t first = 0;
  std::size_t size = 1;
};

CategoryRange category_of(std::size_t subject) {
  const std::uint8_t category = archive::subject(subject).category;
  return {archive::category_first(category), std::max<std::size_t>(archive::category_size(category), 1)};
}

// The previous (`step` -1) or next (+1) subject of the same category, with
// wrap-around.
std::size_t step_subject(std::size_t subject, int step) {
  const CategoryRange range = category_of(subject);
  const std::size_t offset = (subject - range.first + (step < 0 ? range.size - 1 : 1)) % range.size;
  return range.first + offset;
}

// The first subject of the previous (-1) or next (+1) category.
std::size_t step_category(std::size_t subject, int step) {
  const std::uint8_t category = archive::subject(subject).category;
  const auto count = static_cast<std::uint8_t>(archive::kCategoryCount);
  const auto next = static_cast<std::uint8_t>((category + (step < 0 ? count - 1 : 1)) % count);
  return archive::category_first(next);
}

// `angle` folded into [0, 2 pi).
float wrapped(float angle) {
  const float folded = std::fmod(angle, kFullTurn);
  return folded < 0.0f ? folded + kFullTurn : folded;
}

// The difference of two opposed action values in -1..1; a value that is not
// a number moves nothing (but still counts as the player's touch).
float axis(float positive, float negative) {
  const float value = positive - negative;
  if (std::isnan(value)) return 0.0f;
  return std::clamp(value, -1.0f, 1.0f);
}

bool touched(float positive, float negative) {
  const float value = positive - negative;
  return value != 0.0f;  // true for NaN too
}

void show_subject(SystemsArchive& state, std::size_t subject) {
  state.subject = subject;
  state.reset_subject_view();
}

void next_focus(SystemsArchive& state) {
  state.focus = (state.focus + 1) % std::max<std::size_t>(archive::subject(state.subject).parts.size(), 1);
}

void reset_view(SystemsArchive& state) {
  const archive::Subject& subject = archive::subject(state.subject);
  state.focus = SystemsArchive::preferred_focus_index(state.subject, state.state);
  state.yaw = subject.yaw;
  state.pitch = subject.pitch;
  state.zoom = 1.0f;
  state.manual_orbit = false;
}

bool half_open(float value, float low, float high) { return value >= low && value < high; }

// The panel's buttons, first hit acting; false for the back button.
bool click(SystemsArchive& state, float x, float y) {
  const std::size_t subject = state.subject;
  // The panel's own layout: the state button and action row sit where it
  // draws them.
  const bool with_states = !archive::subject(subject).states.empty();
  const archive::PanelRows rows = archive::panel_rows(archive::subject(subject));
  const auto m = static_cast<float>(rows.focus);
  const auto a = static_cast<float>(rows.actions);
  if (half_open(y, 142.0f, 186.0f) && half_open(x, 48.0f, 166.0f)) {
    show_subject(state, step_category(subject, -1));
  } else if (half_open(y, 142.0f, 186.0f) && half_open(x, 458.0f, 576.0f)) {
    show_subject(state, step_category(subject, +1));
  } else if (half_open(y, 209.0f, 253.0f) && half_open(x, 48.0f, 308.0f)) {
    show_subject(state, step_subject(subject, -1));
  } else if (half_open(y, 209.0f, 253.0f) && half_open(x, 316.0f, 576.0f)) {
    show_subject(state, step_subject(subject, +1));
  } else if (with_states && half_open(x, 48.0f, 576.0f) && half_open(y, m + 195.0f, m + 239.0f)) {
    state.cycle_state();
  } else if (half_open(y, a, a + 44.0f)) {
    if (half_open(x, 48.0f, 218.0f)) next_focus(state);
    if (half_open(x, 226.0f, 396.0f)) reset_view(state);
    if (half_open(x, 404.0f, 576.0f)) return false;
  }
  return true;
}

}  // namespace

bool GameFrontend::update_archive(ClientApplication& client, float delta) {
  SystemsArchive& archive_state = state.archive;
  // A subject outside the catalogue (only a broken caller sets one) starts
  // the archive over.
  if (archive_state.subject >= archive::kSubjectCount) show_subject(archive_state, 0);

  const float dt = delta > 0.0f ? std::min(delta, kMaximumFrame) : 0.0f;
  archive_state.time += dt;

  if (client.action_pressed(InputAction::UiLeft)) show_subject(archive_state, step_subject(archive_state.subject, -1));
  if (client.action_pressed(InputAction::UiRight)) show_subject(archive_state, step_subject(archive_state.subject, +1));
  if (client.action_pressed(InputAction::UiUp)) show_subject(archive_state, step_category(archive_state.subject, -1));
  if (client.action_pressed(InputAction::UiDown)) show_subject(archive_state, step_category(archive_state.subject, +1));
  if (client.action_pressed(InputAction::UiActivate)) next_focus(archive_state);
  if (client.action_pressed(InputAction::ArchiveCycleState)) archive_state.cycle_state();
  if (client.action_pressed(InputAction::UiDelete)) reset_view(archive_state);

  const float right = client.action_value(InputAction::ArchiveOrbitRight);
  const float left = client.action_value(InputAction::ArchiveOrbitLeft);
  const float up = client.action_value(InputAction::ArchiveOrbitUp);
  const float down = client.action_value(InputAction::ArchiveOrbitDown);
  const float zoom_in = client.action_value(InputAction::ArchiveZoomIn);
  const float zoom_out = client.action_value(InputAction::ArchiveZoomOut);
  if (touched(right, left) || touched(up, down) || touched(zoom_in, zoom_out)) {
    archive_state.manual_orbit = true;
    archive_state.yaw = wrapped(archive_state.yaw + axis(right, left) * dt * kYawRate);
    archive_state.pitch =
        std::clamp(archive_state.pitch + axis(up, down) * dt * kPitchRate, kMinimumPitch, kMaximumPitch);
    archive_state.zoom =
        std::clamp(archive_state.zoom - axis(zoom_in, zoom_out) * dt * kZoomRate, kMinimumZoom, kMaximumZoom);
  } else if (!archive_state.manual_orbit) {
    archive_state.yaw = wrapped(archive_state.yaw + dt * kIdleDrift);
  }

  float& shown = archive_state.presentation_permille;
  const float target = archive_state.target_permille;
  if (std::fabs(target - shown) > kPresentationSnap) {
    const float step = dt * kPresentationSpeed;
    shown = shown < target ? std::min(shown + step, target) : std::max(shown - step, target);
  } else {
    shown = target;
  }

  const auto point = frontend::released_point(client);
  if (!point) return true;
  return click(archive_state, (*point)[0], (*point)[1]);
}

}  // namespace qorv_game_product
