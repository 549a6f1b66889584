// Bytes decode into one document's toolkit paints (clip pushes and pops,
// balanced or not, rectangles, texts, images and lines with ordinary and
// extreme values, node indices up to and past the 16,384 a key holds,
// generations that change, runs of one paint past the 256 a node may make
// in a slot), a canvas size and the density and text scale they are
// published at. Two long-lived publishers (one with byte 0, which can make
// the zero key) publish them into one list, twice over, and once more as a
// world-space panel. Every refusal must be a typed error; an invariant stop
// or a sanitizer report is a fault. Checked after each publication:
// - success: the list grew by exactly the commands reported, one per
//   drawing paint, the paints read are the paints given, and a zero-sized
//   canvas published nothing;
// - failure: the commands appended before the error stay (the list only
//   grew);
// - every appended command's clip lies inside the canvas (an empty clip
//   outside it keeps only its origin there), its key carries the
//   publisher's byte and is unique, and every appended text has a style the
//   renderer accepts;
// - the same paints published again give the same outcome, the same keys
//   and the same geometry: nothing of a pass leaks into the next;
// - a world panel that fails leaves the world list and its panels as they
//   were; one that succeeds spans exactly the commands it appended.
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_bytes.h"
#include "qorv_presentation/presentation_store.h"
#include "qorv_presentation/ui_paint_list.h"
#include "qorv_presentation/world_ui_panel.h"
#include "qorv_ui/ui_presentation_publisher.h"

