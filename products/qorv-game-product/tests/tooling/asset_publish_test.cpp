// The asset preview's publication read back from its published frame: the
// camera of every view with the bounds framing, the shipped title ship's
// meshes, cockpit camera and instrument panels, the thruster plumes of each
// control, and the refusals. Ship variants are the shipped manifest edited
// and re-identified, so they pass the real admission.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qorv_game_presentation/ship_inspection_lighting.h"
#include "qorv_game_product/tooling/asset_preview.h"
#include "qorv_presentation/presentation_frame.h"
#include "qorv_testing/files.h"
#include "vevo_daza_dove/document.h"
#include "vevo_daza_dove/prepare.h"
#include "vevo_daza_dove/prepared_ship.h"

namespace asset_publish_test {
namespace {

namespace ap = qorv_game_product::tooling::asset_preview;
namespace qp = qorv_presentation;
namespace vdd = vevo_daza_dove;
using qorv_game_product::Vec3;

// The error code that both publish() and active_actuators() report when they turn a launch down;
// the refusal tests compare against this one value.
constexpr std::uint32_t kRefused = 78;

// Reads the manifest from the source tree through the QORV_SOURCE_DIR definition, so the tests
// need that tree at run time. Callers that edit the result match its literal text, including the
// space after each colon, so reformatting the JSON makes their searches fail.
std::string shipped_manifest() {
  return qorv_testing::read_text(std::string(QORV_SOURCE_DIR) +
                                 "/assets/models/ship/re-d2-erozivadev/ship.runtime.json");
}

// `text` with its "artifactID" recomputed, so an edited manifest is admitted.
std::string reidentified(std::string text) {
  auto doc = vdd::document::read(text);
  EXPECT_TRUE(doc);
  // The identity is computed while the old artifactID is still in the text, so this relies on
  // semantic_identity leaving that field out of account.
  auto identity = vdd::document::semantic_identity(doc->strict);
  EXPECT_TRUE(identity);
  const std::string key = R"("artifactID": ")";
  // The key ends with the opening quote of the value, so `at` is the first identity digit. The 24
  // characters from there are overwritten in place, which leaves the closing quote and the rest of
  // the manifest where they were.
  const std::size_t at = text.find(key) + key.size();
  text.replace(at, 24, vdd::document::to_hex(*identity));
  return text;
}

// Replaces the first `from` found after `anchor` with `to`.
std::string edited(std::string text, std::string_view anchor, std::string_view from, std::string_view to) {
  // The anchor picks the object to edit, because a text such as a clearanceRadius entry can occur
  // in several objects. The search for `from` starts at the anchor itself, not after its end, so
  // `from` may overlap it: a frame is renamed below by using its own id as both anchor and target.
  const std::size_t start = text.find(anchor);
  EXPECT_NE(start, std::string::npos) << anchor;
  const std::size_t at = text.find(from, start);
  EXPECT_NE(at, std::string::npos) << from;
  text.replace(at, from.size(), to);
  // Each edit is identified again at once, so the result can be prepared directly or passed
  // through another edit.
  return reidentified(std::move(text));
}

// Prepares a manifest through the real admission. A refusal records a test failure with its
// message and yields null, so callers that edit the manifest assert preview.ship() before they
// read anything into a later refusal.
std::shared_ptr<const vdd::PreparedShip> prepared(const std::string& text) {
  auto ship = vdd::prepare(text);
  EXPECT_TRUE(ship) << (ship ? "" : ship.error().message);
  if (!ship) return nullptr;
  return std::make_shared<const vdd::PreparedShip>(std::move(*ship));
}

// The function-local static reads and prepares the manifest once, and the tests share the one
// immutable ship. A null result would be kept as well, with the failure recorded only in the test
// that made the first call.
std::shared_ptr<const vdd::PreparedShip> title_ship() {
  static const auto ship = prepared(shipped_manifest());
  return ship;
}

// The parameters are ordered by how often tests change them, while AssetLaunch is filled by
// position as view, team, control, protocol, pitch, state; keep the two orders apart when adding a
// field. The pitch is in degrees. Tests use protocol 1 for the plain GLB, 2 for the staged GLB
// with team colour and plumes, and 3 for the ship's separate meshes and the cockpit.
ap::AssetLaunch launch(ap::AssetView view, std::uint8_t protocol, ap::AssetControl control = ap::AssetControl::Idle,
                       ap::AssetTeam team = ap::AssetTeam::Neutral, float pitch = 0.0f) {
  return ap::AssetLaunch{view, team, control, protocol, pitch, ap::AssetLaunchState::Preview};
}

// The tolerance is absolute and applies to each component, which leaves room for rounding in the
// trigonometry and scaling. The checks do not stop the test, so a wrong vector reports all of its
// differing components together.
void expect_vec(const Vec3& v, const Vec3& expected, float tolerance = 1e-4f) {
  EXPECT_NEAR(v[0], expected[0], tolerance);
  EXPECT_NEAR(v[1], expected[1], tolerance);
  EXPECT_NEAR(v[2], expected[2], tolerance);
}

// Returns the first mesh with this locator, or null when the frame has none. The pointer refers
// into the frame's own storage and must not outlive that frame.
const qp::MeshInstance* mesh_at(const qp::PresentationFrame& frame, std::string_view locator) {
  for (const qp::MeshInstance& mesh : frame.meshes.as_slice()) {
    if (mesh.locator.as_str() == locator) return &mesh;
  }
  return nullptr;
}

// ---- cameras --------------------------------------------------------------

struct ViewRow {
  ap::AssetView view;
  // The orbit distance asked for, before clamping; the fields after it are what the published
  // camera must show. Asking for 2 in the engineering view gives an eye at 8, and asking for 500
  // from the top gives 160.
  float distance;
  Vec3 eye;
  Vec3 target;
  float fov;
};

TEST(AssetPublishCamera, EachViewPlacesItsCameraFromTheClampedDistance) {
  // cos 30° times cos 45°, about 0.6124: the share of the distance that falls on x and on z when
  // the eye is raised 30° and turned halfway between the axes. At 20 the rear-high eye is (-12.25,
  // 10, -12.25), whose length is 20 again.
  const float r = 0.8660254f * 0.70710677f;
  // Rows are input followed by expected camera. The rear-low factors 0.9612617 and -0.27563736 are
  // the cosine and sine of -16°, so that eye sits about 5.51 below the origin and 13.59 out along
  // +x and -z, still 20 away.
  const ViewRow rows[] = {
      // Orbit yaw 0, pitch 0: the eye lies on +x (mirrored for the opposite view).
      {ap::AssetView::Beauty, 18.0f, {18.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}, 50.0f},
      {ap::AssetView::BeautyOpposite, 18.0f, {-18.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}, 50.0f},
      {ap::AssetView::Top, 20.0f, {0.0f, 20.0f, 0.0f}, {0.0f, 0.0f, 0.0f}, 50.0f},
      {ap::AssetView::Engineering, 2.0f, {0.0f, 8.0f, 0.0f}, {0.0f, 0.0f, 0.0f}, 50.0f},
      {ap::AssetView::Top, 500.0f, {0.0f, 160.0f, 0.0f}, {0.0f, 0.0f, 0.0f}, 50.0f},
      {ap::AssetView::Side, 20.0f, {-20.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}, 50.0f},
      {ap::AssetView::SideOpposite, 20.0f, {20.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}, 50.0f},
      {ap::AssetView::Front, 20.0f, {0.0f, 0.0f, 20.0f}, {0.0f, 0.0f, 0.0f}, 50.0f},
      {ap::AssetView::Rear, 20.0f, {0.0f, 0.0f, -20.0f}, {0.0f, 0.0f, 0.0f}, 50.0f},
      {ap::AssetView::RearHigh, 20.0f, {-r * 20.0f, 10.0f, -r * 20.0f}, {0.0f, 0.0f, 0.0f}, 50.0f},
      {ap::AssetView::RearLow,
       20.0f,
       {0.70710677f * 0.9612617f * 20.0f, -0.27563736f * 20.0f, -0.70710677f * 0.9612617f * 20.0f},
       {0.0f, 0.0f, 0.0f},
       50.0f},
      // The near end-on eye keeps 16 to 24 from the origin.
      {ap::AssetView::NearEndOn, 20.0f, {0.0f, 0.0f, -20.0f}, {0.0f, 0.0f, -7.0f}, 50.0f},
      {ap::AssetView::NearEndOn, 9.0f, {0.0f, 0.0f, -16.0f}, {0.0f, 0.0f, -7.0f}, 50.0f},
      {ap::AssetView::NearEndOn, 100.0f, {0.0f, 0.0f, -24.0f}, {0.0f, 0.0f, -7.0f}, 50.0f},
      // The concept views ignore the distance.
      {ap::AssetView::ConceptPrimary,
       100.0f,
       {-16.810604f, 23.444897f, 28.64715f},
       {-0.94413537f, 0.7639955f, -1.0865841f},
       17.690584f},
      {ap::AssetView::ConceptOpposite,
       8.0f,
       {16.810604f, 23.444897f, 28.64715f},
       {0.94413537f, 0.7639955f, -1.0865841f},
       17.690584f},
  };
  for (const ViewRow& row : rows) {
    SCOPED_TRACE(ap::kAssetViewNames[static_cast<std::size_t>(row.view)]);
    // Each row gets a fresh preview, so no orbit or frame carries over from the row before.
    ap::AssetPreview preview(launch(row.view, 1));
    // The orbit is replaced before publishing because publish() derives the camera from it. Yaw
    // and pitch stay at zero so that the fixed views are told apart by the view alone.
    preview.orbit() = ap::AssetOrbit{0.0f, 0.0f, row.distance};
    ASSERT_TRUE(preview.publish());
    const auto& camera = preview.published_frame().camera;
    ASSERT_TRUE(camera);
    expect_vec(camera->eye, row.eye);
    expect_vec(camera->target, row.target);
    EXPECT_FLOAT_EQ(camera->vertical_fov_degrees, row.fov);
    // Without bounds the clip planes keep their unscaled values; the bounds test expects both
    // multiplied by the scale.
    EXPECT_FLOAT_EQ(camera->near, 0.1f);
    EXPECT_FLOAT_EQ(camera->far, 1000.0f);
    // No up vector is published for these views, the straight-down ones included. The cockpit view
    // is the one that must supply it.
    EXPECT_FALSE(camera->up);
  }
}

TEST(AssetPublishCamera, BeautyOrbitFollowsYawAndPitch) {
  ap::AssetPreview preview(launch(ap::AssetView::Beauty, 1));
  // Yaw 0 puts the eye on +x, so a quarter turn carries the horizontal part wholly to +z. The
  // pitch of 30° splits the distance into 20 × 0.5 = 10 of height and about 17.32 of horizontal
  // reach.
  preview.orbit() = ap::AssetOrbit{90.0f, 30.0f, 20.0f};
  ASSERT_TRUE(preview.publish());
  // cos 30° = 0.8660254: the eye is up 10 and out along +z.
  expect_vec(preview.published_frame().camera->eye, {0.0f, 10.0f, 20.0f * 0.8660254f});
}

TEST(AssetPublishCamera, PreviewBoundsFrameCameraLightsAndShadow) {
  ap::AssetPreview preview(launch(ap::AssetView::Top, 1));
  // The centre and the scale drive the camera and the lights, while the minimum and maximum are
  // what the shadow focus is compared with. The centre here is the midpoint of the box, and the
  // scale of 2 makes an unscaled value easy to spot.
  ap::PreviewBounds bounds;
  bounds.min = {-3.0f, 0.0f, 1.0f};
  bounds.max = {5.0f, 4.0f, 5.0f};
  bounds.centre = {1.0f, 2.0f, 3.0f};
  bounds.scale = 2.0f;
  preview.set_bounds(bounds);
  preview.orbit() = ap::AssetOrbit{0.0f, 0.0f, 18.0f};
  ASSERT_TRUE(preview.publish());
  const qp::PresentationFrame& frame = preview.published_frame();

  // The distance is scaled before the centre is added: 18 × 2 + 2 = 38 in height, with x and z
  // taken straight from the centre. The clip planes are scaled by the same 2, giving 0.2 and 2000.
  expect_vec(frame.camera->eye, {1.0f, 38.0f, 3.0f});
  expect_vec(frame.camera->target, {1.0f, 2.0f, 3.0f});
  EXPECT_FLOAT_EQ(frame.camera->near, 0.2f);
  EXPECT_FLOAT_EQ(frame.camera->far, 2000.0f);

  // Positioned lights move about the centre at the scale; the others stay.
  const auto lights = qorv_game_presentation::ship_inspection_lighting::ship_inspection_lights();
  ASSERT_EQ(frame.lights.size(), lights.size());
  // Lights are compared by index, so publication must keep their order as well as their ids.
  for (std::size_t i = 0; i < lights.size(); ++i) {
    const qp::SceneLight& shown = frame.lights.as_slice()[i];
    EXPECT_EQ(shown.id, lights[i].id);
    // The light table stores its kind as a byte, hence the cast. Just the point lights are
    // expected to be moved and to have their range doubled; moving one without widening its range
    // would change how it lights a larger model.
    if (lights[i].kind == static_cast<std::uint8_t>(qp::LightKind::Point)) {
      const Vec3& p = lights[i].position;
      expect_vec(shown.position, {1.0f + p[0] * 2.0f, 2.0f + p[1] * 2.0f, 3.0f + p[2] * 2.0f});
      EXPECT_FLOAT_EQ(shown.range, lights[i].range * 2.0f);
    } else {
      expect_vec(shown.position, lights[i].position);
      EXPECT_FLOAT_EQ(shown.range, lights[i].range);
    }
  }
  // The expected focus comes from the same helper, so this checks that the preview's minimum and
  // maximum reach the frame, and not the radius formula itself.
  const auto focus = qp::DirectionalShadowFocus::from_bounds(bounds.min, bounds.max);
  ASSERT_TRUE(frame.shadow_focus);
  expect_vec(frame.shadow_focus->centre, focus->centre);
  EXPECT_FLOAT_EQ(frame.shadow_focus->radius, focus->radius);

  // The GLB alone: one neutral preview mesh, no plumes.
  ASSERT_EQ(frame.meshes.size(), 1u);
  EXPECT_EQ(frame.meshes.as_slice()[0].locator.as_str(), "preview/asset.glb");
  EXPECT_FALSE(frame.meshes.as_slice()[0].material.debug_colour);
  EXPECT_EQ(frame.particle_emitters.size(), 0u);
}

// ---- the title ship -------------------------------------------------------

TEST(AssetPublishShip, CockpitViewLooksFromTheCockpitFrameAtTheInstrumentPanels) {
  ap::AssetPreview preview(launch(ap::AssetView::Cockpit, 3));
  // The ship must be set before publishing: its cockpit anchor supplies the camera, and a cockpit
  // launch without a ship is refused.
  preview.set_ship(title_ship());
  ASSERT_TRUE(preview.publish());
  const qp::PresentationFrame& frame = preview.published_frame();

  // The "cockpit" anchor: (0, 0.75, 1.375) looking along +z.
  ASSERT_TRUE(frame.camera);
  expect_vec(frame.camera->eye, {0.0f, 0.75f, 1.375f});
  // The target is one unit ahead of the eye along the anchor's forward direction, 1.375 + 1 =
  // 2.375 in z.
  expect_vec(frame.camera->target, {0.0f, 0.75f, 2.375f});
  ASSERT_TRUE(frame.camera->up);
  expect_vec(*frame.camera->up, {0.0f, 1.0f, 0.0f});
  EXPECT_FLOAT_EQ(frame.camera->vertical_fov_degrees, 72.0f);
  // A quarter of the ordinary near distance. The panels stand only 0.75 to 0.875 in front of the
  // eye (2.125 and 2.25 less 1.375), so the view works at very short range.
  EXPECT_FLOAT_EQ(frame.camera->near, 0.025f);

  // Hull, cannon and the cockpit-only interior.
  EXPECT_EQ(frame.meshes.size(), 3u);
  EXPECT_TRUE(mesh_at(frame, "preview/product/attachments/cockpit-interior-v1.glb"));

  ASSERT_TRUE(frame.world_ui);
  const auto panels = frame.world_ui->panels.as_slice();
  ASSERT_EQ(panels.size(), 3u);
  // The arrays that follow are parallel and in panel order. The middle panel has twice the canvas
  // width of its neighbours but 0.375 against 0.25 in the world, so canvas pixels and world size
  // have to be checked separately.
  const std::string_view titles[] = {"PROPULSION", "PF-V2 RORARIZIVO", "WEAPONS"};
  const std::uint32_t widths[] = {320, 640, 320};
  const Vec3 positions[] = {{-0.3125f, 0.5f, 2.125f}, {0.0f, 0.5f, 2.25f}, {0.3125f, 0.5f, 2.125f}};
  const float world_widths[] = {0.25f, 0.375f, 0.25f};
  const auto& ui = frame.world_ui->ui;
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(titles[i]);
    const qp::WorldUiPanel& panel = panels[i];
    const auto w = static_cast<std::int32_t>(widths[i]);
    EXPECT_EQ(panel.id, i + 1);
    EXPECT_EQ(panel.canvas_width, widths[i]);
    EXPECT_EQ(panel.canvas_height, 512u);
    expect_vec(panel.position, positions[i]);
    // Facing the pilot (forward -z, up +y): right is up × forward = -x.
    expect_vec(panel.right, {-1.0f, 0.0f, 0.0f});
    expect_vec(panel.up, {0.0f, 1.0f, 0.0f});
    EXPECT_FLOAT_EQ(panel.world_width, world_widths[i]);
    EXPECT_FLOAT_EQ(panel.world_height, 0.25f);
    ASSERT_EQ(panel.command_count, 5u);

    // All panels share one command list and one text list. A panel owns the run of five commands
    // that starts at first_command, so the slice has to start there and not at a fixed multiple of
    // the panel index.
    const auto commands = ui.commands().as_slice().subspan(panel.first_command, 5);
    // Geometry keys are 101 to 105 for the first panel, 201 to 205 for the second and 301 to 305
    // for the third, which keeps them distinct within the shared list.
    const std::uint64_t base = 100 * (i + 1);
    // The widths follow the canvas so that left and right margins match. On a 320 canvas the first
    // rectangle is 308 wide at x 6 and the first text 296 wide at x 12; each leaves the same gap
    // on both sides.
    const qp::PixelRect rects[] = {
        {6, 6, w - 12, 500}, {12, 24, w - 24, 40}, {22, 78, w - 44, 2}, {10, 210, w - 20, 50}, {10, 438, w - 20, 35}};
    const std::uint32_t colours[] = {0x286569FFu, 0x55D9D0FFu, 0x286569FFu, 0x55D9D0FFu, 0x286569FFu};
    for (std::size_t c = 0; c < 5; ++c) {
      EXPECT_EQ(commands[c].geometry.key, base + c + 1);
      EXPECT_EQ(commands[c].geometry.bounds, rects[c]);
      EXPECT_EQ(commands[c].geometry.colour, colours[c]);
    }
    EXPECT_EQ(commands[0].kind, qp::UiPaintKind::Rectangle);
    EXPECT_FLOAT_EQ(commands[0].parameter_0_f32(), 3.0f);
    EXPECT_FLOAT_EQ(commands[0].parameter_1_f32(), 0.0f);

    // For a text command parameter_0 is an integer index into the shared texts, whereas the
    // rectangle above reads the same parameter as a float. The kind is therefore checked on each
    // lookup. The explicit return type makes the lambda hand back a reference, not a copy.
    const auto text = [&](std::size_t c) -> const qp::UiTextContent& {
      EXPECT_EQ(commands[c].kind, qp::UiPaintKind::Text);
      return ui.texts().as_slice()[commands[c].parameter_0];
    };
    EXPECT_EQ(text(1).as_str(), titles[i]);
    EXPECT_EQ(text(1).style.family(), "ui-display");
    EXPECT_FLOAT_EQ(text(1).style.font_size, 24.0f);
    EXPECT_FLOAT_EQ(text(1).style.line_height, 30.0f);
    EXPECT_FLOAT_EQ(text(1).style.letter_spacing, 0.2f);
    EXPECT_EQ(text(1).style.weight, 600);
    EXPECT_EQ(text(3).as_str(), "NO SIGNAL");
    EXPECT_EQ(text(3).style.family(), "ui");
    EXPECT_FLOAT_EQ(text(3).style.font_size, 32.0f);
    EXPECT_EQ(text(3).style.weight, 400);
    EXPECT_EQ(text(4).as_str(), "AUTHORING VIEW");
    EXPECT_FLOAT_EQ(text(4).style.font_size, 20.0f);
    EXPECT_FLOAT_EQ(text(4).style.line_height, 26.0f);
  }
}

