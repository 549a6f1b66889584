// The interface paint list: refusal order, keys across kinds, the side
// lists, the renderer's text and image rules, and the text-bytes limit.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>

#include "qorv_host_api/presentation_limits.h"
#include "qorv_presentation/ui_paint_list.h"
#include "scene_fixtures.h"

namespace ui_paint_list_test {
namespace {

using namespace qorv_presentation;
using namespace qorv_presentation_fixtures;

// NaN compares false with any number, so a range check written as a test for "too small" or "too
// large" lets it through; the rows that use it show that the list refuses it.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
const PresentationError kInvalid = PresentationError::invalid();
const PresentationError kDuplicate = PresentationError::duplicate();

UiImageContent image(std::string_view path = "ui/icons/ship.png") { return UiImageContent{locator(path)}; }

// The totals that a refused push must leave as they were. The defaulted comparison checks them
// together, so a refusal that kept a text or its bytes but added no command still shows up as a
// difference.
struct Snapshot {
  std::size_t commands, texts, images;
  std::uint64_t text_bytes;
  bool operator==(const Snapshot&) const = default;
};

Snapshot snapshot(const UiPaintList& list) {
  return {list.commands().size(), list.texts().size(), list.images().size(), list.text_bytes()};
}

// Runs each row against a new list that already holds a text under key 1 and a line under key 2.
// Key 50 is free there, so a row that uses it meets no duplicate and its result comes from the
// value it changes.
TEST(UiPaintList, RefusalsAsRows) {
  using Push = std::function<std::expected<void, PresentationError>(UiPaintList&)>;
  // An empty error means the push must succeed and add one command; otherwise the push must fail
  // with exactly this error and change no total.
  struct Case {
    const char* name;
    Push push;
    std::optional<PresentationError> error;
  };
  // The lambdas of the first rows capture this string by reference, so it has to be declared
  // before the table and live as long as it does.
  const std::string text_512(512, 'x');
  // The rows separate odd but legal values from refused ones: opacity 0, a clip of width 0 and a
  // border of 0 pass, while negative sizes, NaN and values just over a limit do not. A negative
  // bounds.x is accepted for a line, but a negative bounds.width is not.
  const Case cases[] = {
      {"text of 512 bytes", [&](UiPaintList& l) { return l.push_ui_text(geometry(50), text_512, text_style()); },
       std::nullopt},
      {"text of 513 bytes before the geometry",
       [&](UiPaintList& l) {
         // Two faults at once: 513 bytes of text and an opacity of 2. Getting full(512) back
         // rather than the invalid error shows that the length is checked before the geometry.
         UiPaintGeometry g = geometry(50);
         g.opacity = 2.0f;
         return l.push_ui_text(g, text_512 + "x", text_style());
       },
       PresentationError::full(512)},
      {"invalid style before the length",
       [&](UiPaintList& l) {
         // Again two faults, a style with no lines and 513 bytes of text. The invalid error wins
         // here, so with the row above the order is style, then length, then geometry.
         UiTextStyle s = text_style();
         s.max_lines = 0;
         return l.push_ui_text(geometry(50), text_512 + "x", s);
       },
       kInvalid},
      {"opacity 0", [](UiPaintList& l) { auto g = geometry(50); g.opacity = 0.0f; return l.push_ui_rectangle(g, 0, 0); },
       std::nullopt},
      {"opacity 1.0001",
       [](UiPaintList& l) { auto g = geometry(50); g.opacity = 1.0001f; return l.push_ui_rectangle(g, 0, 0); }, kInvalid},
      {"clip of width 0",
       [](UiPaintList& l) { auto g = geometry(50); g.clip.width = 0; return l.push_ui_rectangle(g, 4, 1); },
       std::nullopt},
      {"negative bounds height",
       [](UiPaintList& l) { auto g = geometry(50); g.bounds.height = -1; return l.push_ui_rectangle(g, 0, 0); },
       kInvalid},
      {"same key as a text", [](UiPaintList& l) { return l.push_ui_rectangle(geometry(1), 0, 0); }, kDuplicate},
      {"same key as a line", [](UiPaintList& l) { return l.push_ui_image_prewarm(2, image()); }, kDuplicate},
      {"rectangle border 0 fills", [](UiPaintList& l) { return l.push_ui_rectangle(geometry(50), 3, 0); },
       std::nullopt},
      {"rectangle negative radius", [](UiPaintList& l) { return l.push_ui_rectangle(geometry(50), -1, 0); }, kInvalid},
      {"rectangle NaN border", [](UiPaintList& l) { return l.push_ui_rectangle(geometry(50), 0, kNaN); }, kInvalid},
      {"line thickness 0", [](UiPaintList& l) { return l.push_ui_line(geometry(50), 0.0f); }, kInvalid},
      {"line thickness 1024", [](UiPaintList& l) { return l.push_ui_line(geometry(50), 1024.0f); }, std::nullopt},
      {"line thickness 1025", [](UiPaintList& l) { return l.push_ui_line(geometry(50), 1025.0f); }, kInvalid},
      {"line end point negative",
       [](UiPaintList& l) { auto g = geometry(50); g.bounds.width = -5; return l.push_ui_line(g, 1.0f); }, kInvalid},
      {"line start point negative",
       [](UiPaintList& l) { auto g = geometry(50); g.bounds.x = -5; return l.push_ui_line(g, 1.0f); }, std::nullopt},
      {"prewarm width 0", [](UiPaintList& l) { return l.push_ui_text_prewarm(50, 0, 10, "a", text_style()); },
       kInvalid},
      {"prewarm", [](UiPaintList& l) { return l.push_ui_text_prewarm(50, 200, 10, "a", text_style()); },
       std::nullopt},
      {"image", [](UiPaintList& l) { return l.push_ui_image_rounded(geometry(50), image(), {0, 0, 1, 1}, 4); },
       std::nullopt},
      {"image negative radius",
       [](UiPaintList& l) { return l.push_ui_image_rounded(geometry(50), image(), {0, 0, 1, 1}, -4); }, kInvalid},
      {"image source NaN",
       [](UiPaintList& l) { return l.push_ui_image_rounded(geometry(50), image(), {0, kNaN, 1, 1}, 0); }, kInvalid},
      {"image source reversed",
       [](UiPaintList& l) { return l.push_ui_image_rounded(geometry(50), image(), {0.5f, 0, 0.25f, 1}, 0); },
       kInvalid},
      {"image source empty",
       [](UiPaintList& l) { return l.push_ui_image_rounded(geometry(50), image(), {0, 0.5f, 1, 0.5f}, 0); }, kInvalid},
      {"image source beyond 1",
       [](UiPaintList& l) { return l.push_ui_image_rounded(geometry(50), image(), {0, 0, 1.01f, 1}, 0); }, kInvalid},
      {"image source below 0",
       [](UiPaintList& l) { return l.push_ui_image_rounded(geometry(50), image(), {-0.1f, 0, 1, 1}, 0); }, kInvalid},
      {"image without locator",
       [](UiPaintList& l) { return l.push_ui_image_rounded(geometry(50), UiImageContent{}, {0, 0, 1, 1}, 0); },
       kInvalid},
      {"text not UTF-8", [](UiPaintList& l) { return l.push_ui_text(geometry(50), "\xff", text_style()); }, kInvalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Two of the 8 commands and one of the 4 texts are taken by the setup, so no row runs out of
    // slots and the one full error in the table comes from the text length.
    UiPaintList list(8, 4, 4);
    // These two pushes supply the keys for the duplicate rows. Both rows push another kind than
    // the one holding the key, which shows that keys are shared across kinds.
    ASSERT_TRUE(list.push_ui_text(geometry(1), "Hello", text_style()));
    ASSERT_TRUE(list.push_ui_line(geometry(2), 2.0f));
    // Taken after the two setup pushes, so the comparisons below measure the row's own push and
    // nothing else.
    const Snapshot before = snapshot(list);
    const auto result = c.push(list);
    if (c.error) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), *c.error) << debug_string(result.error());
      EXPECT_EQ(snapshot(list), before);
    } else {
      // The streamed message is evaluated only when the expectation fails, which matters because
      // error() may not be called on a result that holds a value.
      EXPECT_TRUE(result) << debug_string(result.error());
      // A prewarm counts as a command like a drawn item does, so one more command is expected
      // whatever kind the row pushed.
      EXPECT_EQ(list.commands().size(), before.commands + 1);
    }
  }
}

