// The action vocabulary, the default profile and the checks every binding
// change passes.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <vector>

#include "qorv_player_input/bindings.h"

namespace bindings_test {
namespace {

using namespace qorv_player_input;
using A = QorvAction;
using Err = InputBindingError;

// The filter walks all_actions(), so comparing the vectors checks the order within a group as well
// as its members. Combat is compared in full, while Interface is pinned by its size and three
// positions.
TEST(ActionVocabulary, GroupsListTheirActionsInIndexOrder) {
  std::vector<A> combat;
  std::vector<A> interface;
  for (const A a : all_actions()) {
    if (group(a) == ActionGroup::Combat) combat.push_back(a);
    if (group(a) == ActionGroup::Interface) interface.push_back(a);
  }
  EXPECT_EQ(combat, (std::vector<A>{A::PrimaryFire, A::GuidedOrdnance, A::CycleWarhead, A::AcquireTarget, A::AimZoom,
                                    A::AimCannonUp, A::AimCannonDown, A::DecoyFlare, A::TogglePrimaryWeapon}));
  // This is an assertion because front(), [6] and back() below are undefined on a vector that is
  // too short.
  ASSERT_EQ(interface.size(), 15u);
  EXPECT_EQ(interface.front(), A::MenuBack);
  EXPECT_EQ(interface[6], A::UiDelete);
  EXPECT_EQ(interface.back(), A::ArchiveCycleState);
  EXPECT_EQ(label(ActionGroup::Interface), "INTERFACE");
  EXPECT_EQ(label(A::TogglePrimaryWeapon), "Switch Plasma / Beam");
  EXPECT_EQ(name(A::DeployableRequest), "DeployableRequest");
  // Classes are not groups: the archive is interface, tactical is gameplay.
  EXPECT_EQ(conflict_class(A::ArchiveZoomIn), ConflictClass::Interface);
  EXPECT_EQ(conflict_class(A::ViewScoreboard), ConflictClass::Gameplay);
  // 46 is the highest index that maps to an action, and 47 must give an empty result rather than a
  // value past the end.
  EXPECT_EQ(action_from_index(46), A::DeployableRequest);
  EXPECT_FALSE(action_from_index(47));
}

// Within one conflict class the defaults use each key and each control once,
// every default key is bindable, and the defaults pass the check.
TEST(DefaultProfile, IsValidAndFreeOfConflictsWithinEachClass) {
  const InputBindingProfile& d = InputBindingProfile::defaults();
  ASSERT_TRUE(d.validate());
  // The class is part of each set's key, so one key may serve two classes. Key 82, for example,
  // belongs to both GuidedOrdnance and ArchiveCycleState by default, and that is no conflict.
  std::set<std::pair<ConflictClass, int>> keys;
  std::set<std::pair<ConflictClass, int>> controls;
  for (const A a : all_actions()) {
    for (const auto& k : {d.keys(a).primary, d.keys(a).secondary}) {
      if (!k) continue;
      EXPECT_TRUE(is_bindable_key(*k)) << name(a);
      EXPECT_TRUE(keys.insert({conflict_class(a), *k}).second) << name(a) << " key " << *k;
    }
    const ControllerBinding c = d.control(a);
    if (c.is_bound()) {
      // Kind and index are packed into one number. Indices stay far below 100, so two different
      // controls cannot collide. Unbound actions are left out, since they would all insert the
      // same value.
      EXPECT_TRUE(controls.insert({conflict_class(a), static_cast<int>(c.kind) * 100 + c.index}).second) << name(a);
    }
  }
  EXPECT_TRUE(d.keys(A::CaptureHangar).empty());
  EXPECT_TRUE(d.keys(A::UiCancel).empty());
  EXPECT_EQ(d.keys(A::Boost), (KeyboardBinding{66, 340}));
  EXPECT_EQ(d.control(A::MoveForward), ControllerBinding::axis_negative(1));
  EXPECT_FALSE(d.control(A::ToggleRecording).is_bound());
  EXPECT_EQ(PlayerInputProfile::defaults(InputProfileOrigin::Rejected).origin, InputProfileOrigin::Rejected);
}

TEST(BindableKeys, FollowTheHostsKeyTable) {
  // The codes probe both sides of the table's gaps: 269 and 280 are accepted here, while 270 and
  // 279 are refused below. Moving a range by one code makes a probe fail.
  for (const std::uint32_t code : {32u, 39u, 44u, 57u, 59u, 61u, 65u, 93u, 96u, 161u, 162u, 256u, 269u, 280u, 284u,
                                   290u, 314u, 320u, 336u, 340u, 348u}) {
    EXPECT_TRUE(is_bindable_key(code)) << code;
  }
  for (const std::uint32_t code : {0u, 31u, 33u, 40u, 43u, 58u, 60u, 62u, 64u, 94u, 95u, 97u, 160u, 163u, 255u, 270u,
                                   279u, 285u, 289u, 315u, 319u, 337u, 339u, 349u, 383u, 65535u}) {
    EXPECT_FALSE(is_bindable_key(code)) << code;
  }
}

TEST(ProfileCheck, RangesAreInclusiveAndTestedInOrder) {
  struct Row {
    float dead_zone;
    float sensitivity;
    std::optional<Err::Kind> error;
  };
  // Comparisons with NaN are false, so a check that asks whether a value is below the minimum or
  // above the maximum would let it through. These rows demand that it is reported as an error.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const Row rows[] = {
      {0.05f, 0.5f, std::nullopt},  {0.6f, 2.0f, std::nullopt},        {0.04f, 1.0f, Err::Kind::InvalidDeadZone},
      {0.61f, 1.0f, Err::Kind::InvalidDeadZone}, {nan, 1.0f, Err::Kind::InvalidDeadZone},
      {0.22f, 0.49f, Err::Kind::InvalidSensitivity}, {0.22f, 2.01f, Err::Kind::InvalidSensitivity},
      {0.22f, nan, Err::Kind::InvalidSensitivity}, {0.22f, inf, Err::Kind::InvalidSensitivity},
      // The dead zone is reported before the sensitivity.
      {0.9f, 9.0f, Err::Kind::InvalidDeadZone},
  };
  for (const Row& r : rows) {
    InputBindingProfile p = InputBindingProfile::defaults();
    // The fields are written directly, which runs no check. The profile may therefore hold an
    // invalid value until validate() is called.
    p.dead_zone = r.dead_zone;
    p.sensitivity = r.sensitivity;
    const auto checked = p.validate();
    if (!r.error) {
      EXPECT_TRUE(checked) << r.dead_zone << " " << r.sensitivity;
    } else {
      ASSERT_FALSE(checked) << r.dead_zone << " " << r.sensitivity;
      EXPECT_EQ(checked.error().kind, *r.error) << r.dead_zone << " " << r.sensitivity;
    }
  }
}

TEST(ProfileCheck, RequiredActionsKeepABinding) {
  const InputBindingProfile& d = InputBindingProfile::defaults();
  // A controller binding alone keeps UiActivate bound.
  const auto no_keys = d.with_keyboard(A::UiActivate, {});
  ASSERT_TRUE(no_keys);
  EXPECT_TRUE(no_keys->keys(A::UiActivate).empty());

  // MenuBack still has its default key here, so dropping the controller succeeds. Removing the key
  // from that result would leave no binding at all, and that second step is the one refused.
  const auto no_pad = d.with_controller(A::MenuBack, ControllerBinding::unbound());
  ASSERT_TRUE(no_pad);
  const auto nothing = no_pad->with_keyboard(A::MenuBack, {});
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error(), (Err{Err::Kind::RequiredActionUnbound, A::MenuBack}));
  EXPECT_EQ(debug_string(nothing.error()), "RequiredActionUnbound(MenuBack)");