TEST(AssetPublishShip, ShipMeshesCarryTheTeamLiveryAndTheCannonPitch) {
  // The two previews differ in team and in pitch, so one pair of frames covers both colours and
  // both the resting and the raised cannon.
  ap::AssetPreview level(launch(ap::AssetView::Top, 3, ap::AssetControl::Idle, ap::AssetTeam::Red, 0.0f));
  ap::AssetPreview raised(launch(ap::AssetView::Top, 3, ap::AssetControl::Idle, ap::AssetTeam::Green, 12.0f));
  level.set_ship(title_ship());
  raised.set_ship(title_ship());
  ASSERT_TRUE(level.publish());
  ASSERT_TRUE(raised.publish());

  // Outside the cockpit view the cockpit-only interior is left out; the
  // hull is the staged asset, the cannon its own product model.
  const qp::PresentationFrame& frame = level.published_frame();
  ASSERT_EQ(frame.meshes.size(), 2u);
  const qp::MeshInstance* hull = mesh_at(frame, "preview/asset.glb");
  const qp::MeshInstance* cannon = mesh_at(frame, "preview/product/attachments/plasma-cannon.glb");
  ASSERT_TRUE(hull && cannon);
  const std::array<float, 4> red{1.0f, 0.07f, 0.035f, 1.0f};
  EXPECT_EQ(hull->material.debug_colour, red);
  EXPECT_EQ(cannon->material.debug_colour, red);
  expect_vec(cannon->position, {0.0f, -0.375f, 5.5f});
  // At pitch zero the rotation must equal the default quaternion exactly, without a tolerance.
  EXPECT_EQ(cannon->rotation, (qp::Quaternion{}));

  const qp::MeshInstance* pitched = mesh_at(raised.published_frame(), "preview/product/attachments/plasma-cannon.glb");
  ASSERT_TRUE(pitched);
  const std::array<float, 4> green{0.04f, 0.95f, 0.22f, 1.0f};
  EXPECT_EQ(pitched->material.debug_colour, green);
  // The launch takes degrees and the ship takes radians: 12 × 0.017453292 is about 0.2094.
  const auto node = title_ship()->cannon_pitch_node_frame(12.0f * 0.017453292f);
  ASSERT_TRUE(node);
  // The node's axes are narrowed to float before the quaternion is built, because the rotation is
  // compared exactly and another order of conversion could differ in the last bit.
  const auto turned = qp::Quaternion::from_forward_up(
      {static_cast<float>(node->forward.x), static_cast<float>(node->forward.y), static_cast<float>(node->forward.z)},
      {static_cast<float>(node->up.x), static_cast<float>(node->up.y), static_cast<float>(node->up.z)});
  ASSERT_TRUE(turned);
  EXPECT_EQ(pitched->rotation, *turned);
  // Without this the comparison above would also pass if the pitch had no effect on either side.
  EXPECT_NE(pitched->rotation, cannon->rotation);

  // The shadow covers the ship's bounds.
  const auto focus = qp::DirectionalShadowFocus::from_bounds({-4.0f, -1.0f, -9.5f}, {4.0f, 1.5f, 8.5f});
  ASSERT_TRUE(frame.shadow_focus);
  EXPECT_FLOAT_EQ(frame.shadow_focus->radius, focus->radius);
}

