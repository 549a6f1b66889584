// Modifiers: the element rules of `then`, the capacity, the fold into the
// resolved record at a density, equality and the dirty flags of a change.
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>

#include "qorv_ui/ui_modifier.h"

namespace qorv_ui {
namespace ui_modifier_test {
namespace {

// NaN fails every ordered comparison, so a range check that merely looks for values below or above
// its limits would let it through.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Appends every element, failing the test on a refusal.
UiModifier chain(std::initializer_list<UiModifierElement> elements, UiModifier start = {}) {
  // `then` is called on an rvalue, so the list is moved into the call and has to be put back from
  // the result before the next round.
  for (const auto& e : elements) {
    auto next = std::move(start).then(e);
    EXPECT_TRUE(next.has_value()) << debug_string(next.error());
    // EXPECT_TRUE records a failure but lets the function go on, so this exit keeps the
    // dereference below from reading a refused result. The caller then gets an empty modifier.
    if (!next) return {};
    start = std::move(*next);
  }
  return start;
}

TEST(UiModifier, ElementRulesOfThen) {
  struct Row {
    std::string name;
    UiModifierElement element;
    std::optional<UiModifierErrorKind> refusal;
  };
  // Both ends of 0 to 1 are accepted for alpha, and 1 for a fraction, while a weight has to be
  // finite and above 0. An absent fraction axis is not checked: (none, 1) passes, while (NaN,
  // none) fails on its first axis.
  const Row rows[] = {
      {"alpha 1.5", UiAlpha{1.5f}, UiModifierErrorKind::InvalidAlpha},
      {"alpha -0.1", UiAlpha{-0.1f}, UiModifierErrorKind::InvalidAlpha},
      {"alpha NaN", UiAlpha{kNaN}, UiModifierErrorKind::InvalidAlpha},
      {"alpha 0", UiAlpha{0.0f}, std::nullopt},
      {"alpha 1", UiAlpha{1.0f}, std::nullopt},
      {"fraction (none, 1)", UiFraction{std::nullopt, 1.0f}, std::nullopt},
      {"fraction (none, none)", UiFraction{}, std::nullopt},
      {"fraction (NaN, none)", UiFraction{kNaN, std::nullopt}, UiModifierErrorKind::InvalidFraction},
      {"fraction (0.5, 1.01)", UiFraction{0.5f, 1.01f}, UiModifierErrorKind::InvalidFraction},
      {"fraction (-0.01, none)", UiFraction{-0.01f, std::nullopt}, UiModifierErrorKind::InvalidFraction},
      {"weight 0", UiWeight{0.0f, true}, UiModifierErrorKind::InvalidWeight},
      {"weight -1", UiWeight{-1.0f, true}, UiModifierErrorKind::InvalidWeight},
      {"weight infinite", UiWeight{kInf, true}, UiModifierErrorKind::InvalidWeight},
      {"weight NaN", UiWeight{kNaN, false}, UiModifierErrorKind::InvalidWeight},
      {"weight 2 without fill", UiWeight{2.0f, false}, std::nullopt},
      // Sizes, paddings and radii are taken as they are; layout reads them as 0.
      {"width -10", UiWidth{-10.0f}, std::nullopt},
      {"padding NaN", UiPadding{kNaN, 0, 0, 0}, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto m = UiModifier{}.then(row.element);
    if (row.refusal) {
      ASSERT_FALSE(m.has_value());
      EXPECT_EQ(m.error(), UiModifierError::of(*row.refusal));
    } else {
      ASSERT_TRUE(m.has_value());
      EXPECT_EQ(m->elements().size(), 1u);
    }
  }
}

TEST(UiModifier, CapacityIsCheckedAfterTheElementRule) {
  UiModifier m;
  // 32 is the default capacity, so all of these fit and the 33rd element, tried below, is the
  // first to be refused.
  for (int i = 0; i < 32; ++i) m = *std::move(m).then(UiOffset{1.0f, 0.0f});
  EXPECT_EQ(m.elements().size(), 32u);
  // `then` takes over the list it is called on, so the refusals are tried on a copy and m stays
  // full for the second one.
  UiModifier copy = m;
  const auto full = std::move(copy).then(UiBackground{0x112233ffu});
  ASSERT_FALSE(full.has_value());
  EXPECT_EQ(full.error(), UiModifierError::full(32));
  EXPECT_EQ(full.error().code(), 8);
  // An invalid element is refused for what it is, even into a full list.
  copy = m;
  EXPECT_EQ(std::move(copy).then(UiAlpha{2.0f}).error(), UiModifierError::of(UiModifierErrorKind::InvalidAlpha));
  // A smaller list of the caller's choosing.
  auto small = UiModifier(1).then(UiClip{2.0f});
  ASSERT_TRUE(small.has_value());
  EXPECT_EQ(std::move(*small).then(UiClip{3.0f}).error(), UiModifierError::full(1));
}

TEST(UiModifier, ErrorCodesFollowTheirOrder) {
  // Value errors come first, from NonFinite at 0 to BlankText at 7. A full list has 8, checked in
  // the capacity test, and the element refusals follow from 9 to 11.
  EXPECT_EQ(UiModifierError::of_value(UiValueError::NonFinite).code(), 0);
  EXPECT_EQ(UiModifierError::of_value(UiValueError::BlankText).code(), 7);
  EXPECT_EQ(UiModifierError::of(UiModifierErrorKind::InvalidFraction).code(), 9);
  EXPECT_EQ(UiModifierError::of(UiModifierErrorKind::InvalidWeight).code(), 10);
  EXPECT_EQ(UiModifierError::of(UiModifierErrorKind::InvalidAlpha).code(), 11);
  EXPECT_EQ(debug_string(UiModifierError::full(32)), "Capacity(32)");
  EXPECT_EQ(debug_string(UiModifierError::of_value(UiValueError::NegativeSize)), "Value(NegativeSize)");
}

TEST(UiModifier, SizeAndSemanticsShorthands) {
  const auto sized = UiModifier{}.size(120.0f, 40.0f);
  ASSERT_TRUE(sized.has_value());
  EXPECT_EQ(*sized, chain({UiWidth{120.0f}, UiHeight{40.0f}}));
  // The first refusal: in a list of one the width fits and the height does not.
  EXPECT_EQ(UiModifier(1).size(1.0f, 2.0f).error(), UiModifierError::full(1));

  std::string role = "button";
  const auto named = UiModifier{}.semantics(role, "Deploy");
  role = "changed";  // the element holds its own copy
  const auto* s = ui_last_element<UiSemantics>(*named);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->role.as_str(), "button");
  EXPECT_EQ(s->label.as_str(), "Deploy");
}

TEST(UiModifier, ResolveFoldsEachKindByItsRule) {
  // Scale 1 leaves lengths unscaled, so the numbers below show the folding and rounding alone.
  const UiDensity one{1.0f, 1.0f};
  UiResolvedModifier defaults;
  EXPECT_EQ(UiModifier{}.resolve(one), defaults);
  EXPECT_TRUE(defaults.fill) << "no weight element: fill";
  EXPECT_EQ(defaults.alpha, 1.0f);

  // Several kinds appear twice, with values that tell the possible rules apart: for the minimum
  // width, 30 then 20, taking the last would give 20 and adding would give 50.
  const UiModifier m = chain({
      UiWidth{50.0f}, UiWidth{100.4f},                         // last
      UiHeight{-10.0f},                                        // at least 0
      UiMinWidth{30.0f}, UiMinWidth{20.0f}, UiMinHeight{-5.0f},  // largest, never below 0
      UiFraction{0.25f, std::nullopt}, UiFraction{std::nullopt, 0.75f},  // per axis
      UiWeight{3.0f, false},
      UiPadding{8, 8, 8, 8}, UiPadding{4, -2, 0, 0},           // summed, negative sides 0
      UiOffset{-3.0f, 2.0f}, UiOffset{1.0f, 1.0f},             // summed, may be negative
      UiBackground{0x10203040u}, UiBackground{0x50607080u},    // last
      UiBorder{1.5f, 0xffffffffu, 4.0f},
      UiClip{-2.0f},
      UiAlpha{0.5f}, UiAlpha{0.5f},                            // product
      UiFocusTarget{UiSharedText("deploy"), true}, UiMarker{}, UiAnnotation{UiSharedText("note")},
  });
  const UiResolvedModifier r = m.resolve(one);
  EXPECT_EQ(r.width, 100);
  EXPECT_EQ(r.height, 0);
  EXPECT_EQ(r.min_width, 30);
  EXPECT_EQ(r.min_height, 0);
  // An axis left out of a fraction element does not reset it: the second element sets the height
  // and leaves the width's 0.25 in place.
  EXPECT_EQ(r.width_fraction, 0.25f);
  EXPECT_EQ(r.height_fraction, 0.75f);
  EXPECT_EQ(r.weight, 3.0f);
  EXPECT_FALSE(r.fill);
  // Negative sides are cut to 0 before the sum, not after: the top is 8 + 0 = 8, where adding -2
  // would give 6.
  EXPECT_EQ(r.padding, (UiInsets{12, 8, 8, 8}));
  EXPECT_EQ(r.offset_x, -2);
  EXPECT_EQ(r.offset_y, 3);
  EXPECT_EQ(r.background, 0x50607080u);
  EXPECT_EQ(r.border, (UiResolvedBorder{1.5f, 0xffffffffu, 4.0f})) << "border stays logical";
  EXPECT_EQ(r.clip_radius, 0) << "a negative clip radius still clips, with radius 0";
  // 0.5 x 0.5 is exact in binary, so comparing the floats for equality holds here.
  EXPECT_EQ(r.alpha, 0.25f);
}

TEST(UiModifier, PixelsRoundHalfUpAtTheDensity) {
  struct Row {
    float width;
    float scale;
    std::int32_t pixels;
  };
  // The rule is floor(length x scale + 0.5), kept between 0 and the largest 32-bit value. 10 x
  // 1.25 = 12.5 becomes floor(13.0) = 13; 3e9 is above 2147483647 and stops there instead of
  // overflowing; NaN gives 0.
  const Row rows[] = {
      {100.4f, 1.5f, 151},  // 150.6 + 0.5, floored
      {-10.0f, 1.5f, 0},
      {10.0f, 1.25f, 13},   // 12.5 rounds up
      {-0.2f, 1.0f, 0},
      {3e9f, 1.0f, 2147483647},  // saturates
      {kNaN, 1.0f, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.width);
    EXPECT_EQ(chain({UiWidth{row.width}}).resolve({row.scale, 1.0f}).width, row.pixels);
  }
  // Offsets keep their sign: -0.6 rounds to -1.
  EXPECT_EQ(chain({UiOffset{-0.6f, 0.4f}}).resolve({1.0f, 1.0f}).offset_x, -1);
  EXPECT_EQ(chain({UiOffset{-0.6f, 0.4f}}).resolve({1.0f, 1.0f}).offset_y, 0);
  // text_scale plays no part in modifier lengths.
  EXPECT_EQ(chain({UiPadding{10, 10, 10, 10}}).resolve({2.0f, 1.5f}).padding, (UiInsets{20, 20, 20, 20}));
}

TEST(UiModifier, DirtyImpactOfAChange) {
  const UiModifier a = chain({UiBackground{0x111111ffu}, UiBackground{0x222222ffu}});
  const UiModifier swapped = chain({UiBackground{0x222222ffu}, UiBackground{0x111111ffu}});
  // Only the last colour counts, but the lists differ: both lists' flags.
  EXPECT_EQ(a.resolve({}).background, 0x222222ffu);
  // Order matters to the comparison although both lists hold the same elements; 0x08 is the flag a
  // background raises.
  EXPECT_EQ(a.dirty_impact_compared_with(swapped), 0x08);
  EXPECT_EQ(a.dirty_impact_compared_with(a), 0);

  struct Row {
    std::string name;
    UiModifier before;
    UiModifier after;
    // The expected bits are the union of those raised by the elements of both lists.
    std::uint8_t flags;
  };
  // An unchanged element adds its flags as soon as the lists differ: in the alpha row the width
  // stays at 5, yet its 0x1e is in the result. Some unions add nothing, as 0x1c and 0x1e already
  // contain 0x08. Texts built separately from the same characters compare equal, so the first row
  // raises nothing.
  const Row rows[] = {
      {"equal with shared texts", chain({UiSemantics{UiSharedText("button"), UiSharedText("Go")}}),
       chain({UiSemantics{UiSharedText("button"), UiSharedText("Go")}}), 0},
      {"width changed", chain({UiWidth{10}}), chain({UiWidth{11}}), 0x1e},
      {"offset added to a background", chain({UiBackground{1}}), chain({UiBackground{1}, UiOffset{1, 0}}), 0x1c | 0x08},
      {"clip removed", chain({UiClip{2}}), UiModifier{}, 0x18},
      {"focus identifier", chain({UiFocusTarget{UiSharedText("a"), true}}),
       chain({UiFocusTarget{UiSharedText("b"), true}}), 0x70},
      {"interaction", chain({UiInteraction{1, 2, 3, 2.0f, true}}), chain({UiInteraction{1, 2, 3, 2.0f, false}}), 0x78},
      {"text input", chain({UiTextInput{true}}), chain({UiTextInput{std::nullopt}}), 0x60},
      {"marker and drag", chain({UiMarker{}}), chain({UiDrag{true}}), 0x30},
      {"annotation", chain({UiAnnotation{UiSharedText("x")}}), chain({UiAnnotation{UiSharedText("y")}}), 0x20},
      {"alpha beside a width", chain({UiWidth{5}, UiAlpha{1}}), chain({UiWidth{5}, UiAlpha{0.5f}}), 0x1e | 0x08},
      {"capacity only", UiModifier(8), UiModifier(9), 0},
      {"NaN never equals itself", chain({UiWidth{kNaN}}), chain({UiWidth{kNaN}}), 0x1e},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.before.dirty_impact_compared_with(row.after), row.flags);
  }
  EXPECT_NE(UiModifier(8), UiModifier(9)) << "capacities differ: not equal, though no element raises a flag";
}

TEST(UiModifier, LastElementOfAKindIsReadLastFirst) {
  // The two interaction elements differ in every field, so 5 and false can come only from the
  // later one.
  const UiModifier m = chain({UiInteraction{1, 2, 3, 1.0f, true}, UiWidth{4}, UiInteraction{5, 6, 7, 2.0f, false}});
  const auto* feedback = ui_last_element<UiInteraction>(m);
  ASSERT_NE(feedback, nullptr);
  EXPECT_EQ(feedback->hover_overlay, 5u);
  EXPECT_FALSE(feedback->enabled);
  // A kind that is absent gives null, so callers have to test the pointer before reading it.
  EXPECT_EQ(ui_last_element<UiDrag>(m), nullptr);
}

}  // namespace
}  // namespace ui_modifier_test
}  // namespace qorv_ui