namespace {

using namespace qorv_ui;
namespace qp = qorv_presentation;

using ui_fuzz::Bytes;
using ui_fuzz::require;

constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

constexpr std::array<std::int32_t, 8> kCanvas = {0, 1, 50, 200, 2048, -1, -50, kMax};
constexpr std::array<float, 8> kDensity = {1.0f, 2.0f, 0.5f, 1.5f, 0.0f, -1.0f, kNaN, 1e30f};
constexpr std::array<std::uint64_t, 12> kIndices = {0,   1,      2,      3,         7,         255,
                                                     256, 16'382, 16'383, 16'384,    1u << 20,  ~0ull};
constexpr std::array<std::uint32_t, 4> kGenerations = {0, 2, 3, 0xFFFF'FFFFu};
constexpr std::array<UiRect, 10> kRects = {
    UiRect{0, 0, 10, 10},     UiRect{10, 10, 100, 100}, UiRect{-20, 30, 45, 100}, UiRect{200, 200, 10, 10},
    UiRect{5, 5, 0, 0},       UiRect{0, 0, -5, 5},      UiRect{kMin, kMin, kMax, kMax},
    UiRect{kMax, kMax, kMax, kMax}, UiRect{-1, -1, 3000, 3000}, UiRect{49, 0, 1, 50}};
constexpr std::array<std::int32_t, 8> kPixels = {0, 1, 4, 40, -1, -300, kMax, kMin};
constexpr std::array<std::uint32_t, 4> kColours = {0x00000000u, 0xFFFFFFFFu, 0x49E7C0FFu, 0xFFFFFF12u};
constexpr std::array<float, 6> kOpacities = {1.0f, 0.5f, 0.0f, -0.1f, 1.5f, kNaN};
constexpr std::array<float, 12> kSizes = {16.0f, 20.0f, 0.5f, 0.4f, 0.0f, -3.0f, 1024.0f, 1025.0f,
                                          3e38f, kInf, kNaN, 12.5f};
constexpr std::array<std::uint32_t, 8> kWeights = {400, 1, 1000, 0, 1001, 65'535, 65'536, 0xFFFF'FFFFu};
constexpr std::array<std::int32_t, 6> kMaxLines = {1, 3, 0, -1, 65'535, kMax};
constexpr std::array<float, 8> kSource = {0.0f, 0.25f, 0.5f, 1.0f, 0.75f, -0.1f, 1.5f, kNaN};

const std::string kLongText(513, 'x');
const std::string kFamily64(64, 'f');
const std::string kFamily65(65, 'f');
const std::array<std::string_view, 6> kTexts = {"", "ok", "two\nlines", "\xc3\xa9t\xc3\xa9", "\xc3", kLongText};
const std::array<std::string_view, 6> kFamilies = {"ui", "ui-display", "", kFamily64, kFamily65, "\xff"};
const std::array<std::string_view, 8> kLocators = {"ui/icons/gear.png", "maps/rift.png", "",         "/ui/a.png",
                                                   "assets/ui/a.png",   "ui/../a.png",   "ui\\a.png", "ui/a.png/"};

struct Decoder {
  Bytes& in;
  std::uint32_t generation = 1;     // the generation most nodes paint with
  std::vector<UiNodeHandle> open;   // clips pushed and not yet popped

  UiNodeHandle node() {
    const std::uint8_t b = in.next();
    // Mostly small indices of the current generation; now and then any
    // index and a generation of its own.
    const std::uint64_t index = (b & 0x80) ? in.pick(kIndices) : b % 16;
    const std::uint32_t gen = (b & 0x40) ? in.pick(kGenerations) : generation;
    return {index, gen};
  }

  UiPaintCommand paint(const std::vector<UiPaintCommand>& so_far) {
    switch (in.next() % 9) {
      case 0: {
        const UiNodeHandle n = node();
        open.push_back(n);
        return UiPaintPushClip{in.pick(kPixels), n, in.pick(kRects)};
      }
      case 1: {
        // Mostly the innermost clip's own pop; else any node's.
        if (!open.empty() && (in.next() & 3) != 0) {
          const UiNodeHandle n = open.back();
          open.pop_back();
          return UiPaintPopClip{n};
        }
        return UiPaintPopClip{node()};
      }
      case 2: {
        UiPaintRectangle r;
        r.node = node();
        r.rect = in.pick(kRects);
        r.colour = in.pick(kColours);
        r.opacity = (in.next() & 1) ? 1.0f : in.pick(kOpacities);
        r.radius = in.pick(kPixels);
        r.border_width = in.pick(kPixels);
        return r;
      }
      case 3: {
        UiPaintText t;
        t.node = node();
        t.rect = in.pick(kRects);
        t.text = UiSharedText(in.pick(kTexts));
        t.style.family = UiSharedText(in.pick(kFamilies));
        const bool plain = (in.next() & 1) != 0;
        if (!plain) {
          t.style.size = in.pick(kSizes);
          t.style.line_height = in.pick(kSizes);
          t.style.letter_spacing = in.pick(kSizes);
          t.style.weight = in.pick(kWeights);
          t.max_lines = in.pick(kMaxLines);
        }
        t.style.colour = in.pick(kColours);
        t.style.alignment = in.next() % 4;
        t.style.italic = in.next() % 3;
        t.overflow = static_cast<UiTextOverflow>(in.next() % 4);
        t.opacity = in.pick(kOpacities);
        return t;
      }
      case 4: {
        UiPaintImage i;
        i.node = node();
        i.rect = in.pick(kRects);
        i.locator = UiSharedText(in.pick(kLocators));
        if (in.next() & 1) i.source = {in.pick(kSource), in.pick(kSource), in.pick(kSource), in.pick(kSource)};
        i.radius = in.pick(kPixels);
        i.tint = in.pick(kColours);
        return i;
      }
      case 5: {
        UiPaintLine l;
        l.node = node();
        l.start = {in.pick(kPixels), in.pick(kPixels)};
        l.end = {in.pick(kPixels), in.pick(kPixels)};
        l.thickness = in.pick(kPixels);
        l.colour = in.pick(kColours);
        return l;
      }
      case 6:
        // The node generation most paints carry from here on.
        generation = in.pick(kGenerations);
        return paint(so_far);
      default: {
        // Repeats of the last paint: past a node's 256 per slot.
        if (so_far.empty()) return paint(so_far);
        return so_far.back();
      }
    }
  }
};

std::vector<UiPaintCommand> decode(Bytes& in) {
  Decoder decoder{in, 1, {}};
  std::vector<UiPaintCommand> paints;
  while (in.more() && paints.size() < 2048) {
    const std::uint8_t op = in.next();
    if (op >= 0xF0 && !paints.empty()) {
      // A run of the last paint: up to 300 more.
      const UiPaintCommand last = paints.back();
      const std::size_t count = static_cast<std::size_t>(op - 0xF0) * 20 + in.next() % 20;
      for (std::size_t i = 0; i < count; ++i) paints.push_back(last);
      continue;
    }
    paints.push_back(decoder.paint(paints));
  }
  // Closes what is left open, unless the bytes say to leave it unbalanced.
  if (in.next() & 1) {
    while (!decoder.open.empty()) {
      paints.push_back(UiPaintPopClip{decoder.open.back()});
      decoder.open.pop_back();
    }
  }
  return paints;
}

std::uint64_t drawing_paints(std::span<const UiPaintCommand> paints) {
  std::uint64_t count = 0;
  for (const UiPaintCommand& c : paints) count += c.index() >= 2 ? 1 : 0;
  return count;
}

std::uint64_t clip_pushes(std::span<const UiPaintCommand> paints) {
  std::uint64_t count = 0;
  for (const UiPaintCommand& c : paints) count += c.index() == 0 ? 1 : 0;
  return count;
}

// One publication into `list` and every check that holds whatever it did.
struct Outcome {
  std::expected<UiPublishStats, UiPresentationError> result;
  std::size_t first = 0;  // the list's commands before it
};

Outcome publish(UiPresentationPublisher& publisher, std::span<const UiPaintCommand> paints, std::int32_t width,
                std::int32_t height, qp::UiPaintList& list, float density, float text_scale) {
  const qp::UiPaintListMark before = list.mark();
  Outcome outcome{publisher.publish_paints(paints, width, height, list, density, text_scale), before.commands};
  const qp::UiPaintListMark after = list.mark();
  require(after.commands >= before.commands && after.texts >= before.texts && after.images >= before.images &&
          after.text_bytes >= before.text_bytes);
  const std::size_t appended = after.commands - before.commands;
  if (outcome.result) {
    const UiPublishStats& stats = *outcome.result;
    require(stats.read == paints.size());
    require(stats.appended == appended);
    if (width == 0 || height == 0) {
      require(appended == 0 && stats.max_depth == 0);
    } else {
      require(stats.appended == drawing_paints(paints));
      require(stats.max_depth <= 1 + clip_pushes(paints));
      require(paints.empty() || stats.max_depth >= 1);
    }
  } else {
    require(appended <= drawing_paints(paints));
    require(width != 0 && height != 0);
  }
  if (appended > 0) require(width > 0 && height > 0);

  std::size_t texts = 0;
  std::size_t images = 0;
  for (std::size_t i = before.commands; i < after.commands; ++i) {
    const qp::UiPaintCommand& c = list.commands()[i];
    const qp::PixelRect& clip = c.geometry.clip;
    require(clip.x >= 0 && clip.y >= 0 && clip.width >= 0 && clip.height >= 0);
    require(clip.width == 0 || std::int64_t{clip.x} + clip.width <= width);
    require(clip.height == 0 || std::int64_t{clip.y} + clip.height <= height);
    require(c.geometry.key != 0);
    require((c.geometry.key >> 56) == (publisher.publisher_byte() & 0xFFu));
    for (std::size_t j = 0; j < i; ++j) require(list.commands()[j].geometry.key != c.geometry.key);
    if (c.kind == qp::UiPaintKind::Text) {
      require(c.parameter_0 == before.texts + texts);
      require(list.texts()[c.parameter_0].style.is_valid());
      ++texts;
    } else if (c.kind == qp::UiPaintKind::Image) {
      require(c.parameter_1 == before.images + images);
      ++images;
    } else {
      require(c.kind == qp::UiPaintKind::Rectangle || c.kind == qp::UiPaintKind::Line);
    }
  }
  require(after.texts - before.texts == texts && after.images - before.images == images);
  return outcome;
}

bool same_geometry(const qp::UiPaintGeometry& a, const qp::UiPaintGeometry& b) {
  return a.bounds == b.bounds && a.clip == b.clip && a.key == b.key && a.colour == b.colour &&
         std::bit_cast<std::uint32_t>(a.opacity) == std::bit_cast<std::uint32_t>(b.opacity);
}

qp::Camera camera() {
  qp::Camera c;
  c.eye = {0.0f, 5.0f, -10.0f};
  c.target = {0.0f, 0.0f, 0.0f};
  c.vertical_fov_degrees = 60.0f;
  c.near = 0.1f;
  c.far = 2000.0f;
  return c;
}

// `paints` published as world panels 1 and 2 of one draft (the second
// repeats the first's keys and so fails unless it adds nothing).
void publish_world(UiPresentationPublisher& publisher, std::span<const UiPaintCommand> paints, std::int32_t width,
                   std::int32_t height, float density, float text_scale) {
  static qp::PresentationStore store = qp::PresentationStore::new_with_world_ui(qp::PresentationCapacity{4, 64, 16, 4}, 0);
  auto draft = store.begin(1280, 720, 1.0f);
  require(draft.has_value());
  require(draft->set_camera(camera()).has_value());
  for (std::uint64_t id = 1; id <= 2; ++id) {
    const qp::WorldUiFrame& world = *draft->frame().world_ui;
    const qp::UiPaintListMark before = world.ui.mark();
    const std::size_t panels = world.panels.size();
    qp::WorldUiPanel panel;
    panel.id = id;
    panel.canvas_width = static_cast<std::uint32_t>(width);
    panel.canvas_height = static_cast<std::uint32_t>(height);
    const auto result = publisher.publish_world_panel(paints, panel, *draft, density, text_scale);
    const qp::UiPaintListMark after = world.ui.mark();
    if (result) {
      require(world.panels.size() == panels + 1);
      require(world.panels[panels].first_command == before.commands);
      require(world.panels[panels].command_count == after.commands - before.commands);
      require(result->appended == after.commands - before.commands);
    } else {
      require(world.panels.size() == panels);
      require(after.commands == before.commands && after.texts == before.texts && after.images == before.images &&
              after.text_bytes == before.text_bytes);
    }
  }
  draft->publish();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Long-lived, as the frontend's and the instruments' are: node tables and
  // clip stacks carry from input to input.
  static UiPresentationPublisher publishers[2] = {UiPresentationPublisher(0x5A), UiPresentationPublisher(0x100)};
  static qp::UiPaintList list(1024, 64, 16);
  static std::vector<qp::UiPaintGeometry> first;

  Bytes in(std::span<const std::uint8_t>(data, size));
  const std::uint8_t setup = in.next();
  UiPresentationPublisher& publisher = publishers[setup & 1];
  const std::int32_t width = in.pick(kCanvas);
  const std::int32_t height = in.pick(kCanvas);
  const float density = (setup & 2) ? in.pick(kDensity) : 1.0f;
  const float text_scale = (setup & 4) ? in.pick(kDensity) : 1.0f;
  const std::vector<UiPaintCommand> paints = decode(in);

  list.clear();
  const Outcome once = publish(publisher, paints, width, height, list, density, text_scale);
  first.clear();
  for (const qp::UiPaintCommand& c : list.commands()) first.push_back(c.geometry);

  // The same paints again, by the same publisher into the emptied list.
  list.clear();
  const Outcome again = publish(publisher, paints, width, height, list, density, text_scale);
  require(once.result.has_value() == again.result.has_value());
  if (once.result) {
    require(*once.result == *again.result);
  } else {
    require(once.result.error() == again.result.error());
  }
  require(list.commands().size() == first.size());
  for (std::size_t i = 0; i < first.size(); ++i) require(same_geometry(first[i], list.commands()[i].geometry));

  // And onto what it just published: every key is taken already.
  if (setup & 8) {
    const std::size_t held = list.commands().size();
    const Outcome onto = publish(publisher, paints, width, height, list, density, text_scale);
    require(held == 0 || !onto.result.has_value());
  }

  if (setup & 16) publish_world(publisher, paints, width, height, density, text_scale);
  return 0;
}
