/*
 * Sends a toolkit paint list through the publisher into a presentation paint list and writes out
 * what arrived, one line per command, followed by a line with the outcome. The publisher belongs
 * to the caller and is passed by reference, while the receiving list lives for one call only.
 * Texts and images sit in tables of that list and commands refer to them by index, so a command
 * can be printed only together with the list it came from.
 */
#include "probe_publish.h"

#include <cstdio>

#include "probe_lines.h"
#include "qorv_host_api/presentation_limits.h"
#include "qorv_presentation/ui_paint_list.h"
#include "qorv_ui/ui_presentation_publisher.h"

namespace ui_probe {
namespace {

namespace qp = qorv_presentation;
namespace limits = qorv_host_api::presentation_limits;

std::string pixel_rect(const qp::PixelRect& r) {
  return std::to_string(r.x) + "," + std::to_string(r.y) + "," + std::to_string(r.width) + "," +
         std::to_string(r.height);
}

// "KIND key=0x... X,Y,W,H clip=X,Y,W,H #rrggbbaa o=OPACITY", shared by every kind.
std::string head(std::string_view kind, const qp::UiPaintGeometry& g) {
  // "0x", sixteen digits and the terminating zero need 19 characters. The padding gives each key
  // the same width: 0x2a is written 0x000000000000002a.
  char key[24];
  std::snprintf(key, sizeof key, "0x%016llx", static_cast<unsigned long long>(g.key));
  return std::string(kind) + " key=" + key + " " + pixel_rect(g.bounds) + " clip=" + pixel_rect(g.clip) + " " +
         colour(g.colour) + " o=" + shortest(g.opacity);
}

std::string command_line(const qp::UiPaintList& list, const qp::UiPaintCommand& c) {
  switch (c.kind) {
    case qp::UiPaintKind::Rectangle:
      return head("rect", c.geometry) + " r=" + shortest(c.parameter_0_f32()) + " b=" + shortest(c.parameter_1_f32());
    case qp::UiPaintKind::Text: {
      // For text, parameter_0 is an integer index into the list's texts. For the other kinds
      // handled here the same field holds a float and is read through parameter_0_f32.
      const qp::UiTextContent& t = list.texts()[static_cast<std::size_t>(c.parameter_0)];
      const qp::UiTextStyle& s = t.style;
      return head("text", c.geometry) + " family=" + quoted(s.family()) + " size=" + shortest(s.font_size) +
             " line=" + shortest(s.line_height) + " weight=" + std::to_string(s.weight) +
             " ls=" + shortest(s.letter_spacing) + " al=" + std::to_string(s.alignment) +
             " it=" + std::to_string(s.italic) + " ov=" + std::to_string(s.overflow) +
             " lines=" + std::to_string(s.max_lines) + " " + quoted(t.as_str());
    }
    case qp::UiPaintKind::Image: {
      // An image uses both parameters: parameter_0 is its corner radius as a float, parameter_1
      // its index into the images. Swapping them would look up the wrong entry.
      const qp::UiImageContent& image = list.images()[static_cast<std::size_t>(c.parameter_1)];
      return head("image", c.geometry) + " r=" + shortest(c.parameter_0_f32()) + " src=" + shortest(c.payload[0]) +
             "," + shortest(c.payload[1]) + "," + shortest(c.payload[2]) + "," + shortest(c.payload[3]) + " " +
             quoted(image.locator.as_str());
    }
    case qp::UiPaintKind::Line:
      return head("line", c.geometry) + " t=" + shortest(c.parameter_0_f32());
    default:
      // The publisher appends no prewarm commands.
      return head("kind" + std::to_string(static_cast<unsigned>(c.kind)), c.geometry);
  }
}

}  // namespace

std::vector<std::string> publish_lines(qorv_ui::UiPresentationPublisher& publisher,
                                       std::span<const qorv_ui::UiPaintCommand> paints, std::int32_t width,
                                       std::int32_t height, float density, float text_scale) {
  // A new list for each call, so the lines show this publication alone and its command, text and
  // image limits apply from empty.
  qp::UiPaintList list(limits::kPaintCommands, limits::kTexts, limits::kImages);
  const auto stats = publisher.publish_paints(paints, width, height, list, density, text_scale);
  std::vector<std::string> lines;
  // One more than the commands, for the outcome line.
  lines.reserve(list.commands().size() + 1);
  // Written before the outcome is tested, so after a refusal the commands still held by the list
  // are shown too. The outcome stays the last line in both cases.
  for (const qp::UiPaintCommand& command : list.commands()) lines.push_back(command_line(list, command));
  if (stats) {
    lines.push_back("publish ok read=" + std::to_string(stats->read) + " commands=" + std::to_string(stats->appended) +
                    " depth=" + std::to_string(stats->max_depth));
  } else {
    lines.push_back("publish error=" + qorv_ui::detail_string(stats.error()));
  }
  return lines;
}

}  // namespace ui_probe