TEST(AssetPublishShip, ProtocolTwoShowsTheStagedGlbInTheTeamMaterial) {
  ap::AssetPreview preview(launch(ap::AssetView::Side, 2, ap::AssetControl::Idle, ap::AssetTeam::Green));
  preview.set_ship(title_ship());
  ASSERT_TRUE(preview.publish());
  const auto meshes = preview.published_frame().meshes.as_slice();
  // Under protocol 2 the ship does not bring its cannon along as a mesh of its own: the staged GLB
  // stands alone and just takes the team colour.
  ASSERT_EQ(meshes.size(), 1u);
  EXPECT_EQ(meshes[0].locator.as_str(), "preview/asset.glb");
  EXPECT_EQ(meshes[0].material.debug_colour, (std::array<float, 4>{0.04f, 0.95f, 0.22f, 1.0f}));
}

// ---- plumes ---------------------------------------------------------------

struct ControlRow {
  ap::AssetControl control;
  // Compared as a sequence, so the order in which actuators are returned is part of the
  // expectation: the fore thruster comes before the aft one.
  std::vector<std::string_view> actuators;
  // Counts exhaust points, not actuators. The single centre engine has two of them and gives two
  // plumes, while a lateral control gets its two from two thrusters.
  std::size_t plumes;
};