// Each row spoils one field of a valid style, and both the style's own check and the two pushes
// that take a style must refuse it.
TEST(UiPaintList, TextStyleFollowsTheRendererRules) {
  const std::pair<const char*, std::function<void(UiTextStyle&)>> invalid[] = {
      {"empty family", [](UiTextStyle& s) { s.font_family_length = 0; }},
      {"weight 0", [](UiTextStyle& s) { s.weight = 0; }},
      {"weight 1001", [](UiTextStyle& s) { s.weight = 1001; }},
      {"size 1024.5", [](UiTextStyle& s) { s.font_size = 1024.5f; }},
      {"size 0", [](UiTextStyle& s) { s.font_size = 0.0f; }},
      {"line height 4097", [](UiTextStyle& s) { s.line_height = 4097.0f; }},
      {"line height NaN", [](UiTextStyle& s) { s.line_height = kNaN; }},
      {"spacing -1025", [](UiTextStyle& s) { s.letter_spacing = -1025.0f; }},
      {"alignment 3", [](UiTextStyle& s) { s.alignment = 3; }},
      {"overflow 3", [](UiTextStyle& s) { s.overflow = 3; }},
      {"italic 2", [](UiTextStyle& s) { s.italic = 2; }},
      {"max lines 0", [](UiTextStyle& s) { s.max_lines = 0; }},
  };
  // The outermost accepted values, set together in one style. The rows above lie just past them:
  // weight 1001 against 1000, size 1024.5 against 1024, line height 4097 against 4096, spacing
  // -1025 against -1024.
  UiTextStyle edge = text_style();
  edge.weight = 1000;
  edge.font_size = 1024.0f;
  edge.line_height = 4096.0f;
  edge.letter_spacing = -1024.0f;
  edge.alignment = 2;
  edge.overflow = 2;
  edge.italic = 1;
  EXPECT_TRUE(edge.is_valid());
  for (const auto& [name, change] : invalid) {
    SCOPED_TRACE(name);
    // A new style for each row keeps the changes from adding up, so the refusal is due to this
    // row's field alone.
    UiTextStyle s = text_style();
    change(s);
    EXPECT_FALSE(s.is_valid());
    // Both pushes can use key 1 because the first is refused and so leaves the key free.
    UiPaintList list(4, 4, 0);
    EXPECT_EQ(list.push_ui_text(geometry(1), "a", s).error(), kInvalid);
    EXPECT_EQ(list.push_ui_text_prewarm(1, 10, 10, "a", s).error(), kInvalid);
  }
  // The family's length limit is met when the style is made: 64 bytes are accepted, and 65 yield
  // no style at all.
  EXPECT_FALSE(UiTextStyle::with_family(std::string(65, 'f')));
  EXPECT_TRUE(UiTextStyle::with_family(std::string(64, 'f')));
}

