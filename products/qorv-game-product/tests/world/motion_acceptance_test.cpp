// The cockpit placement check over frames built as the world presentation and
// the cockpit screens publish them for the real ship, turned and moved: the
// failure texts in the order of the steps, the tolerances of the hull, the
// head box and the panels, the panel identities, the speed readings; and
// the motion check's report line.
#include "qorv_game_product/world/motion_acceptance.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "qorv_client/presentation/world_interpolation.h"
#include "qorv_game_product/world/camera_update.h"
#include "qorv_game_product/world/world_meshes.h"
#include "qorv_game_product/world/world_presentation.h"
#include "qorv_presentation/presentation_store.h"
#include "world/busy_world.h"
#include "world/publication_fixture.h"

namespace motion_acceptance_test {
namespace {

namespace qp = qorv_presentation;
namespace ma = qorv_game_product::world::cockpit::motion_acceptance;
using qorv_client::presentation::world_interpolation::InterpolatedShipFrame;
using qp::Vec3;
using vevo_daza_dove::ShipManifest;

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr std::uint8_t kSlot = 5;

const ShipManifest& shipped() { return publication_test::prepared_ship().manifest(); }

Vec3 add(const Vec3& a, const Vec3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
Vec3 scale(const Vec3& a, float s) { return {a[0] * s, a[1] * s, a[2] * s}; }
Vec3 cross(const Vec3& a, const Vec3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
Vec3 f32(const vevo_daza_dove::ShipVector3& v) {
  return {static_cast<float>(v.x), static_cast<float>(v.y), static_cast<float>(v.z)};
}

// The rotation of `angle` radians about the unit `axis`, w first.
qp::Quaternion about(const Vec3& axis, float angle) {
  const float s = std::sin(angle * 0.5f);
  return {std::cos(angle * 0.5f), axis[0] * s, axis[1] * s, axis[2] * s};
}

// q v q⁻¹ written out as quaternion products, in double.
Vec3 turn(const qp::Quaternion& q, const Vec3& v) {
  struct Q {
    double w, x, y, z;
  };
  const auto mul = [](const Q& a, const Q& b) {
    return Q{a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z, a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
             a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x, a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w};
  };
  const Q r = mul(mul(Q{q.w, q.x, q.y, q.z}, Q{0.0, v[0], v[1], v[2]}), Q{q.w, -q.x, -q.y, -q.z});
  return {static_cast<float>(r.x), static_cast<float>(r.y), static_cast<float>(r.z)};
}

// A tilted, yawed ship away from the origin: every check works in hull
// coordinates, so a frame that only passed in world coordinates would fail.
struct Pose {
  Vec3 position{120.5f, 8.25f, -40.0f};
  qp::Quaternion rotation = about({0.2873479f, 0.9578263f, 0.0f}, 0.7f);

  Vec3 point(const Vec3& hull) const { return add(position, turn(rotation, hull)); }
  Vec3 direction(const Vec3& hull) const { return turn(rotation, hull); }
};

// One frame as the world presentation and the cockpit screens publish it:
// the owner hull at the ship frame, the cockpit camera at the eye anchor
// with its bank, the three screens 1.5 mm in front of their mounts (centre
// p + 0.0015 f, right u × f, up u), and the screens' texts.
struct Published {
  Pose pose;
  qp::PresentationFrame frame{{8, 4, 4, 0}, 0, true};
  InterpolatedShipFrame owner;

  explicit Published(const Pose& at = {}, const ShipManifest& ship = shipped()) : pose(at) {
    owner.player_slot = kSlot;
    owner.present = 1;
    owner.position = pose.position;
    owner.rotation = {pose.rotation.x, pose.rotation.y, pose.rotation.z, pose.rotation.w};

    qp::MeshInstance other;  // another ship's hull, published first
    other.id = qorv_game_product::world::kShipHullId + 2;
    other.position = {0.0f, 0.0f, 0.0f};
    (void)frame.meshes.push(other);
    qp::MeshInstance hull;
    hull.id = qorv_game_product::world::kShipHullId + kSlot;
    hull.position = pose.position;
    hull.rotation = pose.rotation;
    (void)frame.meshes.push(hull);

    const vevo_daza_dove::ShipAnchor& eye = ship.anchors[eye_anchor(ship)];
    qp::Camera camera;
    camera.eye = pose.point(f32(eye.frame.position));
    camera.target = pose.point(add(f32(eye.frame.position), f32(eye.frame.forward)));
    camera.up = pose.direction(f32(eye.frame.up));
    camera.vertical_fov_degrees = 60.0f;
    camera.near = 0.02f;
    camera.far = 5000.0f;
    frame.camera = camera;
    frame.viewport_width = 1280;
    frame.viewport_height = 720;

    for (std::size_t i = 0; i < ship.cockpit_cell->instruments.size(); ++i) {
      const vevo_daza_dove::ShipFrame& mount = ship.cockpit_cell->instruments[i].frame;
      const Vec3 forward = f32(mount.forward);
      const Vec3 up = f32(mount.up);
      qp::WorldUiPanel panel;
      panel.id = ma::kFirstCockpitPanel + i;
      panel.canvas_width = i == 1 ? 640 : 320;
      panel.canvas_height = 512;
      panel.position = pose.point(add(f32(mount.position), scale(forward, 0.0015f)));
      panel.right = pose.direction(cross(up, forward));
      panel.up = pose.direction(up);
      EXPECT_TRUE(frame.world_ui->push_panel(panel)) << i;
    }
    text("PROPULSION");
    text("12 M/S");
  }

  static std::size_t eye_anchor(const ShipManifest& ship) {
    for (std::size_t i = 0; i < ship.anchors.size(); ++i) {
      if (ship.anchors[i].id == ship.cockpit_cell->eye_anchor_id) return i;
    }
    throw std::runtime_error("no eye anchor");
  }

  void text(std::string_view words) {
    const auto style = qp::UiTextStyle::with_family("ui");
    const qp::UiPaintGeometry geometry{{0, 0, 280, 54}, {0, 0, 640, 512}, next_key++, 0xEBF6FAFFu, 1.0f};
    EXPECT_TRUE(frame.world_ui->ui.push_ui_text(geometry, words, *style)) << words;
  }

  qp::WorldUiPanel& panel(std::size_t index) { return frame.world_ui->panels.as_mut_slice()[index]; }
  qp::MeshInstance& hull() { return frame.meshes.as_mut_slice()[1]; }

  // The camera's near plane set so that the clearance comes out at
  // `clearance` for an eye at the anchor: the eye is 0.25 m from the nearest
  // face of the shipped head box.
  void near_plane_for(float clearance) {
    const double aspect = static_cast<double>(frame.viewport_width) / frame.viewport_height;
    const double t = std::tan(frame.camera->vertical_fov_degrees * std::numbers::pi / 360.0);
    frame.camera->near = static_cast<float>((0.25 - clearance) / std::sqrt((aspect * aspect + 1.0) * t * t + 1.0));
  }

  ma::PlacementVerdict verify(const ShipManifest& ship = shipped()) const {
    return ma::verify_placement(frame, owner, ship);
  }

  std::uint64_t next_key = 1;
};

TEST(CockpitPlacement, AFrameAsTheCockpitPublishesItPassesWithItsEvidence) {
  const Published published;
  const auto verdict = published.verify();
  ASSERT_TRUE(verdict) << verdict.error();
  EXPECT_EQ(verdict->live_speed, 12u);
  // Every panel 1.5 mm in front of its mount: only rounding is left.
  EXPECT_LT(verdict->panel_error, 0.0002f);
  // 0.25 m to the nearest face less the near plane's corner at 0.02 m
  // (60 degrees, 16:9: 0.02 × sqrt((1 + 256/81) × tan²30° + 1)).
  EXPECT_NEAR(verdict->head_clearance, 0.25f - 0.02f * 1.544936f, 2e-5f);

  // The same frame published through a real store: nothing until the
  // draft is published.
  auto store = qp::PresentationStore::new_with_world_ui({8, 4, 4, 1}, 0);
  auto draft = store.begin(1280, 720, 1.0f);
  ASSERT_TRUE(draft);
  for (const qp::MeshInstance& mesh : published.frame.meshes) {
    qp::MeshInstance copy = mesh;
    copy.locator = *qp::AssetLocator::try_new(qorv_game_product::world::kCubeModel);
    ASSERT_TRUE(draft->push_mesh(copy));
  }
  ASSERT_TRUE(draft->set_camera(*published.frame.camera));
  for (const qp::WorldUiPanel& panel : published.frame.world_ui->panels) {
    ASSERT_TRUE(draft->world_ui()->push_panel(panel));
  }
  const auto style = qp::UiTextStyle::with_family("ui");
  ASSERT_TRUE(draft->world_ui()->ui.push_ui_text({{0, 0, 280, 54}, {0, 0, 320, 512}, 1, 0xEBF6FAFFu, 1.0f},
                                                 "12 M/S", *style));
  const vevo_daza_dove::PreparedShip& ship = publication_test::prepared_ship();
  ASSERT_FALSE(ma::verify_placement(store, published.owner, ship));
  draft->publish();
  const auto from_store = ma::verify_placement(store, published.owner, ship);
  ASSERT_TRUE(from_store) << from_store.error();
  EXPECT_EQ(from_store->live_speed, 12u);
  EXPECT_EQ(from_store->panel_error, verdict->panel_error);
}

// The real world presentation's frame in the cockpit view of the shipped
// ship: the camera update's cockpit camera, handed to the draft as the live
// arena presentation hands it, and the world publication's owner hull. The
// three screens and their texts are placed beside them as the cockpit screens
// place them (centre p + 0.0015 f, right u × f, up u).
TEST(CockpitPlacement, TheWorldPresentationsHullAndCockpitCameraFollowTheShippedShip) {
  namespace gp = qorv_game_product;
  namespace gw = qorv_game_product::world;
  const vevo_daza_dove::PreparedShip& ship = publication_test::prepared_ship();
  const Pose pose;
  InterpolatedShipFrame owner = gw::testing::ship_at(kSlot, pose.position);
  owner.rotation = {pose.rotation.x, pose.rotation.y, pose.rotation.z, pose.rotation.w};

  qorv_client::presentation::world_interpolation::InterpolatedWorldFrame world_frame;
  world_frame.push(owner);
  gw::CameraState state;
  gp::WorldPresentation world;
  gw::testing::cockpit_frame(state, world, world_frame, ship, kSlot);
  ASSERT_TRUE(state.cockpit_view.active);
  ASSERT_TRUE(state.camera);

  auto store = qp::PresentationStore::new_with_world_ui({4096, 8, 8, 1}, 64);
  auto draft = store.begin(1280, 720, 1.0f);
  ASSERT_TRUE(draft);
  gw::PublishInput publish;
  publish.installed = true;
  publish.installed_ship = &ship;
  publish.arena = &gw::testing::PublicationFixture::arena();
  const auto published = world.publish(*draft, publish);
  ASSERT_TRUE(published) << published.error();

  ASSERT_TRUE(draft->set_camera(qorv_game_product::picture_camera(*state.camera)));

  const Published screens(pose, ship.manifest());
  for (const qp::WorldUiPanel& panel : screens.frame.world_ui->panels) {
    ASSERT_TRUE(draft->world_ui()->push_panel(panel));
  }
  const auto style = qp::UiTextStyle::with_family("ui");
  ASSERT_TRUE(draft->world_ui()->ui.push_ui_text({{0, 0, 280, 54}, {0, 0, 320, 512}, 1, 0xEBF6FAFFu, 1.0f},
                                                 "0 M/S", *style));
  draft->publish();

  const auto verdict = ma::verify_placement(store, owner, ship);
  ASSERT_TRUE(verdict) << verdict.error();
  EXPECT_EQ(verdict->live_speed, 0u);
  EXPECT_GE(verdict->head_clearance, 0.0f);
  EXPECT_LT(verdict->panel_error, 0.0002f);
}

TEST(CockpitPlacement, TheFirstFailingStepNamesItself) {
  struct Row {
    const char* what;
    std::function<void(Published&, ShipManifest&)> change;
    std::string_view text;
  };
  const Row rows[] = {
      {"no pressure cell, nothing published",
       [](Published& p, ShipManifest& ship) {
         ship.cockpit_cell.reset();
         p.frame.meshes.clear();
         p.frame.camera.reset();
         p.frame.world_ui.reset();
       },
       "missing pressure cell"},
      {"no hull", [](Published& p, ShipManifest&) { p.frame.meshes.clear(); }, "missing published owner hull"},
      {"only another slot's hull", [](Published& p, ShipManifest&) { p.owner.player_slot = 7; },
       "missing published owner hull"},
      {"hull behind the ship frame", [](Published& p, ShipManifest&) { p.hull().position[2] += 0.01f; },
       "published hull lags the observed owner"},
      {"no camera, no world UI",
       [](Published& p, ShipManifest&) {
         p.frame.camera.reset();
         p.frame.world_ui.reset();
       },
       "missing published cockpit camera"},
      {"eye outside the head box", [](Published& p, ShipManifest&) { p.frame.camera->eye[1] += 0.5f; },
       "camera near plane leaves the compiled head box"},
      {"no eye anchor, no up",
       [](Published& p, ShipManifest& ship) {
         ship.cockpit_cell->eye_anchor_id = "canopy";
         p.frame.camera->up.reset();
       },
       "missing compiled eye anchor"},
      {"no up", [](Published& p, ShipManifest&) { p.frame.camera->up.reset(); }, "cockpit bank was lost"},
      {"banked a degree off the hull",
       [](Published& p, ShipManifest&) {
         p.frame.camera->up = p.pose.direction(turn(about({0.0f, 0.0f, 1.0f}, 0.01745f), {0.0f, 1.0f, 0.0f}));
       },
       "camera bank does not follow the owning hull"},
      {"up along the world, not the hull",
       [](Published& p, ShipManifest&) { p.frame.camera->up = Vec3{0.0f, 1.0f, 0.0f}; },
       "camera bank does not follow the owning hull"},
      {"no world UI", [](Published& p, ShipManifest&) { p.frame.world_ui.reset(); }, "missing world UI"},
      {"two panels",
       [](Published& p, ShipManifest&) { (void)p.frame.world_ui->panels.try_resize(2); },
       "missing live cockpit panels"},
      {"four panels",
       [](Published& p, ShipManifest&) {
         qp::WorldUiPanel extra = p.panel(0);
         extra.id = 310003;
         ASSERT_TRUE(p.frame.world_ui->push_panel(extra));
       },
       "missing live cockpit panels"},
      {"panels 310000, 310001, 310003", [](Published& p, ShipManifest&) { p.panel(2).id = 310003; },
       "missing compiled instrument panel"},
      {"a panel on the world's axes, not the hull's",
       [](Published& p, ShipManifest&) {
         p.panel(1).right = {1.0f, 0.0f, 0.0f};
         p.panel(1).up = {0.0f, 1.0f, 0.0f};
       },
       "instrument placement does not follow its compiled hull frame"},
      {"a panel 1 cm aside", [](Published& p, ShipManifest&) { p.panel(0).position[0] += 0.01f; },
       "instrument placement does not follow its compiled hull frame"},
      {"a panel not a number", [](Published& p, ShipManifest&) { p.panel(2).position[1] = kNaN; },
       "instrument placement does not follow its compiled hull frame"},
      {"no speed text", [](Published& p, ShipManifest&) { p.frame.world_ui->ui.clear(); },
       "missing live speed reading"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Published published;
    ShipManifest ship = shipped();
    row.change(published, ship);
    const auto verdict = published.verify(ship);
    ASSERT_FALSE(verdict);
    EXPECT_EQ(verdict.error(), row.text);
  }
}

TEST(CockpitPlacement, TheHullMayBeTwoMillimetresOffTheShipFrame) {
  struct Row {
    float offset;
    bool passes;
  };
  // The ship frame along x from a hull at the origin, where 0.002 is exactly
  // 0.002f; the rest of the frame stays on the hull.
  for (const Row& row : {Row{0.002f, true}, Row{0.0021f, false}, Row{kNaN, false}}) {
    SCOPED_TRACE(row.offset);
    Pose origin;
    origin.position = {0.0f, 0.0f, 0.0f};
    Published published(origin);
    published.owner.position = {row.offset, 0.0f, 0.0f};
    const auto verdict = published.verify();
    if (row.passes) {
      EXPECT_TRUE(verdict) << verdict.error();
    } else {
      ASSERT_FALSE(verdict);
      EXPECT_EQ(verdict.error(), "published hull lags the observed owner");
    }
  }
}

TEST(CockpitPlacement, TheNearPlanesCornerMayReachTwoMillimetresOutOfTheHeadBox) {
  struct Row {
    const char* what;
    std::function<void(Published&)> change;
    std::optional<float> clearance;  // none: refused
  };
  const Row rows[] = {
      {"1.5 mm out", [](Published& p) { p.near_plane_for(-0.0015f); }, -0.0015f},
      {"2.5 mm out", [](Published& p) { p.near_plane_for(-0.0025f); }, std::nullopt},
      {"just inside", [](Published& p) { p.near_plane_for(0.001f); }, 0.001f},
      // The eye moved 0.2 m towards the ship's starboard side, in hull
      // coordinates: 0.05 m is left to that face.
      {"eye near a face",
       [](Published& p) {
         p.frame.camera->eye = add(p.frame.camera->eye, p.pose.direction({0.2f, 0.0f, 0.0f}));
         p.near_plane_for(0.2f);
       },
       -0.0f},
      {"an infinite near plane", [](Published& p) { p.frame.camera->near = kInf; }, std::nullopt},
      {"a field of view not a number", [](Published& p) { p.frame.camera->vertical_fov_degrees = kNaN; },
       std::nullopt},
      {"an eye not a number", [](Published& p) { p.frame.camera->eye[0] = kNaN; }, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Published published;
    row.change(published);
    const auto verdict = published.verify();
    if (row.clearance) {
      ASSERT_TRUE(verdict) << verdict.error();
      EXPECT_NEAR(verdict->head_clearance, *row.clearance, 2e-5f);
    } else {
      ASSERT_FALSE(verdict);
      EXPECT_EQ(verdict.error(), "camera near plane leaves the compiled head box");
    }
  }

  // A head box beyond the float range counts as the largest floats, so the
  // clearance is still a number (an infinite one would be refused).
  ShipManifest vast = shipped();
  vast.cockpit_cell->head_motion_bounds.minimum = {-1e300, -1e300, -1e300};
  vast.cockpit_cell->head_motion_bounds.maximum = {1e300, 1e300, 1e300};
  const auto verdict = Published{}.verify(vast);
  ASSERT_TRUE(verdict) << verdict.error();
  EXPECT_EQ(verdict->head_clearance, std::numeric_limits<float>::max());
}

TEST(CockpitPlacement, AViewportWithoutHeightCountsAsOnePixelHigh) {
  for (const std::uint32_t width : {1u, 3u}) {
    SCOPED_TRACE(width);
    Published one_high;
    one_high.frame.viewport_width = width;
    one_high.frame.viewport_height = 1;
    Published no_height;
    no_height.frame.viewport_width = width;
    no_height.frame.viewport_height = 0;
    const auto expected = one_high.verify();
    const auto verdict = no_height.verify();
    ASSERT_TRUE(expected) << expected.error();
    ASSERT_TRUE(verdict) << verdict.error();
    EXPECT_EQ(verdict->head_clearance, expected->head_clearance);
  }
  // A wider surface pulls the near plane's corner further out.
  Published wide;
  wide.frame.viewport_width = 3;
  wide.frame.viewport_height = 1;
  Published square;
  square.frame.viewport_width = 1;
  square.frame.viewport_height = 1;
  EXPECT_LT(wide.verify()->head_clearance, square.verify()->head_clearance);
}

TEST(CockpitPlacement, APanelMaySitOnItsMountButNotFurtherOff) {
  struct Row {
    const char* what;
    float along_normal;  // metres from the mount along its normal
    std::optional<float> error;
  };
  const Row rows[] = {
      {"on its mount", 0.0f, 0.0015f},
      {"3.6 mm out", 0.0036f, std::nullopt},
      {"behind its mount", -0.0006f, std::nullopt},
      {"at the surface", 0.0015f, 0.0f},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Published published;
    const vevo_daza_dove::ShipFrame& mount = shipped().cockpit_cell->instruments[1].frame;
    published.panel(1).position =
        published.pose.point(add(f32(mount.position), scale(f32(mount.forward), row.along_normal)));
    const auto verdict = published.verify();
    if (row.error) {
      ASSERT_TRUE(verdict) << verdict.error();
      EXPECT_NEAR(verdict->panel_error, *row.error, 2e-5f);
    } else {
      ASSERT_FALSE(verdict);
      EXPECT_EQ(verdict.error(), "instrument placement does not follow its compiled hull frame");
    }
  }
}

TEST(CockpitPlacement, TheLiveSpeedIsTheFirstTextOfDigitsAndMetresPerSecond) {
  struct Row {
    std::string_view text;
    std::optional<std::uint32_t> speed;
  };
  const Row rows[] = {
      {"42 M/S", 42},          {"+7 M/S", 7},         {"0 M/S", 0},
      {"4294967295 M/S", 4294967295u},                {"4294967296 M/S", std::nullopt},
      {"99999999999 M/S", std::nullopt},              {" M/S", std::nullopt},
      {"+ M/S", std::nullopt}, {"-5 M/S", std::nullopt}, {"++5 M/S", std::nullopt},
      {"SPEED 42 M/S", std::nullopt},                 {"4 2 M/S", std::nullopt},
      {"42 m/s", std::nullopt}, {"42 M/S ", std::nullopt}, {"42M/S", std::nullopt},
  };
  for (const Row& row : rows) EXPECT_EQ(ma::speed_reading(row.text), row.speed) << row.text;

  // The search passes over texts that do not read and takes the first that
  // does.
  Published published;
  published.frame.world_ui->ui.clear();
  for (const std::string_view text : {" M/S", "+ M/S", "-5 M/S", "4294967296 M/S", "+7 M/S", "42 M/S"}) {
    published.text(text);
  }
  const auto verdict = published.verify();
  ASSERT_TRUE(verdict) << verdict.error();
  EXPECT_EQ(verdict->live_speed, 7u);
}

TEST(CockpitMotion, TheReportLineCarriesTheFiguresInOrder) {
  ma::CockpitMotionEvidence evidence;
  evidence.samples = 240;
  evidence.distance = 12.5f;
  evidence.speed = 3.25f;
  evidence.heading_cosine = 1.0f;
  evidence.panel_error = 0.0015f;
  evidence.head_clearance = 0.221f;
  evidence.live_speed_changed = true;
  EXPECT_EQ(evidence.report(),
            "[camera] cockpit motion passed samples=240 distance=12.5 speed=3.25 headingDegrees=0 "
            "panelError=0.0015 headClearance=0.221 liveSpeedChanged=true "
            "controls=lift-forward-left-right relocation=false");

  // A quarter turn; a cosine a rounding step past 1 is still no turn.
  evidence.heading_cosine = 0.0f;
  evidence.live_speed_changed = false;
  EXPECT_NE(evidence.report().find(" headingDegrees=90 "), std::string::npos) << evidence.report();
  EXPECT_NE(evidence.report().find(" liveSpeedChanged=false "), std::string::npos);
  evidence.heading_cosine = std::nextafter(1.0f, 2.0f);
  EXPECT_NE(evidence.report().find(" headingDegrees=0 "), std::string::npos) << evidence.report();
}

}  // namespace
}  // namespace motion_acceptance_test