  // Two unbound at once: the lower index is named.
  InputBindingProfile both = d;
  // The arrays are written directly because with_keyboard() and with_controller() would refuse the
  // step that removes an action's last binding. UiDown is cleared first, so the expected UiUp
  // shows that index order decides, not the order of the changes.
  for (const A a : {A::UiDown, A::UiUp}) {
    both.keyboard[index(a)] = {};
    both.controller[index(a)] = {};
  }
  EXPECT_EQ(both.validate().error().action, A::UiUp);
  // UiDelete and UiCancel may go unbound.
  EXPECT_TRUE(d.with_keyboard(A::UiDelete, {}).value().with_controller(A::UiDelete, {}));
  // UiCancel has no default key, so this leaves it without any binding and the result is still
  // valid.
  EXPECT_TRUE(d.with_controller(A::UiCancel, {}));
}

TEST(ProfileCheck, ChangesOfAnInvalidProfileFailOnItsFirstFault) {
  InputBindingProfile p = InputBindingProfile::defaults();
  p.dead_zone = 0.7f;
  p.sensitivity = 3.0f;
  // The requested key is fine in itself. The call fails because the whole resulting profile is
  // checked, and the dead zone comes before the sensitivity.
  const auto changed = p.with_keyboard(A::AimZoom, {90, std::nullopt});
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().kind, Err::Kind::InvalidDeadZone);
  // The given profile is untouched.
  EXPECT_EQ(p.dead_zone, 0.7f);
}