TEST(AssetPublishPlumes, EachControlFiresItsActuatorsWithOnePlumePerExhaustPoint) {
  const ControlRow rows[] = {
      {ap::AssetControl::Idle, {}, 0},
      {ap::AssetControl::Forward, {"engine-center"}, 2},
      {ap::AssetControl::BoostForward, {"engine-center"}, 2},
      {ap::AssetControl::Reverse, {"rcs-nose"}, 1},
      {ap::AssetControl::Left, {"rcs-starboard-fore", "rcs-starboard-aft"}, 2},
      {ap::AssetControl::Right, {"rcs-port-fore", "rcs-port-aft"}, 2},
      {ap::AssetControl::Up, {"rcs-ventral"}, 1},
  };
  for (const ControlRow& row : rows) {
    SCOPED_TRACE(ap::kAssetControlNames[static_cast<std::size_t>(row.control)]);
    ap::AssetPreview preview(launch(ap::AssetView::Beauty, 2, row.control));
    preview.set_ship(title_ship());
    // The actuators can be asked for before any publish; they depend on the ship and the control.
    const auto active = preview.active_actuators();
    ASSERT_TRUE(active);
    std::vector<std::string_view> ids;
    for (const auto* actuator : *active) ids.push_back(actuator->id);
    EXPECT_EQ(ids, row.actuators);
    // Every frame carries them, not only the first.
    ASSERT_TRUE(preview.publish());
    ASSERT_TRUE(preview.publish());
    EXPECT_EQ(preview.published_frame().particle_emitters.size(), row.plumes);
  }
}