// Checks both directions: a full text or image list must not gain a command, and a full command
// list must not gain a text.
TEST(UiPaintList, FullSideListsRefuseWithoutTouchingCommands) {
  UiPaintList list(8, 1, 1);
  ASSERT_TRUE(list.push_ui_text(geometry(1), "one", text_style()));
  EXPECT_EQ(list.push_ui_text(geometry(2), "two", text_style()).error(), PresentationError::full(1));
  // Prewarmed and drawn texts share one list, so the single text under key 1 leaves no room for a
  // prewarm either. The images below behave the same way, with the prewarm coming first.
  EXPECT_EQ(list.push_ui_text_prewarm(3, 5, 5, "two", text_style()).error(), PresentationError::full(1));
  ASSERT_TRUE(list.push_ui_image_prewarm(4, image()));
  EXPECT_EQ(list.push_ui_image_rounded(geometry(5), image(), {0, 0, 1, 1}, 0).error(), PresentationError::full(1));
  // The text under key 1 and the image prewarm under key 4; the three refused pushes left no
  // command behind.
  EXPECT_EQ(list.commands().size(), 2u);

  // The side lists have room here, so the limit of 1 in the errors is that of the commands.
  UiPaintList commands_full(1, 4, 4);
  ASSERT_TRUE(commands_full.push_ui_rectangle(geometry(1), 0, 0));
  EXPECT_EQ(commands_full.push_ui_text(geometry(2), "x", text_style()).error(), PresentationError::full(1));
  EXPECT_EQ(commands_full.push_ui_line(geometry(3), 1).error(), PresentationError::full(1));
  // A text stored before the room for its command was known would be left here with no command
  // pointing to it.
  EXPECT_EQ(commands_full.texts().size(), 0u);
}

