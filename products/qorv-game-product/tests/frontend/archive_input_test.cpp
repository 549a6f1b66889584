// The systems archive's input, driven frame by frame through the frontend's
// `update` over the compiled-in catalogue: subject and category steps, the
// focus and state keys, the orbit and its idle drift, the presentation
// progress, the panel's buttons and the way back to the title.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "frontend/frontend_fixture.h"
#include "qorv_game_product/frontend/systems_archive.h"

namespace archive_input_test {
namespace {

using namespace frontend_test;
namespace ar = gp::frontend::archive;

constexpr float kFullTurn = 6.2831855f;

// A frontend on the archive showing `subject` as it opens.
struct Archive : Frontend {
  explicit Archive(std::size_t subject = 0) {
    front.state.screen = gp::screen::kSystemsArchive;
    front.state.status_copy = "LOCAL FIELD MANUAL // COMPILED PRODUCTS";
    archive().subject = subject;
    archive().reset_subject_view();
  }
  gp::SystemsArchive& archive() { return front.state.archive; }
  // A primary-button release at canvas point (x, y): the window is the
  // canvas' own size, so window and canvas points agree.
  void click(float x, float y, std::uint8_t buttons = kRelease) {
    client.pointer = gp::PointerState{static_cast<std::int32_t>(x), static_cast<std::int32_t>(y), 2048, 1152, buttons};
  }
};

// `angle` folded into [0, 2 pi), as the orbit keeps its yaw.
float folded(float angle) {
  const float f = std::fmod(angle, kFullTurn);
  return f < 0.0f ? f + kFullTurn : f;
}

// `view` after a frame of no time: an idle orbit's yaw is folded into one
// turn (the catalogue's default yaws can be negative).
gp::SystemsArchive idle(gp::SystemsArchive view) {
  if (!view.manual_orbit) view.yaw = folded(view.yaw);
  return view;
}

// The view `reset_subject_view` gives `subject`.
gp::SystemsArchive fresh(std::size_t subject) {
  gp::SystemsArchive view;
  view.subject = subject;
  view.reset_subject_view();
  return view;
}

// The same after a frame of no time.
gp::SystemsArchive opened(std::size_t subject) { return idle(fresh(subject)); }

TEST(ArchiveInput, SubjectKeysStepWithinTheCategoryAndCategoryKeysAcrossThem) {
  const struct {
    std::size_t from;
    InputAction key;
    std::size_t to;
  } rows[] = {
      {0, InputAction::UiLeft, 3},    {0, InputAction::UiRight, 1},   {3, InputAction::UiRight, 0},
      {4, InputAction::UiLeft, 9},    {9, InputAction::UiRight, 4},   {10, InputAction::UiLeft, 19},
      {19, InputAction::UiRight, 10}, {7, InputAction::UiUp, 0},      {7, InputAction::UiDown, 10},
      {15, InputAction::UiUp, 4},     {15, InputAction::UiDown, 0},   {0, InputAction::UiUp, 10},
  };
  for (const auto& row : rows) {
    Archive f(row.from);
    // A view the player has moved: the step shows the new subject afresh
    // (and the idle drift of the frame folds its yaw into one turn).
    f.archive().focus = ar::subject(row.from).parts.size() - 1;
    f.archive().zoom = 1.3f;
    f.archive().yaw = 2.0f;
    f.archive().manual_orbit = true;
    f.client.press({row.key});
    EXPECT_FALSE(f.frame(0.0f));
    EXPECT_EQ(f.archive(), opened(row.to)) << row.from << " -> " << row.to;
    EXPECT_EQ(f.front.state.screen, gp::screen::kSystemsArchive);
  }
}

TEST(ArchiveInput, FocusAndStateKeys) {
  // ENTER steps the focus part, wrapping at the subject's part count.
  Archive f(0);
  const std::size_t parts = ar::subject(0).parts.size();
  for (std::size_t i = 1; i <= parts; ++i) {
    f.client.press({InputAction::UiActivate});
    f.frame(0.0f);
    EXPECT_EQ(f.archive().focus, i % parts);
  }

  // R cycles the product state of a subject that has states, and leaves a
  // subject without them as it was.
  Archive relay(4);
  relay.client.press({InputAction::ArchiveCycleState});
  relay.frame(0.0f);
  gp::SystemsArchive cycled = opened(4);
  cycled.cycle_state();
  EXPECT_EQ(relay.archive(), idle(cycled));
  EXPECT_EQ(relay.archive().state, 1u);
  Archive ship(0);
  ship.archive().focus = 2;
  const gp::SystemsArchive before = idle(ship.archive());
  ship.client.press({InputAction::ArchiveCycleState});
  ship.frame(0.0f);
  EXPECT_EQ(ship.archive(), before);

  // DELETE resets the view: the state's preferred part, the default orbit
  // and zoom; the state and the deployment progress stay.
  relay.archive().focus = 0;
  relay.archive().yaw = 1.0f;
  relay.archive().pitch = 0.5f;
  relay.archive().zoom = 0.7f;
  relay.archive().manual_orbit = true;
  relay.archive().presentation_permille = 321.0f;
  relay.client.press({InputAction::UiDelete});
  relay.frame(0.0f);
  EXPECT_EQ(relay.archive().state, 1u);
  EXPECT_EQ(relay.archive().focus, gp::SystemsArchive::preferred_focus_index(4, 1));
  EXPECT_EQ(relay.archive().yaw, folded(ar::subject(4).yaw));
  EXPECT_EQ(relay.archive().pitch, ar::subject(4).pitch);
  EXPECT_EQ(relay.archive().zoom, 1.0f);
  EXPECT_FALSE(relay.archive().manual_orbit);
  EXPECT_EQ(relay.archive().presentation_permille, 321.0f);
  EXPECT_EQ(relay.archive().target_permille, cycled.target_permille);
}

TEST(ArchiveInput, TheOrbitTurnsClampsAndWraps) {
  // A 0.5 s frame counts as 0.1 s: the clock and, at full input, the yaw.
  Archive f(0);
  f.archive().yaw = 0.0f;
  f.client.values[InputAction::ArchiveOrbitRight] = 1.0f;
  f.frame(0.5f);
  EXPECT_FLOAT_EQ(f.archive().time, 0.1f);
  EXPECT_FLOAT_EQ(f.archive().yaw, 0.135f);
  EXPECT_TRUE(f.archive().manual_orbit);
  // Past a full turn the yaw comes round to the start; turning back below
  // zero lands just under a full turn.
  f.archive().yaw = kFullTurn - 0.035f;
  f.frame(0.1f);
  EXPECT_NEAR(f.archive().yaw, 0.1f, 1e-5f);
  f.client.values = {{InputAction::ArchiveOrbitLeft, 1.0f}};
  f.archive().yaw = 0.035f;
  f.frame(0.1f);
  EXPECT_NEAR(f.archive().yaw, kFullTurn - 0.1f, 1e-5f);

  // Opposed inputs cancel: no orbit, and no touch.
  Archive still(0);
  still.client.values = {{InputAction::ArchiveOrbitLeft, 0.5f}, {InputAction::ArchiveOrbitRight, 0.5f}};
  still.frame(0.0f);
  EXPECT_FALSE(still.archive().manual_orbit);

  // Held long enough, pitch and zoom stop at their limits.
  const struct {
    InputAction key;
    float pitch;
    float zoom;
  } holds[] = {
      {InputAction::ArchiveOrbitUp, 0.72f, 1.0f},
      {InputAction::ArchiveOrbitDown, -0.04f, 1.0f},
      {InputAction::ArchiveZoomIn, 0.0f, 0.55f},
      {InputAction::ArchiveZoomOut, 0.0f, 1.45f},
  };
  for (const auto& hold : holds) {
    Archive held(0);
    held.archive().pitch = 0.0f;
    held.client.values = {{hold.key, 1.0f}};
    for (int i = 0; i < 100; ++i) held.frame(0.1f);
    EXPECT_FLOAT_EQ(held.archive().pitch, hold.pitch) << int(hold.key);
    EXPECT_FLOAT_EQ(held.archive().zoom, hold.zoom) << int(hold.key);
  }

  // An input value that is not a number counts as the player's touch but
  // moves nothing: the orbit stays a real one for the camera.
  Archive broken(0);
  const gp::SystemsArchive before = broken.archive();
  broken.client.values = {{InputAction::ArchiveOrbitRight, std::numeric_limits<float>::quiet_NaN()},
                          {InputAction::ArchiveZoomIn, std::numeric_limits<float>::quiet_NaN()}};
  broken.frame(0.1f);
  EXPECT_TRUE(broken.archive().manual_orbit);
  EXPECT_EQ(broken.archive().yaw, folded(before.yaw));
  EXPECT_EQ(broken.archive().zoom, before.zoom);

  // A frame time that is negative or not a number advances nothing.
  for (const float delta : {-1.0f, std::numeric_limits<float>::quiet_NaN()}) {
    Archive odd(0);
    odd.frame(delta);
    EXPECT_EQ(odd.archive().time, 0.0f);
    EXPECT_EQ(odd.archive().yaw, folded(ar::subject(0).yaw));
  }
}

TEST(ArchiveInput, TheIdleDriftStopsOnceThePlayerOrbitsUntilTheViewIsReset) {
  Archive f(0);
  const float start = f.archive().yaw;
  f.frame(0.1f);
  EXPECT_NEAR(f.archive().yaw, folded(start + 0.012f), 1e-5f);

  f.client.values = {{InputAction::ArchiveOrbitUp, 1.0f}};
  f.frame(0.1f);
  f.client.values.clear();
  const float held = f.archive().yaw;
  for (int i = 0; i < 10; ++i) f.frame(0.1f);
  EXPECT_EQ(f.archive().yaw, held);

  f.client.press({InputAction::UiDelete});
  f.frame(0.1f);
  EXPECT_NEAR(f.archive().yaw, folded(ar::subject(0).yaw + 0.012f), 1e-5f);
  f.frame(0.1f);
  EXPECT_NEAR(f.archive().yaw, folded(ar::subject(0).yaw + 0.024f), 1e-5f);
}

TEST(ArchiveInput, ThePresentationMovesTowardItsTargetWithoutPassingIt) {
  const struct {
    float shown;
    float target;
    float after;  // one 0.1 s frame later
  } rows[] = {
      {0.0f, 1000.0f, 42.0f},      {1000.0f, 0.0f, 958.0f},   {990.0f, 1000.0f, 1000.0f},
      {10.0f, 0.0f, 0.0f},         {999.995f, 1000.0f, 1000.0f},
  };
  for (const auto& row : rows) {
    Archive f(4);
    f.archive().presentation_permille = row.shown;
    f.archive().target_permille = row.target;
    f.frame(0.1f);
    EXPECT_FLOAT_EQ(f.archive().presentation_permille, row.after) << row.shown << " -> " << row.target;
  }
  // Within 0.01 permille it snaps even on a frame of no time.
  Archive f(4);
  f.archive().presentation_permille = 500.005f;
  f.archive().target_permille = 500.0f;
  f.frame(0.0f);
  EXPECT_EQ(f.archive().presentation_permille, 500.0f);
}

TEST(ArchiveInput, ThePanelsButtonsActOnARelease) {
  // Subject 5 lists three support lines: m = 499 + 45 = 544, its action row
  // at 544 + 247 = 791 and its state row at 739..783. Subject 4: m = 469,
  // actions at 716, states at 664..708. Others: actions at 469 + 111 = 580.
  ASSERT_EQ(ar::subject(5).support_lines.size(), 3u);
  enum class Effect { Nothing, Subject, NextFocus, CycleState, ResetView };
  const struct {
    const char* name;
    std::size_t subject;
    float x, y;
    Effect effect;
    std::size_t to = 0;
  } rows[] = {
      {"previous category", 5, 100, 160, Effect::Subject, 0},
      {"next category", 5, 500, 160, Effect::Subject, 10},
      {"between the category buttons", 5, 200, 160, Effect::Nothing},
      {"previous subject", 5, 100, 230, Effect::Subject, 4},
      {"next subject", 5, 400, 230, Effect::Subject, 6},
      {"past the subject buttons", 5, 580, 230, Effect::Nothing},
      {"state row", 5, 300, 760, Effect::CycleState},
      {"state row of subject 4", 4, 300, 664, Effect::CycleState},
      {"below the state row", 4, 300, 708, Effect::Nothing},
      {"focus on subject 5", 5, 100, 800, Effect::NextFocus},
      {"focus on subject 4", 4, 100, 716, Effect::NextFocus},
      {"focus on subject 0", 0, 100, 580, Effect::NextFocus},
      {"focus button's lower edge", 0, 100, 624, Effect::Nothing},
      {"no state row without states", 0, 300, 760, Effect::Nothing},
      {"reset view", 0, 300, 600, Effect::ResetView},
      {"between focus and reset", 0, 222, 600, Effect::Nothing},
  };
  for (const auto& row : rows) {
    Archive f(row.subject);
    f.archive().yaw = 1.0f;
    f.archive().manual_orbit = true;
    f.archive().zoom = 1.2f;
    gp::SystemsArchive expected = f.archive();
    switch (row.effect) {
      case Effect::Nothing: break;
      case Effect::Subject: expected = fresh(row.to); break;
      case Effect::NextFocus: expected.focus = (expected.focus + 1) % ar::subject(row.subject).parts.size(); break;
      case Effect::CycleState: expected.cycle_state(); break;
      case Effect::ResetView: expected = fresh(row.subject); break;
    }
    f.click(row.x, row.y);
    EXPECT_FALSE(f.frame(0.0f));
    EXPECT_EQ(f.archive(), expected) << row.name;
    EXPECT_EQ(f.front.state.screen, gp::screen::kSystemsArchive) << row.name;
  }

  // Only a release counts, and only on the canvas.
  Archive pressed(5);
  pressed.click(100, 800, kPress);
  pressed.frame(0.0f);
  EXPECT_EQ(pressed.archive(), opened(5));
  Archive letterboxed(5);
  letterboxed.client.pointer = gp::PointerState{100, 5, 2048, 1400, kRelease};  // above the canvas
  letterboxed.frame(0.0f);
  EXPECT_EQ(letterboxed.archive(), opened(5));

  // The pointer acts after the keys of the same frame.
  Archive both(0);
  both.client.press({InputAction::UiRight});
  both.click(100, 580);
  both.frame(0.0f);
  EXPECT_EQ(both.archive().subject, 1u);
  EXPECT_EQ(both.archive().focus, 1u);
}

TEST(ArchiveInput, BackLandsOnTheTitleWithTheArchiveSelected) {
  struct Leave {
    const char* name;
    std::function<void(Archive&)> act;
  };
  const Leave ways[] = {
      {"MenuBack", [](Archive& f) { f.client.press({InputAction::MenuBack, InputAction::UiRight}); }},
      {"UiCancel", [](Archive& f) { f.client.press({InputAction::UiCancel, InputAction::UiActivate}); }},
      {"back button", [](Archive& f) { f.click(500, 580); }},
      {"back button of subject 5", [](Archive& f) { f.click(500, 800); }},
  };
  for (const Leave& way : ways) {
    Archive f(way.name == std::string("back button of subject 5") ? 5 : 0);
    way.act(f);
    EXPECT_FALSE(f.frame(0.05f));
    EXPECT_EQ(f.front.state.screen, gp::screen::kTitle) << way.name;
    EXPECT_EQ(f.front.state.selected, 6u) << way.name;
    EXPECT_EQ(f.front.state.status_copy, "SELECT A DEPLOYMENT MODE") << way.name;
  }
  // A back key takes the whole frame: nothing else ran.
  Archive f(0);
  const gp::SystemsArchive before = f.archive();
  f.client.press({InputAction::MenuBack, InputAction::UiRight, InputAction::UiActivate});
  f.frame(0.05f);
  EXPECT_EQ(f.archive(), before);
}

TEST(ArchiveInput, OpeningFromTheTitleShowsTheSubjectAfresh) {
  Frontend f;
  f.front.state.archive.subject = 7;
  f.front.state.archive.yaw = 3.0f;
  f.front.state.archive.zoom = 0.6f;
  f.front.state.archive.manual_orbit = true;
  f.front.state.selected = 6;
  f.client.press({InputAction::UiActivate});
  EXPECT_FALSE(f.frame());
  EXPECT_EQ(f.front.state.screen, gp::screen::kSystemsArchive);
  EXPECT_EQ(f.front.state.archive, fresh(7));
}

}  // namespace
}  // namespace archive_input_test