TEST(AssetPublishPlumes, BoostForwardPlumesLeaveTheMainEngineAgainstItsThrust) {
  ap::AssetPreview preview(launch(ap::AssetView::Beauty, 2, ap::AssetControl::BoostForward));
  preview.set_ship(title_ship());
  ASSERT_TRUE(preview.publish());
  const auto plumes = preview.published_frame().particle_emitters.as_slice();
  ASSERT_EQ(plumes.size(), 2u);
  // The plumes are expected in the order of the exhaust points, and each sits exactly on its point
  // with no offset along the exhaust.
  const Vec3 exhaust_points[] = {{-0.375f, 0.0f, -9.375f}, {0.375f, 0.0f, -9.375f}};
  for (std::size_t i = 0; i < 2; ++i) {
    const qp::ParticleEmitter& plume = plumes[i];
    EXPECT_EQ(plume.config.compute_shader.as_str(), "shaders/asset_preview_plume.comp.spv");
    EXPECT_EQ(plume.config.vertex_shader.as_str(), "shaders/asset_preview_plume.vert.spv");
    EXPECT_EQ(plume.config.fragment_shader.as_str(), "shaders/asset_preview_plume.frag.spv");
    EXPECT_EQ(plume.config.count_limit, 28);
    EXPECT_EQ(plume.config.count, 1);
    EXPECT_FLOAT_EQ(plume.config.lifetime, 0.22f);
    EXPECT_FLOAT_EQ(plume.config.spawn_rate, 0.012f);
    expect_vec(plume.position, exhaust_points[i]);
    // No frame of the ship is named "engine-center": the smallest radius.
    const float r = 0.5f * 0.064f;
    expect_vec(plume.config.spawn_min, {-r, -r, -r});
    expect_vec(plume.config.spawn_max, {r, r, r});
    // Thrust is +z, so the exhaust runs along -z at the centre engine's 8.5.
    expect_vec(plume.config.velocity_min, {-0.1f, -0.1f, -8.6f});
    expect_vec(plume.config.velocity_max, {0.1f, 0.1f, -8.4f});
  }
  // Two plumes of one actuator still need separate ids.
  EXPECT_NE(plumes[0].id, plumes[1].id);
}