TEST(UiPaintList, RecordsHoldWhatWasPushed) {
  UiPaintList list(8, 4, 4);
  UiTextStyle style = text_style("Noto Sans");
  style.weight = 700;
  ASSERT_TRUE(list.push_ui_text(geometry(9), "Score", style));
  ASSERT_TRUE(list.push_ui_text_prewarm(10, 300, 24, "Loading", style));
  ASSERT_TRUE(list.push_ui_image_rounded(geometry(11), image(), {0.25f, 0, 0.75f, 0.5f}, 6.0f));
  ASSERT_TRUE(list.push_ui_image_prewarm(12, image("ui/next.png")));
  ASSERT_EQ(list.commands().size(), 4u);
  const UiPaintCommand& text = list.commands()[0];
  EXPECT_EQ(text.kind, UiPaintKind::Text);
  // For both text kinds parameter_0 is the index into texts(): 0 for "Score" and 1 for the
  // prewarmed "Loading".
  EXPECT_EQ(text.parameter_0, 0u);
  EXPECT_EQ(list.texts()[0].as_str(), "Score");
  EXPECT_EQ(list.texts()[0].style.family(), "Noto Sans");
  const UiPaintCommand& prewarm = list.commands()[1];
  EXPECT_EQ(prewarm.kind, UiPaintKind::TextPrewarm);
  EXPECT_EQ(prewarm.parameter_0, 1u);
  // A prewarm has a size but no place on screen, so its bounds start at 0, 0 and its clip and
  // opacity stay zero.
  EXPECT_EQ(prewarm.geometry.bounds, (PixelRect{0, 0, 300, 24}));
  EXPECT_EQ(prewarm.geometry.clip, PixelRect{});
  EXPECT_EQ(prewarm.geometry.opacity, 0.0f);
  const UiPaintCommand& rounded = list.commands()[2];
  // For a rounded image parameter_0 carries the radius as a float, which moves the image index to
  // parameter_1. An image prewarm has no radius and keeps its index in parameter_0, as checked
  // below.
  EXPECT_EQ(rounded.parameter_0_f32(), 6.0f);
  EXPECT_EQ(rounded.parameter_1, 0u);
  EXPECT_EQ(rounded.payload, (std::array<float, 4>{0.25f, 0, 0.75f, 0.5f}));
  EXPECT_EQ(list.commands()[3].parameter_0, 1u);
  EXPECT_EQ(list.images()[1].locator.as_str(), "ui/next.png");
  // The family name is counted again with each text: "Noto Sans" is 9 bytes, twice, plus 5 for
  // "Score" and 7 for "Loading", 30 in total. The image locators add nothing.
  EXPECT_EQ(list.text_bytes(), 2 * 9 + 5 + 7u);
  list.clear();
  // Clearing also resets the byte count and releases the keys, so key 9 can be pushed again on the
  // next line.
  EXPECT_EQ(snapshot(list), (Snapshot{0, 0, 0, 0}));
  EXPECT_TRUE(list.push_ui_text(geometry(9), "again", style));
  // A text left unset is an empty record (its view holds no pointer at all).
  ASSERT_TRUE(list.push_ui_text(geometry(13), std::string_view{}, style));
  EXPECT_EQ(list.texts()[1].as_str(), "");
}

