// The compound contact kernel against independent references in double
// precision: the overlap test against a brute-force separating-axis test
// over the boxes' corners, and the earliest swept contact against bisection
// over sampled overlaps along the tick. Cases too close to touching for
// single precision to decide (a thin band) are left out.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <random>
#include <vector>

#include "qorv_runtime/physical_ship_sweep/compound_contact.h"

namespace qorv_runtime::physical_ship_sweep::compound_contact {
namespace compound_property_test {
namespace {

using qorv_host_api::PhysicsOrientation;
using qorv_host_api::PhysicsTransform;

using D3 = std::array<double, 3>;

D3 widen(const Vector3& v) { return {v[0], v[1], v[2]}; }
double dot(const D3& a, const D3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
D3 cross(const D3& a, const D3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// A box in double precision: centre, the three axis directions (the rotation
// of the unit vectors by the quaternion's matrix) and half extents.
struct RefBox {
  D3 centre;
  std::array<D3, 3> axes;
  D3 half;

  std::array<D3, 8> corners() const {
    std::array<D3, 8> out{};
    for (int i = 0; i < 8; ++i) {
      for (int k = 0; k < 3; ++k) {
        double c = centre[k];
        for (int a = 0; a < 3; ++a) c += ((i >> a) & 1 ? 1.0 : -1.0) * axes[a][k] * half[a];
        out[i][k] = c;
      }
    }
    return out;
  }
};

// The rotation matrix of (w, x, y, z), used as given (not normalised).
std::array<D3, 3> matrix_axes(const PhysicsOrientation& q) {
  const double w = q.w, x = q.x, y = q.y, z = q.z;
  // v + 2w(q x v) + 2 q x (q x v) for the unit vectors.
  const auto rotate = [&](const D3& v) {
    const D3 qv{x, y, z};
    const D3 c = cross(qv, v);
    const D3 cc = cross(qv, c);
    return D3{v[0] + 2 * w * c[0] + 2 * cc[0], v[1] + 2 * w * c[1] + 2 * cc[1], v[2] + 2 * w * c[2] + 2 * cc[2]};
  };
  return {rotate({1, 0, 0}), rotate({0, 1, 0}), rotate({0, 0, 1})};
}

RefBox reference_box(const CollisionBox& box, const PhysicsOrientation& q, const D3& position) {
  RefBox out;
  out.axes = matrix_axes(q);
  for (int k = 0; k < 3; ++k) {
    out.centre[k] = position[k];
    for (int a = 0; a < 3; ++a) out.centre[k] += out.axes[a][k] * box.centre[a];
  }
  out.half = widen(box.half_extents);
  return out;
}

// Overlap of two shadows on an axis: how far one box must move along it to
// leave the other (negative: the gap between them).
struct AxisOverlap {
  double least = 1e300;             // least over all axes (< 0: separated)
  double least_horizontal = 1e300;  // least over the axes that are not vertical
};

// Projects every corner of both boxes onto each of the fifteen axes.
AxisOverlap reference_overlap(const RefBox& a, const RefBox& b) {
  std::vector<D3> axes(a.axes.begin(), a.axes.end());
  axes.insert(axes.end(), b.axes.begin(), b.axes.end());
  for (const D3& u : a.axes) {
    for (const D3& v : b.axes) axes.push_back(cross(u, v));
  }
  const auto ca = a.corners();
  const auto cb = b.corners();
  AxisOverlap out;
  for (D3 n : axes) {
    const double length = std::sqrt(dot(n, n));
    if (length < 1e-6) continue;
    for (double& c : n) c /= length;
    double a_lo = 1e300, a_hi = -1e300, b_lo = 1e300, b_hi = -1e300;
    for (const D3& p : ca) {
      a_lo = std::min(a_lo, dot(p, n));
      a_hi = std::max(a_hi, dot(p, n));
    }
    for (const D3& p : cb) {
      b_lo = std::min(b_lo, dot(p, n));
      b_hi = std::max(b_hi, dot(p, n));
    }
    const double overlap = std::min(a_hi - b_lo, b_hi - a_lo);
    out.least = std::min(out.least, overlap);
    if (n[0] * n[0] + n[2] * n[2] >= 1e-8) out.least_horizontal = std::min(out.least_horizontal, overlap);
  }
  return out;
}

// How far A must move along the unit direction n to leave B.
double overlap_along(const RefBox& a, const RefBox& b, const D3& n) {
  double a_lo = 1e300, a_hi = -1e300, b_lo = 1e300, b_hi = -1e300;
  for (const D3& p : a.corners()) {
    a_lo = std::min(a_lo, dot(p, n));
    a_hi = std::max(a_hi, dot(p, n));
  }
  for (const D3& p : b.corners()) {
    b_lo = std::min(b_lo, dot(p, n));
    b_hi = std::max(b_hi, dot(p, n));
  }
  return std::min(a_hi - b_lo, b_hi - a_lo);
}

// Orientations as ships have them: level, turned about +Y, or anyhow.
PhysicsOrientation random_orientation(std::mt19937& random) {
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  const int kind = static_cast<int>(random() % 3);
  if (kind == 0) return {};
  double w = unit(random), x = 0.0, y = unit(random), z = 0.0;
  if (kind == 2) {
    x = unit(random);
    z = unit(random);
  }
  const double n = std::sqrt(w * w + x * x + y * y + z * z);
  return {static_cast<float>(w / n), static_cast<float>(x / n), static_cast<float>(y / n), static_cast<float>(z / n)};
}

CollisionBox random_box(std::mt19937& random, double spread) {
  std::uniform_real_distribution<double> half(0.1, 4.0);
  std::uniform_real_distribution<double> offset(-spread, spread);
  const auto f = [](double v) { return static_cast<float>(v); };
  return {{f(offset(random)), f(offset(random)), f(offset(random))},
          {f(half(random)), f(half(random)), f(half(random))}};
}

PhysicsTransform transform_at(const D3& position, const PhysicsOrientation& orientation) {
  PhysicsTransform t;
  t.position = {static_cast<float>(position[0]), static_cast<float>(position[1]), static_cast<float>(position[2])};
  t.orientation = orientation;
  return t;
}

TEST(CompoundProperty, BoxOverlapAgreesWithABruteForceSeparatingAxisTest) {
  std::mt19937 random(6120);
  std::uniform_real_distribution<double> offset(-8.0, 8.0);
  constexpr double kBand = 2e-3;  // too close to touching to decide in single precision
  int overlapping = 0;
  int separated = 0;
  for (int i = 0; i < 100000; ++i) {
    const CollisionBox box_a = random_box(random, 0.0);
    const CollisionBox box_b = random_box(random, 0.0);
    const PhysicsTransform ta =
        transform_at({offset(random), offset(random), offset(random)}, random_orientation(random));
    const PhysicsTransform tb = transform_at({0.0, 0.0, 0.0}, random_orientation(random));
    const PreparedCompound a = oriented_compound(std::span(&box_a, 1), ta);
    const PreparedCompound b = oriented_compound(std::span(&box_b, 1), tb);
    const RefBox ra = reference_box(box_a, ta.orientation, {ta.position.x, ta.position.y, ta.position.z});
    const RefBox rb = reference_box(box_b, tb.orientation, {0.0, 0.0, 0.0});
    const AxisOverlap reference = reference_overlap(ra, rb);
    if (std::fabs(reference.least) < kBand) continue;

    const auto contact = box_overlap(a.boxes[0], b.boxes[0]);
    ASSERT_EQ(contact.has_value(), reference.least > 0.0) << "pair " << i << " least overlap " << reference.least;
    EXPECT_EQ(a.overlaps(b), reference.least > 0.0) << i;
    if (!contact) {
      ++separated;
      continue;
    }
    ++overlapping;
    // The depth is the least horizontal-axis overlap, and pushing A out along
    // the reported normal by that depth is exactly what separates the shadows.
    EXPECT_NEAR(contact->depth, reference.least_horizontal, 1e-3) << i;
    const D3 n = widen(contact->normal);
    EXPECT_NEAR(dot(n, n), 1.0, 1e-5) << i;
    EXPECT_NEAR(overlap_along(ra, rb, n), contact->depth, 1e-3) << i;
    EXPECT_GE(dot(n, D3{ra.centre[0] - rb.centre[0], ra.centre[1] - rb.centre[1], ra.centre[2] - rb.centre[2]}), -1e-3)
        << i;
  }
  // Both outcomes are well represented.
  EXPECT_GT(overlapping, 10000);
  EXPECT_GT(separated, 10000);
}

// The earliest swept contact of two compounds of one or two boxes each,
// against the first overlap found by sampling each box pair along the tick
// and bisecting the sampled step where it begins.
TEST(CompoundProperty, FirstSweptContactAgreesWithBisectionOverSampledOverlaps) {
  std::mt19937 random(6121);
  std::uniform_real_distribution<double> place(-12.0, 12.0);
  std::uniform_real_distribution<double> motion(-10.0, 10.0);
  constexpr int kSamples = 256;
  constexpr double kBand = 0.1;  // beyond what a pair can change between two samples
  int hits = 0;
  int misses = 0;
  int decided = 0;
  for (int i = 0; i < 6000; ++i) {
    std::vector<CollisionBox> boxes_a(1 + random() % 2), boxes_b(1 + random() % 2);
    for (auto& box : boxes_a) box = random_box(random, 2.0);
    for (auto& box : boxes_b) box = random_box(random, 2.0);
    const D3 a0{place(random), place(random) * 0.25, place(random)};
    const D3 a1{a0[0] + motion(random), a0[1] + motion(random) * 0.25, a0[2] + motion(random)};
    const D3 b0{0.0, 0.0, 0.0};
    const D3 b1{motion(random) * 0.5, 0.0, motion(random) * 0.5};
    const PhysicsOrientation qa = random_orientation(random);
    const PhysicsOrientation qb = random_orientation(random);
    const PhysicsTransform start_a = transform_at(a0, random_orientation(random));  // not read
    const PhysicsTransform end_a = transform_at(a1, qa);
    const PhysicsTransform start_b = transform_at(b0, qb);
    const PhysicsTransform end_b = transform_at(b1, qb);
    const auto kernel = first_swept_compound_contact(start_a, end_a, start_b, end_b, boxes_a, boxes_b);

    // The positions the kernel sees, widened.
    const D3 pa0{start_a.position.x, start_a.position.y, start_a.position.z};
    const D3 pa1{end_a.position.x, end_a.position.y, end_a.position.z};
    const D3 pb1{end_b.position.x, end_b.position.y, end_b.position.z};
    const auto at = [](const D3& p, const D3& q, double t) {
      return D3{p[0] + t * (q[0] - p[0]), p[1] + t * (q[1] - p[1]), p[2] + t * (q[2] - p[2])};
    };
    bool ambiguous = false;
    std::optional<double> first;
    for (const CollisionBox& box_a : boxes_a) {
      for (const CollisionBox& box_b : boxes_b) {
        const auto depth = [&](double t) {
          return reference_overlap(reference_box(box_a, qa, at(pa0, pa1, t)), reference_box(box_b, qb, at(b0, pb1, t)))
              .least;
        };
        const double at_start = depth(0.0);
        if (std::fabs(at_start) < kBand) ambiguous = true;
        if (at_start > 0.0) continue;  // overlapping from the start: not a swept contact
        double previous = 0.0;
        double deepest = at_start;
        for (int k = 1; k <= kSamples; ++k) {
          const double t = static_cast<double>(k) / kSamples;
          const double d = depth(t);
          deepest = std::max(deepest, d);
          if (d > 0.0) {
            double lo = previous, hi = t;
            for (int step = 0; step < 40; ++step) {
              const double mid = 0.5 * (lo + hi);
              (depth(mid) > 0.0 ? hi : lo) = mid;
            }
            if (hi > 1.0 - 1e-3) ambiguous = true;  // at the end of the tick
            if (!first || hi < *first) first = hi;
            break;
          }
          previous = t;
        }
        if (deepest <= 0.0 && deepest > -kBand) ambiguous = true;  // grazing: sampling may miss it
      }
    }
    if (ambiguous) continue;
    ++decided;
    ASSERT_EQ(kernel.has_value(), first.has_value()) << "case " << i;
    if (!kernel) {
      ++misses;
      continue;
    }
    ++hits;
    EXPECT_NEAR(kernel->fraction, *first, 1e-4) << "case " << i;
    EXPECT_NEAR(dot(widen(kernel->normal), widen(kernel->normal)), 1.0, 1e-5) << i;
    EXPECT_EQ(kernel->depth, 0.0f);
  }
  EXPECT_GT(decided, 3000);
  EXPECT_GT(hits, 500);
  EXPECT_GT(misses, 500);
}

}  // namespace
}  // namespace compound_property_test
}  // namespace qorv_runtime::physical_ship_sweep::compound_contact