TEST(AssetPublishPlumes, ThrusterClassAndNamedFrameExtent) {
  // A reaction thruster: the small class along its exhaust (+x for the
  // starboard pair, whose thrust is -x).
  {
    ap::AssetPreview preview(launch(ap::AssetView::Beauty, 2, ap::AssetControl::Left));
    preview.set_ship(title_ship());
    ASSERT_TRUE(preview.publish());
    // The first plume belongs to the fore thruster, since plumes follow the actuator order. Its
    // velocity is 4.5 along +x with a spread of 0.08, against 8.5 and 0.1 for the main engine.
    const qp::ParticleEmitter& plume = preview.published_frame().particle_emitters.as_slice()[0];
    EXPECT_EQ(plume.config.count_limit, 18);
    EXPECT_FLOAT_EQ(plume.config.lifetime, 0.18f);
    EXPECT_FLOAT_EQ(plume.config.spawn_rate, 0.016f);
    expect_vec(plume.config.spawn_max, {0.025f, 0.025f, 0.025f});
    expect_vec(plume.config.velocity_min, {4.42f, -0.08f, -0.08f});
    expect_vec(plume.config.velocity_max, {4.58f, 0.08f, 0.08f});
    expect_vec(plume.position, {3.75f, 0.0f, 1.25f});
  }
  // A main engine with a frame of its own name: its extent, clamped to 1.5,
  // sizes the spawn box.
  {
    std::string text = shipped_manifest();
    // The two edits depend on their order: the first renames the frame to the actuator's id, and
    // the second uses that new name as its anchor to enlarge the radius.
    text = edited(text, R"("id": "main-engine",)", R"("id": "main-engine")", R"("id": "engine-center")");
    text = edited(text, R"("id": "engine-center",)", R"("clearanceRadius": 0.5)", R"("clearanceRadius": 2.5)");
    ap::AssetPreview preview(launch(ap::AssetView::Beauty, 2, ap::AssetControl::Forward));
    preview.set_ship(prepared(text));
    ASSERT_TRUE(preview.ship());
    ASSERT_TRUE(preview.publish());
    const qp::ParticleEmitter& plume = preview.published_frame().particle_emitters.as_slice()[0];
    // An extent taken from 2.5 is held at 1.5, so the half-width is 0.096; without the limit it
    // would be 0.16 and without the named frame 0.032.
    const float r = 1.5f * 0.064f;
    expect_vec(plume.config.spawn_max, {r, r, r});
  }
}