TEST(UiPaintList, TextBytesStayWithinTheHostLimit) {
  namespace limits = qorv_host_api::presentation_limits;
  UiPaintList list(limits::kPaintCommands, limits::kTexts, 0);
  // A family of 64 bytes with a text of 512 makes each push cost 576 bytes, so the byte limit is
  // reached before the list runs out of texts or commands.
  const UiTextStyle style = text_style(std::string(64, 'f'));
  const std::string text(512, 't');
  // 455 texts of 576 bytes hold 262,080 bytes: 64 are left.
  for (std::uint64_t key = 0; key < 455; ++key) ASSERT_TRUE(list.push_ui_text(geometry(key), text, style)) << key;
  EXPECT_EQ(list.text_bytes(), 262080u);
  // One byte of text still costs 65 with its family, one more than the 64 left. The error names
  // the byte limit, not the number of texts.
  EXPECT_EQ(list.push_ui_text(geometry(1000), std::string(1, 't'), style).error(),
            PresentationError::full(limits::kTextBytes));
  EXPECT_EQ(list.push_ui_text_prewarm(1001, 5, 5, "t", style).error(), PresentationError::full(limits::kTextBytes));
  const UiTextStyle short_family = text_style("I");
  // With a family of one byte, 63 bytes of text use up exactly the 64 left; reaching the limit is
  // allowed, passing it is not.
  EXPECT_TRUE(list.push_ui_text(geometry(1002), std::string(63, 't'), short_family));
  EXPECT_EQ(list.text_bytes(), limits::kTextBytes);
  // An empty text is not free: its family still costs one byte, and none is left.
  EXPECT_EQ(list.push_ui_text(geometry(1003), "", short_family).error(), PresentationError::full(limits::kTextBytes));
  // The 455 texts of the loop and the one that filled the rest; the three refusals stored nothing.
  EXPECT_EQ(list.texts().size(), 456u);
}

TEST(UiPaintList, TruncateCutsBackToAMark) {
  UiPaintList list(8, 4, 4);
  ASSERT_TRUE(list.push_ui_text(geometry(1), "Hull", text_style()));
  // Records the state after one text, so the cut below has to remove a text, an image and a
  // rectangle from three different lists.
  const UiPaintListMark mark = list.mark();
  ASSERT_TRUE(list.push_ui_text(geometry(2), "Shield", text_style()));
  ASSERT_TRUE(list.push_ui_image_rounded(geometry(3), image(), {0, 0, 1, 1}, 0.0f));
  ASSERT_TRUE(list.push_ui_rectangle(geometry(4), 0, 0));
  list.truncate(mark);
  // What remains is "Hull" with 4 bytes and its family with 5; the bytes of "Shield" and its
  // family were given back too.
  EXPECT_EQ(snapshot(list), (Snapshot{1, 1, 0, 4 + 5}));
  EXPECT_EQ(list.texts()[0].as_str(), "Hull");
  // The keys and room of what was cut are free again.
  EXPECT_TRUE(list.push_ui_rectangle(geometry(2), 0, 0));
  EXPECT_TRUE(list.push_ui_image_rounded(geometry(3), image(), {0, 0, 1, 1}, 0.0f));
  // The third command, after the text and the rectangle. Its image index is 0 again because the
  // cut emptied the image list as well.
  EXPECT_EQ(list.commands()[2].parameter_1, 0u);
  // A mark beyond the list (taken before a clear) stops the program.
  const UiPaintListMark later = list.mark();
  list.clear();
  // The mark counts three commands, a text and an image, while the list is now empty. The stop
  // arrives here as an exception, which lets the test observe it.
  EXPECT_THROW(list.truncate(later), veva_varu::InvariantViolation);
}

// Each of the first three lists is one over a single limit with its other capacities at 0, so the
// stop can be traced to that argument. The last line takes the three largest values together.
TEST(UiPaintList, CapacitiesAboveTheHostLimitsStopTheProgram) {
  EXPECT_THROW(UiPaintList(8193, 0, 0), veva_varu::InvariantViolation);
  EXPECT_THROW(UiPaintList(0, 2049, 0), veva_varu::InvariantViolation);
  EXPECT_THROW(UiPaintList(0, 0, 513), veva_varu::InvariantViolation);
  EXPECT_NO_THROW(UiPaintList(8192, 2048, 512));
}

}  // namespace

}  // namespace ui_paint_list_test
