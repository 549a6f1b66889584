// World-space interface panels away from a device: the checks of a panel,
// of the logic's world interface record and of the staged batch, the panel
// model matrix, which panels the camera faces, and the panels' vertices
// appended by the interface renderer's sync after the screen layer.
#include "qorv_native/world_ui_panel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "qorv_native/ui_renderer.h"
#include "qorv_native/ui_text.h"
#include "ui_renderer_fixture.h"

namespace world_ui_panel_test {
namespace {

using namespace qorv_native;
namespace r = qorv_entry_abi::records;

// Comparisons with NaN are false, so a range check written as "below the minimum or above the
// maximum" would let it through; the rows using it hold the checks to refusing it.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// A panel at the origin facing +z: canvas 200 x 100 over 2 x 1 world units.
r::WorldUiPanelRecord panel_record(std::uint64_t identity = 1) {
  // The 200 x 100 pixels over 2 x 1 units give 0.01 units a pixel both ways, the scale behind the
  // expected positions in the tests below. Fields not set here keep the record's own defaults, and
  // the tests count on a zero position.
  r::WorldUiPanelRecord p;
  p.identity = identity;
  p.right[0] = 1.0f;
  p.up[1] = 1.0f;
  p.worldWidth = 2.0f;
  p.worldHeight = 1.0f;
  p.canvasWidth = 200;
  p.canvasHeight = 100;
  return p;
}

// ---- Panels -------------------------------------------------------------------------

TEST(WorldUiPanel, PanelCheck) {
  // Each row takes a valid record and changes it, so the table tests one departure at a time.
  struct Case {
    const char* name;
    std::function<void(r::WorldUiPanelRecord&)> change;
    bool valid;
  };
  // The limits are inclusive: 32 to 1024 pixels, 0.01 to 64 world units, and positions up to a
  // million either way. The axes must be finite, of unit length and at right angles, with
  // tolerances tight enough to refuse a length of 1.001 or a dot product of 0.0002.
  const Case cases[] = {
      {"as made", [](auto&) {}, true},
      {"smallest canvas and world size", [](auto& p) { p.canvasWidth = p.canvasHeight = 32; p.worldWidth = p.worldHeight = 0.01f; }, true},
      {"largest canvas and world size", [](auto& p) { p.canvasWidth = p.canvasHeight = 1024; p.worldWidth = p.worldHeight = 64.0f; }, true},
      {"far but within range", [](auto& p) { p.position[2] = -1'000'000.0f; }, true},
      {"zero identity", [](auto& p) { p.identity = 0; }, false},
      {"canvas 31 x 100", [](auto& p) { p.canvasWidth = 31; }, false},
      {"canvas 1025 high", [](auto& p) { p.canvasHeight = 1025; }, false},
      {"world width 0.005", [](auto& p) { p.worldWidth = 0.005f; }, false},
      {"world height above 64", [](auto& p) { p.worldHeight = 64.5f; }, false},
      {"world width not a number", [](auto& p) { p.worldWidth = kNaN; }, false},
      {"position beyond a million", [](auto& p) { p.position[1] = 1'000'001.0f; }, false},
      {"position not a number", [](auto& p) { p.position[2] = kNaN; }, false},
      {"up axis not finite", [](auto& p) { p.up[2] = std::numeric_limits<float>::infinity(); }, false},
      {"right axis of length 1.001", [](auto& p) { p.right[0] = 1.001f; }, false},
      {"up axis of length 0.5", [](auto& p) { p.up[1] = 0.5f; }, false},
      {"axes with a dot product of 0.0002",
       [](auto& p) {
         // The right axis is (1, 0, 0), so the dot product is up[0] itself, 0.0002. The other
         // component is shortened to keep the up axis at unit length, within float rounding;
         // otherwise the length check could refuse the row and the angle would go untested.
         p.up[0] = 0.0002f;
         p.up[1] = std::sqrt(1.0f - 0.0002f * 0.0002f);
       },
       false},
      {"axes parallel", [](auto& p) { p.up[0] = 1.0f; p.up[1] = 0.0f; }, false},
  };
  for (const Case& c : cases) {
    // A fresh record for each row, so that no change carries over into the next.
    r::WorldUiPanelRecord p = panel_record();
    c.change(p);
    EXPECT_EQ(worldUiPanelValid(&p), c.valid) << c.name;
  }
  EXPECT_FALSE(worldUiPanelValid(nullptr));
}

// Canvas pixels land on the panel's rectangle: x along the right axis, y
// down against the up axis, the canvas centre on the panel's position.
TEST(WorldUiPanel, ModelMapsTheCanvasOntoThePanel) {
  // One canvas pixel, the world point it must land on, and the panel's expected facing direction.
  struct Case {
    const char* name;
    r::WorldUiPanelRecord panel;
    float pixel[2];
    float world[3];
    float normal[3];
  };
  r::WorldUiPanelRecord turned = panel_record();
  // Facing +x from (3, 2, 1): its right axis points along -z.
  turned.position[0] = 3.0f;
  turned.position[1] = 2.0f;
  turned.position[2] = 1.0f;
  // The helper's right axis of (1, 0, 0) has to be cleared before z is set, or the axis would not
  // be of unit length. With up (0, 1, 0) the facing direction, right cross up, becomes (1, 0, 0).
  // Pixel (0, 0) lies 1 unit against the right axis and 0.5 up: z = 1 + 1 = 2 and y = 2 + 0.5 =
  // 2.5.
  turned.right[0] = 0.0f;
  turned.right[2] = -1.0f;
  const Case cases[] = {
      {"top-left", panel_record(), {0.0f, 0.0f}, {-1.0f, 0.5f, 0.0f}, {0.0f, 0.0f, 1.0f}},
      {"bottom-right", panel_record(), {200.0f, 100.0f}, {1.0f, -0.5f, 0.0f}, {0.0f, 0.0f, 1.0f}},
      {"centre", panel_record(), {100.0f, 50.0f}, {0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f}},
      {"turned top-left", turned, {0.0f, 0.0f}, {3.0f, 2.5f, 2.0f}, {1.0f, 0.0f, 0.0f}},
      {"turned right edge", turned, {200.0f, 25.0f}, {3.0f, 2.25f, 0.0f}, {1.0f, 0.0f, 0.0f}},
  };
  for (const Case& c : cases) {
    float m[16];
    ASSERT_TRUE(worldUiPanelModel(&c.panel, m)) << c.name;
    for (int axis = 0; axis < 3; ++axis) {
      // The matrix is stored by columns: 0 to 2 carry pixel x, 4 to 6 pixel y, and 12 to 14 the
      // place of pixel (0, 0). The canvas is flat, so the third column adds nothing. For the
      // bottom-right row, x = 0.01 * 200 - 1 = 1 and y = -0.01 * 100 + 0.5 = -0.5.
      const float mapped = m[axis] * c.pixel[0] + m[4 + axis] * c.pixel[1] + m[12 + axis];
      EXPECT_NEAR(mapped, c.world[axis], 1e-5f) << c.name << " axis " << axis;
      // The third column holds the unit facing direction, not scaled by the pixel size; the camera
      // test below takes its normal from there.
      EXPECT_NEAR(m[8 + axis], c.normal[axis], 1e-6f) << c.name << " normal " << axis;
    }
    // A bottom row of 0, 0, 0, 1 keeps the transform affine, so w stays 1 for a canvas point.
    EXPECT_EQ(m[3], 0.0f);
    EXPECT_EQ(m[7], 0.0f);
    EXPECT_EQ(m[11], 0.0f);
    EXPECT_EQ(m[15], 1.0f);
  }
  float m[16];
  r::WorldUiPanelRecord invalid = panel_record();
  // One pixel under the smallest canvas: the model must refuse what the panel check refuses, not
  // build a matrix from it.
  invalid.canvasWidth = 31;
  EXPECT_FALSE(worldUiPanelModel(&invalid, m));
  const r::WorldUiPanelRecord valid = panel_record();
  EXPECT_FALSE(worldUiPanelModel(&valid, nullptr));
}

// Facing depends on the side of the panel's plane the eye is on, not on distance or angle. The eye
// at (40, -3, 0.01) is almost edge-on, yet its offset along the normal is 0.01 and so positive. An
// eye in the plane gives exactly 0 and counts as not facing.
TEST(WorldUiPanel, OnlyAPanelFacingTheCameraIsDrawn) {
  struct Case {
    const char* name;
    float eye[3];
    std::uint32_t vertices;
    bool drawn;
  };
  const Case cases[] = {
      {"in front", {0.0f, 0.0f, 5.0f}, 6, true},
      {"in front and off to the side", {40.0f, -3.0f, 0.01f}, 6, true},
      {"behind", {0.0f, 0.0f, -5.0f}, 6, false},
      {"in the panel's plane", {7.0f, 1.0f, 0.0f}, 6, false},
      {"in front but nothing to draw", {0.0f, 0.0f, 5.0f}, 0, false},
  };
  UiWorldPanelDraw draw;
  const r::WorldUiPanelRecord panel = panel_record();
  ASSERT_TRUE(worldUiPanelModel(&panel, draw.model));
  // The panel faces +z, so z is the one component to copy from the model. The draw's position and
  // its other normal components stay at their defaults, which must match a panel at the origin.
  draw.normal[2] = draw.model[10];
  for (const Case& c : cases) {
    // Set for every row, because the draw is shared by all of them and a count of 0 alone makes a
    // panel not drawn.
    draw.vertexCount = c.vertices;
    EXPECT_EQ(worldUiPanelFacesCamera(draw, c.eye), c.drawn) << c.name;
  }
}

// ---- The logic's record ----------------------------------------------------------------

r::TextRecord text_record(const std::string& text) {
  // Text and family are stored as bytes with a length and no terminator. The copy below does not
  // check the size, so the text passed in must fit the record's array.
  r::TextRecord t;
  t.textLength = static_cast<std::uint32_t>(text.size());
  std::memcpy(t.text, text.data(), text.size());
  // The number of letters in the family name; a length of 0 is refused by the record check.
  t.familyLength = 5;
  std::memcpy(t.family, "Inter", 5);
  t.fontSize = 16.0f;
  t.lineHeight = 20.0f;
  t.weight = 400;
  t.lineLimit = 1;
  return t;
}

// For a text paint the reference is an index into the record's texts. The clip covers the whole
// 200 x 100 canvas of panel_record, and the identity must be unique and not zero within a record.
r::PaintCommandRecord paint(std::uint64_t identity, std::uint32_t kind, std::uint32_t reference = 0) {
  r::PaintCommandRecord p;
  p.identity = identity;
  p.kind = kind;
  p.reference = reference;
  p.rect[2] = 50;
  p.rect[3] = 20;
  p.clip[2] = 200;
  p.clip[3] = 100;
  p.colour = 0xff8000ffu;
  p.opacity = 1.0f;
  // A line takes its thickness from the radius, and one of thickness 0 is refused, so a default
  // line needs a value here.
  if (kind == r::paint_kind::kLine) p.radius = 2.0f;
  return p;
}

// The logic's record over storage of its own: two panels, the first with a
// rectangle and a text, the second with a line and a text.
struct WorldRecord {
  // The record's tables point into these arrays, so a WorldRecord must not be copied or moved: the
  // copy's tables would still name the first one's storage. The alignment matters too, as the
  // check refuses a table that starts 4 bytes off.
  alignas(8) r::WorldUiPanelRecord panels[4];
  alignas(8) r::PaintCommandRecord paints[192];
  alignas(8) r::TextRecord texts[32];
  r::WorldUiRecordV1 record;