// ---- refusals -------------------------------------------------------------

TEST(AssetPublishRefusals, MissingShipCockpitActuatorOrExtentRefuseWith78) {
  // The cockpit view, or a control, without a ship.
  {
    ap::AssetPreview preview(launch(ap::AssetView::Cockpit, 3));
    EXPECT_EQ(preview.publish().error(), kRefused);
  }
  {
    ap::AssetPreview preview(launch(ap::AssetView::Beauty, 2, ap::AssetControl::Forward));
    EXPECT_EQ(preview.active_actuators().error(), kRefused);
    EXPECT_EQ(preview.publish().error(), kRefused);
  }
  // No actuator answers "lift-up".
  {
    ap::AssetPreview preview(launch(ap::AssetView::Beauty, 2, ap::AssetControl::Up));
    // The ventral thruster's command is renamed, which leaves the manifest admissible but nothing
    // for the Up control to fire. An unanswered control is refused; it does not count as an empty
    // list the way Idle does.
    preview.set_ship(prepared(edited(shipped_manifest(), R"("id": "rcs-ventral",)", R"("lift-up")", R"("lift-off")")));
    ASSERT_TRUE(preview.ship());
    EXPECT_EQ(preview.active_actuators().error(), kRefused);
    EXPECT_EQ(preview.publish().error(), kRefused);
  }
  // The frame named by a fired actuator has no extent.
  {
    ap::AssetPreview preview(launch(ap::AssetView::Beauty, 2, ap::AssetControl::Left));
    preview.set_ship(prepared(
        edited(shipped_manifest(), R"("id": "rcs-starboard-fore",)", R"("clearanceRadius": 0.125)", R"("clearanceRadius": 0)")));
    ASSERT_TRUE(preview.ship());
    // The lookup still succeeds, because the missing extent matters first when publish() sizes the
    // plumes.
    EXPECT_TRUE(preview.active_actuators());
    EXPECT_EQ(preview.publish().error(), kRefused);
  }
  // A refused frame leaves the previous one published.
  {
    ap::AssetPreview preview(launch(ap::AssetView::Top, 1));
    ASSERT_TRUE(preview.publish());
    const std::uint64_t generation = preview.published_frame().generation;
    ap::PreviewBounds broken;
    // A NaN scale spoils the values derived from it, so the new frame is refused. The unchanged
    // generation then shows that nothing of the refused frame replaced the one already published.
    broken.scale = std::numeric_limits<float>::quiet_NaN();
    preview.set_bounds(broken);
    EXPECT_EQ(preview.publish().error(), kRefused);
    EXPECT_EQ(preview.published_frame().generation, generation);
  }
}

}  // namespace
}  // namespace asset_publish_test
