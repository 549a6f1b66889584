// The shared value rules: identifiers, uniqueness, directions, frames, bounds
// and the topology report, at their tolerances.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "vevo_daza_dove/messages.h"
#include "vevo_daza_dove/validation_support.h"

namespace validation_support_test {
namespace {

using namespace vevo_daza_dove;
namespace vs = validation_support;

// Feeds hand-picked values to each rule and compares the outcome as text, "ok" or the exact
// message. Most cases start from a value that passes and spoil one thing, so a wrong message
// points at one rule. Infinity and NaN are tried apart from plain out-of-range values, because NaN
// compares false with everything and slips through a check written as "too small or too large".
const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Folds both outcomes into one string, so a single comparison covers success and failure, and
// checks the error kind on the way. The message must live longer than the result it came from: the
// topology helper returns this view after its temporary result is gone.
std::string_view message_of(const ShipResult<void>& r) {
  if (r) return "ok";
  EXPECT_EQ(r.error().kind, ShipDataErrorKind::Validation);
  return r.error().message;
}

TEST(ValidationSupport, IdentifiersAreOneTo96Bytes) {
  std::string two_byte;
  // 48 copies of a two-byte character make exactly 96 bytes. One more copy gives 98 bytes but only
  // 49 characters, so a limit that counted characters would wrongly accept it.
  for (int i = 0; i < 48; ++i) two_byte += "\xC3\xA9";
  EXPECT_EQ(message_of(vs::identifier(std::string(96, 'a'))), "ok");
  EXPECT_EQ(message_of(vs::identifier(two_byte)), "ok");
  EXPECT_EQ(message_of(vs::identifier(two_byte + "\xC3\xA9")), msg::kInvalidIdentifier);
  EXPECT_EQ(message_of(vs::identifier(std::string(97, 'a'))), msg::kInvalidIdentifier);
  EXPECT_EQ(message_of(vs::identifier("")), msg::kInvalidIdentifier);
  EXPECT_EQ(message_of(vs::identifier(" \x01")), "ok") << "no character is excluded";
}

TEST(ValidationSupport, UniquenessComparesExactBytesWithinOneList) {
  const auto same = [](const std::string& s) -> const std::string& { return s; };
  EXPECT_EQ(message_of(vs::unique(std::vector<std::string>{}, same)), "ok");
  // Case and a trailing space both count as differences, so nothing is folded or trimmed before
  // comparing.
  EXPECT_EQ(message_of(vs::unique(std::vector<std::string>{"a", "A", "a "}, same)), "ok");
  // The repeated entries are not neighbours, so comparing adjacent items of the unsorted list
  // would miss them.
  EXPECT_EQ(message_of(vs::unique(std::vector<std::string>{"a", "b", "a"}, same)), msg::kIdentifiersNotUnique);
  // Empty strings are compared like any others; refusing an empty identifier is left to the
  // identifier rule.
  EXPECT_EQ(message_of(vs::unique(std::vector<std::string>{"", ""}, same)), msg::kIdentifiersNotUnique);
}

TEST(ValidationSupport, DirectionsAreFiniteUnitVectorsWithinTolerance) {
  struct Row {
    ShipVector3 v;
    bool ok;
  };
  // The length may differ from 1 by about 0.015: 1.01 is off by 0.01 and passes, 1.02 is off by
  // 0.02 and fails, and the same holds below 1. The zero vector is off by a full 1.
  const Row rows[] = {
      {{0, 0, 1}, true},
      {{0, 0, 1.01}, true},
      {{0, 0, 1.02}, false},
      {{0, 0, 0.99}, true},
      {{0, 0, 0.98}, false},
      {{0, 0, -1}, true},
      {{0, 0, 0}, false},
      {{kNaN, 0, 1}, false},
      {{0, kInf, 0}, false},
      // Length sqrt(fma(x, x, fma(y, y, z·z))): these sit on the 0.015 edge,
      // where the fused evaluation and one with separate roundings disagree.
      {{-0.50483624266121729, 0.86771770258788827, -0.14977101425610251}, true},
      {{-0.3700703939015656, -0.85801817612279596, 0.39633030795089447}, false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(message_of(vs::direction(row.v)), row.ok ? "ok" : msg::kInvalidDirection)
        << row.v.x << " " << row.v.y << " " << row.v.z;
  }
}

TEST(ValidationSupport, FramesCheckPositionThenAxesThenOrthogonality) {
  struct Row {
    ShipFrame f;
    std::string_view expected;
  };
  // Up = (0.02, 1, 0) against forward = (1, 0, 0) has a dot product of 0.02, inside the 0.025
  // limit; 0.03 is outside. Its length is still about 1.0005, so only the orthogonality rule can
  // refuse it. The row with an infinite position and parallel axes of length 5 breaks all three
  // rules and must report the position, the first one checked.
  const Row rows[] = {
      {{{0, 0, 0}, {0, 0, 1}, {0, 1, 0}}, "ok"},
      {{{0, 0, 0}, {0, 0, 1.01}, {0, 1, 0}}, "ok"},
      {{{0, 0, 0}, {0, 0, 1.02}, {0, 1, 0}}, msg::kInvalidDirection},
      {{{0, 0, 0}, {0, 0, 1}, {0, 1.02, 0}}, msg::kInvalidDirection},
      {{{0, 0, 0}, {1, 0, 0}, {0.02, 1, 0}}, "ok"},
      {{{0, 0, 0}, {1, 0, 0}, {0.03, 1, 0}}, msg::kAxesNotOrthogonal},
      {{{0, 0, 0}, {0, 0, 1}, {0, 0, 1}}, msg::kAxesNotOrthogonal},
      {{{kInf, 0, 0}, {0, 0, 5}, {0, 0, 5}}, msg::kInvalidFramePosition},
      {{{0, kNaN, 0}, {0, 0, 1}, {0, 1, 0}}, msg::kInvalidFramePosition},
      {{{0, 0, 0}, {0, 0, 1}, {kNaN, 1, 0}}, msg::kInvalidDirection},
      // |fma(fx, ux, fma(fy, uy, fz·uz))| on the 0.025 edge.
      {{{0, 0, 0},
        {0.69818521164743519, 0.4188188924100622, 0.58062737241473095},
        {-0.63308660580906506, 0.72036834974920483, 0.28470554326649272}},
       "ok"},
      {{{0, 0, 0},
        {0.41383511394471389, 0.79518460061665197, -0.44319515950481858},
        {0.66245248318000305, -0.57869673932673915, -0.47614382096527003}},
       msg::kAxesNotOrthogonal},
  };
  for (const auto& row : rows) EXPECT_EQ(message_of(vs::frame(row.f)), row.expected);
}

TEST(ValidationSupport, BoundsNeedFiniteCornersAndVolumeOnEveryAxis) {
  const ShipBounds good{{-1, -1, -1}, {1, 1, 1}};
  EXPECT_EQ(message_of(vs::bounds(good)), "ok");
  for (int axis = 0; axis < 3; ++axis) {
    // Against a minimum of -1 these are a flat box, a reversed one and two non-finite corners.
    for (const double max : {-1.0, -2.0, kNaN, kInf}) {
      // A fresh copy on each pass keeps the other two axes valid, so each axis has to be checked
      // in its own right.
      ShipBounds b = good;
      double* coordinate[] = {&b.maximum.x, &b.maximum.y, &b.maximum.z};
      *coordinate[axis] = max;
      EXPECT_EQ(message_of(vs::bounds(b)), msg::kInvalidBounds) << axis << " " << max;
    }
  }
  // Here the maximum still exceeds the minimum, so only a finiteness check on the minimum corner
  // refuses it.
  EXPECT_EQ(message_of(vs::bounds({{-kInf, -1, -1}, {1, 1, 1}})), msg::kInvalidBounds);
}

TEST(ValidationSupport, TopologyMustBeProductionReady) {
  const ShipTopology ready{0, 0, 0, 7, -3.5, 1, true};
  EXPECT_EQ(message_of(vs::topology(ready)), "ok");
  // Spoils one field of a copy of the ready report, so each refusal below comes from that field
  // alone.
  const auto with = [&](auto change) {
    ShipTopology t = ready;
    change(t);
    return message_of(vs::topology(t));
  };
  EXPECT_EQ(with([](ShipTopology& t) { t.boundary_edge_count = 1; }), msg::kTopologyNotReady);
  // A negative count is refused too, so the rule is "equal to zero"; a test for "greater than
  // zero" would let -1 through.
  EXPECT_EQ(with([](ShipTopology& t) { t.non_manifold_edge_count = -1; }), msg::kTopologyNotReady);
  EXPECT_EQ(with([](ShipTopology& t) { t.degenerate_triangle_count = 2; }), msg::kTopologyNotReady);
  EXPECT_EQ(with([](ShipTopology& t) { t.needle_triangle_count = -1; }), msg::kTopologyNotReady);
  EXPECT_EQ(with([](ShipTopology& t) { t.connected_surface_count = 0; }), msg::kTopologyNotReady);
  EXPECT_EQ(with([](ShipTopology& t) { t.production_hull_ready = false; }), msg::kTopologyNotReady);
  EXPECT_EQ(with([](ShipTopology& t) { t.bilateral_symmetry_error = kInf; }), msg::kTopologyNotReady);
  // The symmetry error only has to be finite. Neither its size nor its sign matters, as -3.5 in
  // the ready report also passes.
  EXPECT_EQ(with([](ShipTopology& t) { t.bilateral_symmetry_error = 1e300; }), "ok");
}

}  // namespace

}  // namespace validation_support_test