TEST(KeyboardConflict, ScansInIndexOrderWithinTheExceptedActionsClass) {
  const InputBindingProfile& d = InputBindingProfile::defaults();
  struct Row {
    std::optional<A> except;
    std::optional<A> expected;
  };
  // Key 87 belongs to MoveForward and UiUp. The excepted action is skipped itself and also limits
  // the scan to its own class: UiDown finds UiUp, StrafeLeft finds MoveForward, and MoveForward
  // finds nothing because it is the sole gameplay user.
  const Row rows[] = {
      {std::nullopt, A::MoveForward}, {A::UiDown, A::UiUp}, {A::StrafeLeft, A::MoveForward},
      {A::MusicNext, std::nullopt},   {A::MoveForward, std::nullopt},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(d.keyboard_conflict(87, r.except), r.expected) << (r.except ? name(*r.except) : "none");
  }
  EXPECT_EQ(d.keyboard_conflict(82, A::LobbyReady), std::nullopt);
  // Without an excepted action every class is scanned, so the lowest index using the key is
  // returned. Naming UiUp below skips GuidedOrdnance, which is in another class.
  EXPECT_EQ(d.keyboard_conflict(82, std::nullopt), A::GuidedOrdnance);
  EXPECT_EQ(d.keyboard_conflict(82, A::UiUp), A::ArchiveCycleState);
}

TEST(SelectedController, IsGivenOnlyWhenItIsAUsableIdentifier) {
  PlayerInputProfile p = PlayerInputProfile::defaults(InputProfileOrigin::Stored);
  EXPECT_FALSE(p.selected_controller_guid());
  // The field accepts any string, and selected_controller_guid() does the filtering on reading.
  // Callers that read the field directly get the unfiltered text.
  p.selected_controller = "030000005e040000ea02000000007801";
  EXPECT_EQ(p.selected_controller_guid(), "030000005e040000ea02000000007801");
  // One character over the limit: the profile reader accepts 64.
  p.selected_controller = std::string(65, 'a');
  EXPECT_FALSE(p.selected_controller_guid());
  p.selected_controller = "";
  EXPECT_FALSE(p.selected_controller_guid());
  p.selected_controller = "\xff";
  EXPECT_FALSE(p.selected_controller_guid());
}

}  // namespace

}  // namespace bindings_test