  WorldRecord() {
    panels[0] = panel_record(1);
    // The panels own consecutive runs of paints: the first owns 0 and 1, the second 2 and 3.
    // Together the runs must cover the paints with no gap, overlap or remainder.
    panels[0].commandCount = 2;
    panels[1] = panel_record(2);
    panels[1].position[0] = 5.0f;
    panels[1].firstCommand = 2;
    panels[1].commandCount = 2;
    paints[0] = paint(10, r::paint_kind::kRectangle);
    paints[1] = paint(11, r::paint_kind::kText, 0);
    paints[2] = paint(12, r::paint_kind::kLine);
    paints[3] = paint(13, r::paint_kind::kText, 1);
    texts[0] = text_record("Relay");
    texts[1] = text_record("Hangar");
    record.generation = 7;
    // In order: data, capacity, count and required. The capacity matches the array above, and a
    // required number other than the count marks the table as incomplete.
    record.panels = {panels, 4, 2, 2, 0};
    record.paints = {paints, 192, 4, 4, 0};
    record.texts = {texts, 32, 2, 2, 0};
  }
  // The 7 is the generation the caller expects and must equal the one set in the constructor.
  bool valid(bool camera = true) const { return worldUiFrameValid(&record, 7, camera); }
};

// Rows edit the record or the arrays it points to. Beyond the fields themselves they cover the
// links between tables: panels own all paints in order, and a text is named by exactly one text
// paint. A line may have negative extents, since they give an end point, while a rectangle may
// not.
TEST(WorldUiRecord, RecordCheck) {
  struct Case {
    const char* name;
    std::function<void(WorldRecord&)> change;
    bool valid;
  };
  const Case cases[] = {
      {"as made", [](auto&) {}, true},
      {"nothing at all", [](auto& w) { w.record.panels.count = w.record.panels.required = 0;
                                       // Count and required change together, or the table would be
                                       // refused as incomplete instead of accepted as empty.
                                       w.record.paints.count = w.record.paints.required = 0;
                                       w.record.texts.count = w.record.texts.required = 0; }, true},
      {"another version", [](auto& w) { w.record.version = 2; }, false},
      {"another size", [](auto& w) { w.record.size = 80; }, false},
      {"another generation", [](auto& w) { w.record.generation = 6; }, false},
      {"panels over capacity", [](auto& w) { w.record.panels.capacity = 5; }, false},
      {"paints incomplete", [](auto& w) { w.record.paints.required = 5; }, false},
      {"texts without storage", [](auto& w) { w.record.texts.data = nullptr; }, false},
      {"panels misaligned", [](auto& w) { w.record.panels.data = reinterpret_cast<char*>(w.panels) + 4; }, false},
      {"an invalid panel", [](auto& w) { w.panels[1].worldWidth = 0.005f; }, false},
      {"a repeated panel identity", [](auto& w) { w.panels[1].identity = 1; }, false},
      {"a panel's run not following the last", [](auto& w) { w.panels[1].firstCommand = 1; w.panels[1].commandCount = 3; }, false},
      {"a panel's run past the paints", [](auto& w) { w.panels[1].commandCount = 3; }, false},
      {"paints no panel owns", [](auto& w) { w.panels[1].commandCount = 1; }, false},
      {"texts but no panels",
       [](auto& w) {
         // Panels and paints are both emptied, so the two texts left over are the fault and not
         // paints without an owner.
         w.record.panels.count = w.record.panels.required = 0;
         w.record.paints.count = w.record.paints.required = 0;
       },
       false},
      {"a text of weight 0", [](auto& w) { w.texts[1].weight = 0; }, false},
      {"a text with no line limit", [](auto& w) { w.texts[0].lineLimit = 0; }, false},
      {"a text's overflow word above 2", [](auto& w) { w.texts[0].zero = 1; }, false},
      {"a text without a family", [](auto& w) { w.texts[0].familyLength = 0; }, false},
      {"two text paints naming one text", [](auto& w) { w.paints[3].reference = 0; }, false},
      {"a text no paint names", [](auto& w) { w.paints[3] = paint(13, r::paint_kind::kRectangle); }, false},
      {"a text paint naming no text", [](auto& w) { w.paints[3].reference = 2; }, false},
      {"an image paint", [](auto& w) { w.paints[0].kind = r::paint_kind::kImage; }, false},
      {"an image prewarm paint", [](auto& w) { w.paints[0].kind = r::paint_kind::kImagePrewarm; }, false},
      {"a repeated paint identity", [](auto& w) { w.paints[2].identity = 10; }, false},
      {"a zero paint identity", [](auto& w) { w.paints[2].identity = 0; }, false},
      {"opacity above 1", [](auto& w) { w.paints[0].opacity = 1.5f; }, false},
      {"a negative border", [](auto& w) { w.paints[0].borderWidth = -1.0f; }, false},
      {"a negative clip width", [](auto& w) { w.paints[0].clip[2] = -1; }, false},
      {"a rectangle of negative height", [](auto& w) { w.paints[0].rect[3] = -1; }, false},
      {"a line with negative end points", [](auto& w) { w.paints[2].rect[2] = -5; }, true},
      {"a line without thickness", [](auto& w) { w.paints[2].radius = 0.0f; }, false},
  };
  for (const Case& c : cases) {
    // Built in place for each row, so its tables point to its own arrays.
    WorldRecord w;
    c.change(w);
    EXPECT_EQ(w.valid(), c.valid) << c.name;
  }
  // The temporary lives until the end of the full expression, so the storage its tables point to
  // is still there during the check.
  EXPECT_FALSE(WorldRecord{}.valid(false)) << "panels need a camera";
  WorldRecord empty;
  empty.record.panels.count = empty.record.panels.required = 0;
  empty.record.paints.count = empty.record.paints.required = 0;
  empty.record.texts.count = empty.record.texts.required = 0;
  EXPECT_TRUE(empty.valid(false)) << "no panels need no camera";
  EXPECT_FALSE(worldUiFrameValid(nullptr, 7, true));
}

// ---- The staged batch ---------------------------------------------------------------

UiCommand rectangle_command(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h,
                            std::uint32_t color = 0xff8000ffu) {
  // Kind 1 is a filled rectangle. The clip is the full 200 x 100 canvas, the largest a command on
  // such a panel may have.
  UiCommand c;
  c.kind = 1;
  c.x = x;
  c.y = y;
  c.width = w;
  c.height = h;
  c.clipWidth = 200;
  c.clipHeight = 100;
  c.color = color;
  c.opacity = 1.0f;
  return c;
}

// A valid batch of `panels` panels (at x = 0, 5, 10, 15), each with one
// rectangle filling its canvas's top-left quarter.
std::unique_ptr<WorldUiBatch> make_batch(std::uint32_t panels, std::uint64_t generation = 3) {
  // The snapshot's tables point into the batch itself. On the heap its address stays the same when
  // the pointer is returned, which a batch returned by value would not promise.
  auto batch = std::make_unique<WorldUiBatch>();
  batch->generation = generation;
  batch->panelCount = panels;
  for (std::uint32_t i = 0; i < panels; ++i) {
    // Identities start at 1 because 0 is refused.
    batch->panels[i] = panel_record(i + 1);
    batch->panels[i].position[0] = 5.0f * static_cast<float>(i);
    // Panel i owns command i alone, so the runs follow one another and use up all commands.
    batch->panels[i].firstCommand = i;
    batch->panels[i].commandCount = 1;
    batch->commands[i] = rectangle_command(0, 0, 100, 50);
  }
  ApplicationFrame& s = batch->snapshot;
  const auto count = static_cast<std::int32_t>(panels);
  // The check wants the batch's own arrays and its full capacities here, not merely a readable
  // pointer. With no panels the count is 0 and the tables still name that storage.
  s.uiCommands = {batch->commands, static_cast<std::int32_t>(kWorldUiBatchCommands), count, count};
  s.uiText = {batch->text, static_cast<std::int32_t>(kWorldUiBatchTextBytes), 0, 0};
  // Both snapshot generations must equal the batch's own; a difference in either makes the batch
  // invalid.
  s.generation = s.uiGeneration = generation;
  s.sceneOpacity = 1.0f;
  return batch;
}

TEST(WorldUiBatchCheck, BatchCheck) {
  struct Case {
    const char* name;
    std::function<void(WorldUiBatch&)> change;
    bool valid;
  };
  // A clip is checked by where it ends, not by its size alone: 200 wide from x = 0 ends at the
  // canvas's edge and passes, while the same width from x = 1 ends at 201 and fails.
  const Case cases[] = {
      {"as made", [](auto&) {}, true},
      {"a clip filling the canvas", [](auto& b) { b.commands[1].clipWidth = 200; b.commands[1].clipHeight = 100; }, true},
      {"a clip one pixel past the canvas", [](auto& b) { b.commands[1].clipX = 1; }, false},
      {"a clip one pixel below the canvas", [](auto& b) { b.commands[0].clipY = 1; }, false},
      {"a clip starting left of the canvas", [](auto& b) { b.commands[0].clipX = -1; b.commands[0].clipWidth = 10; }, false},
      {"an image command", [](auto& b) {
         b.commands[0].kind = 3;
         // The image rectangle and the byte of text give the command what an image would carry, so
         // that the row aims at its kind.
         b.commands[0].imageRect[2] = b.commands[0].imageRect[3] = 1.0f;
         b.commands[0].textLength = 1;
         b.snapshot.uiText.count = b.snapshot.uiText.required = 1;
       }, false},
      {"a prewarm image command", [](auto& b) {
         b.commands[0].kind = 6;
         b.commands[0].textLength = 1;
         b.snapshot.uiText.count = b.snapshot.uiText.required = 1;
       }, false},
      {"a line command", [](auto& b) { b.commands[0].kind = 4; b.commands[0].radius = 2.0f; }, true},
      {"a command the renderer refuses", [](auto& b) { b.commands[0].kind = 9; }, false},
      {"five panels", [](auto& b) { b.panelCount = 5; }, false},
      {"commands not its own", [](auto& b) { b.snapshot.uiCommands.data = nullptr; }, false},
      {"text not its own", [](auto& b) { b.snapshot.uiText.data = b.text + 1; }, false},
      {"a smaller command capacity", [](auto& b) { b.snapshot.uiCommands.capacity = 100; }, false},
      {"another snapshot generation", [](auto& b) { b.snapshot.generation = 4; }, false},
      {"another interface generation", [](auto& b) { b.snapshot.uiGeneration = 4; }, false},
      {"opacity not a number", [](auto& b) { b.snapshot.sceneOpacity = kNaN; }, false},
      {"an invalid panel", [](auto& b) { b.panels[1].canvasWidth = 31; }, false},
      {"a repeated panel identity", [](auto& b) { b.panels[1].identity = 1; }, false},
      {"a panel's run out of order", [](auto& b) { b.panels[1].firstCommand = 0; }, false},
      {"commands no panel owns", [](auto& b) {
         // The added command is sound in itself and the table is complete, but the two panels own
         // commands 0 and 1 and nothing owns the third.
         b.commands[2] = rectangle_command(0, 0, 1, 1);
         b.snapshot.uiCommands.count = b.snapshot.uiCommands.required = 3;
       }, false},
      {"commands but no panels", [](auto& b) { b.panelCount = 0; }, false},
      {"nothing at all", [](auto& b) { b.panelCount = 0; b.snapshot.uiCommands.count = b.snapshot.uiCommands.required = 0; }, true},
  };
  for (const Case& c : cases) {
    // Two panels, because rows change the second panel or its command, and a repeated identity
    // needs a pair.
    auto batch = make_batch(2);
    c.change(*batch);
    EXPECT_EQ(worldUiBatchValid(batch.get()), c.valid) << c.name;
  }
  // Having no batch is valid, unlike a null panel or record, which the checks above refuse.
  EXPECT_TRUE(worldUiBatchValid(nullptr));
}

// ---- The interface renderer's sync ---------------------------------------------------

class WorldUiSync : public ui_renderer_tests::OffscreenRendererTest {
 protected:
  void SetUp() override {
    OffscreenRendererTest::SetUp();
    screen.push_back(rectangle_command(10, 10, 30, 30, 0xffffffffu));
    // The frame points into the vector, so the vector must not grow afterwards without this being
    // set again.
    frame.uiCommands = {screen.data(), 1, 1, 1};
    frame.sceneOpacity = 1.0f;
    frame.uiGeneration = 1;
    // Matches the default generation of make_batch; a batch of another generation fails the frame.
    frame.generation = 3;
  }
  std::vector<UiCommand> screen;
  ApplicationFrame frame;
};

TEST_F(WorldUiSync, PanelsFollowTheScreenLayerInCanvasPixels) {
  auto batch = make_batch(2);
  // The second panel's rectangle is half clipped and drawn half opaque.
  batch->commands[1] = rectangle_command(150, 0, 100, 50, 0x00ff00ffu);
  // The two opacities multiply with the colour's own alpha: 0.5 * 0.5 * 1 = 0.25, the value
  // checked at the end.
  batch->commands[1].opacity = 0.5f;
  batch->snapshot.sceneOpacity = 0.5f;
  frame.worldUiBatch = batch.get();
  ASSERT_TRUE(syncUiRenderer(renderer.get(), &frame));

  // A rectangle is two triangles, six vertices. The screen layer takes 0 to 5, the first panel 6
  // to 11 and the second 12 to 17, all in one buffer.
  EXPECT_EQ(renderer->screenVertexCount, 6u);
  ASSERT_EQ(renderer->worldPanelCount, 2u);
  const UiWorldPanelDraw& first = renderer->worldPanels[0];
  const UiWorldPanelDraw& second = renderer->worldPanels[1];
  EXPECT_EQ(first.firstVertex, 6u);
  EXPECT_EQ(first.vertexCount, 6u);
  EXPECT_EQ(second.firstVertex, 12u);
  EXPECT_EQ(second.vertexCount, 6u);
  EXPECT_EQ(renderer->vertices.count, 18u);
  EXPECT_EQ(second.position[0], 5.0f);
  EXPECT_EQ(second.normal[2], 1.0f);
  // The position is x = 5 and half the world width is 1, so canvas x = 0 lands at 5 - 1 = 4.
  EXPECT_FLOAT_EQ(second.model[12], 4.0f) << "the canvas's left edge is 1 unit left of the centre";

  const UiVertex* v = renderer->vertexStorage.get();
  // The first panel's quad in its own canvas pixels, not the screen's.
  EXPECT_EQ(v[6].position[0], 0.0f);
  // The third vertex of a quad is the corner opposite its first, so 6 + 2 shows the rectangle's
  // full extent.
  EXPECT_EQ(v[8].position[0], 100.0f);
  EXPECT_EQ(v[8].position[1], 50.0f);
  // The second panel's quad cut at the canvas's right edge, its alpha the
  // batch's opacity times the command's.
  EXPECT_EQ(v[12].position[0], 150.0f);
  // The rectangle runs from 150 to 250 and is cut at the canvas width of 200.
  EXPECT_EQ(v[14].position[0], 200.0f);
  EXPECT_FLOAT_EQ(v[12].color[3], 0.25f);
  EXPECT_FLOAT_EQ(v[0].color[3], 1.0f) << "the screen layer keeps the frame's opacity";
}

TEST_F(WorldUiSync, ANewBatchRebuildsAndAnInvalidOneFailsTheFrame) {
  auto batch = make_batch(1);
  frame.worldUiBatch = batch.get();
  ASSERT_TRUE(syncUiRenderer(renderer.get(), &frame));
  ASSERT_TRUE(syncUiRenderer(renderer.get(), &frame));
  // The second sync had the same frame and batch, so it kept the vertices and counted as skipped.
  EXPECT_EQ(telemetry().rebuilds, 1u);
  EXPECT_EQ(telemetry().skipped, 1u);

  // The same interface with the next frame's batch is built again.
  auto next = make_batch(1, 4);
  // The frame's generation moves with the batch's, as they must agree. Its interface generation
  // stays 1, so that number cannot be what causes the rebuild.
  frame.generation = 4;
  frame.worldUiBatch = next.get();
  ASSERT_TRUE(syncUiRenderer(renderer.get(), &frame));
  EXPECT_EQ(telemetry().rebuilds, 2u);
  EXPECT_EQ(renderer->worldPanelCount, 1u);

  // A batch without panels draws none.
  auto none = make_batch(0, 5);
  frame.generation = 5;
  frame.worldUiBatch = none.get();
  ASSERT_TRUE(syncUiRenderer(renderer.get(), &frame));
  EXPECT_EQ(renderer->worldPanelCount, 0u);
  // Just the screen rectangle's six vertices are left; the panel vertices of the sync before are
  // gone.
  EXPECT_EQ(renderer->vertices.count, 6u);

  struct Case {
    const char* name;
    std::function<void(WorldUiBatch&)> change;
  };
  const Case refused[] = {
      {"a clip past the canvas", [](auto& b) { b.commands[0].clipWidth = 201; }},
      {"a generation other than the frame's", [](auto& b) {
         // All three numbers change together, so the batch still agrees with itself and passes its
         // own check. What fails is the comparison with the frame's generation of 6.
         b.generation = b.snapshot.generation = b.snapshot.uiGeneration = 9;
       }},
  };
  for (const Case& c : refused) {
    auto bad = make_batch(1, 6);
    c.change(*bad);
    frame.generation = 6;
    frame.worldUiBatch = bad.get();
    // The capture has to start before the sync and be read before the next row, since googletest
    // allows one stderr capture at a time. The checks in between do not stop the test, so the read
    // is reached.
    testing::internal::CaptureStderr();
    // The whole sync is refused although the screen layer is valid.
    EXPECT_FALSE(syncUiRenderer(renderer.get(), &frame)) << c.name;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[ui-renderer] rejected invalid render snapshot\n") << c.name;
  }
}

}  // namespace

}  // namespace world_ui_panel_test
