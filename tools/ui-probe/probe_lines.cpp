/*
 * Turns retained nodes, paint commands, counters and refusals into lines of text; it returns
 * strings and prints nothing. A caller first builds a path map with node_paths, then passes it to
 * the node, dirty and paint formatters, which look names up by slot index. The map is a snapshot,
 * so it has to be rebuilt after a reconcile adds, moves or releases nodes. Numbers, colours and
 * free text go through a few small helpers, which keeps their form the same in each kind of line.
 */
#include "probe_lines.h"

#include <charconv>
#include <cstdio>
#include <functional>
#include <string_view>
#include <variant>

namespace ui_probe {
namespace {

using qorv_ui::UiNodeHandle;

// Position first, then size: x 8, y 4, width 100, height 20 gives "8,4,100,20".
std::string rect(const qorv_ui::UiRect& r) {
  return std::to_string(r.x) + "," + std::to_string(r.y) + "," + std::to_string(r.width) + "," +
         std::to_string(r.height);
}

// Visits every live node depth first from `root`, children in order.
void depth_first(const Arena& arena, UiNodeHandle root,
                 const std::function<void(const qorv_ui::UiRetainedNode<qorv_ui::UiNoMessage>&)>& visit) {
  const auto* node = arena.get(root);
  // A handle that resolves to no node ends this branch quietly; its siblings are still visited.
  if (node == nullptr) return;
  // The visit comes before the recursion, so a parent's line stands above those of its children.
  visit(*node);
  for (const UiNodeHandle child : node->children) depth_first(arena, child, visit);
}

}  // namespace

std::string colour(std::uint32_t rgba) {
  // Room for '#', eight digits and the terminating zero. The zero padding keeps leading channels:
  // 0x000000ff gives "#000000ff".
  char text[10];
  std::snprintf(text, sizeof text, "#%08x", rgba);
  return text;
}

std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default:
        // Where char is signed, bytes from 0x80 up are negative and would pass as control bytes:
        // 0xc3 would compare as -61. The cast lets UTF-8 sequences through unchanged.
        if (static_cast<unsigned char>(c) < 0x20) {
          char escaped[7];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

const std::string& path_of(const Paths& paths, UiNodeHandle node) {
  // Static because the function returns a reference, which must outlive the call; paint_line keeps
  // such a reference while it builds its line.
  static const std::string kUnknown = "?";
  const auto found = paths.find(node.index);
  return found == paths.end() ? kUnknown : found->second;
}

std::string shortest(float value) {
  char text[32];
  // to_chars writes no terminating zero, so the string is built from the range up to the returned
  // end. 1.0f gives "1" and 0.5f gives "0.5". The shortest form of a float fits well within 32
  // characters, so the error code is not read.
  const auto end = std::to_chars(text, text + sizeof text, value).ptr;
  return std::string(text, end);
}

template <typename M>
Paths node_paths(const qorv_ui::UiNodeArena<M>& arena, UiNodeHandle root) {
  Paths paths;
  // The walk is a std::function because a plain lambda cannot call itself by its own name.
  const std::function<void(UiNodeHandle, const std::string&)> walk = [&](UiNodeHandle handle,
                                                                         const std::string& above) {
    const auto* node = arena.get(handle);
    if (node == nullptr) return;
    // `above` is empty only for the starting node, so the root gets its bare key and no leading
    // slash: "@root", then "@root/panel", then "@root/panel/title".
    const std::string path = above.empty() ? std::string(node->key.as_str()) : above + "/" + std::string(node->key.as_str());
    paths[handle.index] = path;
    for (const UiNodeHandle child : node->children) walk(child, path);
  };
  walk(root, "");
  return paths;
}

// The template's body is in this source file only, so these two instantiations are what other
// files link against. Using node_paths with another message type needs a further line here, or the
// link fails.
template Paths node_paths(const Arena& arena, UiNodeHandle root);
template Paths node_paths(const qorv_ui::UiNodeArena<ProbeMessage>& arena, UiNodeHandle root);

std::vector<std::string> node_lines(const Arena& arena, UiNodeHandle root, const Paths& paths) {
  std::vector<std::string> lines;
  depth_first(arena, root, [&](const auto& node) {
    // The root's name is chosen here, so ui_node_kind_name is asked only about the other kinds.
    const std::string_view kind =
        node.kind == qorv_ui::UiNodeKind::Root ? std::string_view("root") : qorv_ui::ui_node_kind_name(node.kind);
    lines.push_back("node " + path_of(paths, node.handle()) + " kind=" + std::string(kind) +
                    " measured=" + std::to_string(node.measured.width) + "x" + std::to_string(node.measured.height) +
                    " bounds=" + rect(node.bounds));
  });
  return lines;
}

std::vector<std::string> dirty_lines(const Arena& arena, UiNodeHandle root, const Paths& paths) {
  std::vector<std::string> lines;
  depth_first(arena, root, [&](const auto& node) {
    // Exactly "0x", two digits and the terminating zero, which is enough for a one-byte flag set.
    // A root with no other flags reads 0x1e after a viewport change.
    char flags[5];
    std::snprintf(flags, sizeof flags, "0x%02x", static_cast<unsigned>(node.dirty));
    lines.push_back("dirty " + path_of(paths, node.handle()) + " " + flags);
  });
  return lines;
}

std::string paint_line(const qorv_ui::UiPaintCommand& command, const Paths& paths) {
  // One generic lambda handles every command type. The choice has to be `if constexpr`, since the
  // types have different fields and each branch compiles only for its own. The final else takes
  // what is left as a line, so a new command type without start and end points stops the build
  // there instead of printing wrongly.
  return std::visit(
      [&](const auto& c) -> std::string {
        using T = std::decay_t<decltype(c)>;
        const std::string& path = path_of(paths, c.node);
        if constexpr (std::is_same_v<T, qorv_ui::UiPaintPushClip>) {
          return "clip " + path + " r=" + std::to_string(c.radius) + " " + rect(c.rect);
        } else if constexpr (std::is_same_v<T, qorv_ui::UiPaintPopClip>) {
          return "pop " + path;
        } else if constexpr (std::is_same_v<T, qorv_ui::UiPaintRectangle>) {
          return "rect " + path + " " + rect(c.rect) + " " + colour(c.colour) + " r=" + std::to_string(c.radius) +
                 " o=" + shortest(c.opacity) + " b=" + std::to_string(c.border_width);
        } else if constexpr (std::is_same_v<T, qorv_ui::UiPaintText>) {
          const qorv_ui::UiTextStyle& s = c.style;
          // The style is joined first and then quoted as one piece, so a family name with spaces
          // or quotes cannot split the line. A style might read "Sans 14/20 w400 ls=0 lines=2
          // ...", where 14/20 is size over line height. The text itself follows in quotes of its
          // own.
          const std::string style = std::string(s.family.as_str()) + " " + shortest(s.size) + "/" +
                                    shortest(s.line_height) + " w" + std::to_string(s.weight) +
                                    " ls=" + shortest(s.letter_spacing) + " lines=" + std::to_string(c.max_lines) +
                                    " ov=" + std::to_string(static_cast<unsigned>(c.overflow)) +
                                    " al=" + std::to_string(s.alignment) + " it=" + std::to_string(s.italic);
          return "text " + path + " " + rect(c.rect) + " " + colour(s.colour) + " o=" + shortest(c.opacity) + " " +
                 quoted(style) + " " + quoted(c.text.as_str());
        } else if constexpr (std::is_same_v<T, qorv_ui::UiPaintImage>) {
          return "image " + path + " " + rect(c.rect) + " " + colour(c.tint) + " o=" + shortest(c.opacity) +
                 " r=" + std::to_string(c.radius) + " src=" + shortest(c.source[0]) + "," + shortest(c.source[1]) +
                 "," + shortest(c.source[2]) + "," + shortest(c.source[3]) + " " + quoted(c.locator.as_str());
        } else {
          return "line " + path + " " + std::to_string(c.start.x) + "," + std::to_string(c.start.y) + "-" +
                 std::to_string(c.end.x) + "," + std::to_string(c.end.y) + " " + colour(c.colour) +
                 " t=" + std::to_string(c.thickness) + " o=" + shortest(c.opacity);
        }
      },
      command);
}

std::string stats_line(const qorv_ui::UiReconcileStats& stats) {
  return "stats visited=" + std::to_string(stats.visited) + " created=" + std::to_string(stats.created) +
         " updated=" + std::to_string(stats.updated) + " moved=" + std::to_string(stats.moved) +
         " released=" + std::to_string(stats.released) + " replaced=" + std::to_string(stats.replaced);
}

std::string summary_line(const LayoutCounts& layout, std::uint64_t painted_nodes, std::uint64_t commands,
                         std::uint64_t live) {
  return "summary measured=" + std::to_string(layout.measured) + " placed=" + std::to_string(layout.placed) +
         " painted=" + std::to_string(painted_nodes) + " commands=" + std::to_string(commands) +
         " live=" + std::to_string(live);
}

std::string error_line(const qorv_ui::UiBuildError& error) {
  using Kind = qorv_ui::UiBuildErrorKind;
  // The line starts with the kind's name, and the kind then decides which field of the error is
  // read: `modifier` for a modifier error, `limit` for the three capacity and depth kinds.
  // NodeCapacity with limit 256 gives "error NodeCapacity 256".
  std::string line = "error " + std::string(qorv_ui::name(error.kind));
  switch (error.kind) {
    case Kind::Modifier: {
      const qorv_ui::UiModifierError& m = error.modifier;
      // Value and Capacity carry a further detail; the other three kinds are complete with their
      // name.
      switch (m.kind) {
        case qorv_ui::UiModifierErrorKind::Value:
          return line + " Value " + std::string(qorv_ui::name(m.value));
        case qorv_ui::UiModifierErrorKind::Capacity:
          return line + " Capacity " + std::to_string(m.capacity);
        case qorv_ui::UiModifierErrorKind::InvalidFraction:
          return line + " InvalidFraction";
        case qorv_ui::UiModifierErrorKind::InvalidWeight:
          return line + " InvalidWeight";
        case qorv_ui::UiModifierErrorKind::InvalidAlpha:
          return line + " InvalidAlpha";
      }
      // Reached only for a modifier kind outside the cases above; the line then ends at the outer
      // name.
      return line;
    }
    case Kind::Capacity:
    case Kind::NodeCapacity:
    case Kind::Depth:
      return line + " " + std::to_string(error.limit);
    // The remaining kinds have no detail to add. With this default, a new kind that carries a
    // limit prints only its name until it gets a case.
    default:
      return line;
  }
}

// detail_string supplies both the name and the detail here; only the prefix is added.
std::string error_line(const qorv_ui::UiReconcileError& error) { return "error " + qorv_ui::detail_string(error); }

std::string error_line(const qorv_ui::UiPaintError& error) { return "error " + qorv_ui::detail_string(error); }

}  // namespace ui_probe
