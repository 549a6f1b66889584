/*
 * Turns JSON bytes into a topology description, or into one line of text naming the first thing
 * found wrong. The entry function parses, tells a runtime arena document from a description, and
 * then walks sockets, edges and hangars in that order, handing every element to the reader for its
 * type. The readers share no state and return by value, so a failure leaves the caller just the
 * message. Shapes and number ranges are settled here, but a socket index is not compared with the
 * number of sockets.
 */
#include "topology_document.h"

#include <cstdint>
#include <optional>
#include <vector>

#include "json_values.h"
#include "qorv_json/json.h"

namespace power_grid_tool {
namespace {

using qorv_json::Value;
using namespace qorv_simulation;

std::optional<Value> item(const Value& array, std::size_t i) {
  // An index past the end gives an empty optional instead of an out-of-bounds read.
  return i < array.items().size() ? std::optional(array.items()[i]) : std::nullopt;
}

// Starts a message with the element's zero-based position: at("edge", 2) gives "topology spec edge
// 2".
std::string at(std::string_view what, std::size_t index) { return "topology spec " + std::string(what) + " " + std::to_string(index); }

std::expected<PowerGridSocketSpec, std::string> read_socket(const Value& value, std::size_t i) {
  // The list names the optional exclusion too, so its presence is looked up separately further
  // down.
  if (!object_with(value, {"exclusion", "kind", "x", "y"})) {
    return std::unexpected(at("socket", i) + " must be an object of kind, x, y and an optional exclusion");
  }
  PowerGridSocketSpec socket;
  const auto kind = integer(value.find("kind"), 0, 2);
  if (!kind) return std::unexpected(at("socket", i) + ": kind must be 0 (relay), 1 (utility) or 2 (hangar root)");
  socket.kind = static_cast<PowerGridSocketKind>(*kind);
  const auto x = int32(value.find("x")), y = int32(value.find("y"));
  if (!x || !y) return std::unexpected(at("socket", i) + ": x and y must be 32-bit integers (metres)");
  socket.position = {*x, *y};
  // Leaving the member out means no exclusion. An explicit null is not an array and is refused.
  if (const std::optional<Value> box = value.find("exclusion")) {
    // Each value is read only if the one before it succeeded, so testing hy alone covers the array
    // shape and all four numbers. With [10, 20, -1, 5], hx comes out empty, hy follows it, and the
    // socket is refused.
    const auto cx = box->is_array() && box->items().size() == 4 ? int32(item(*box, 0)) : std::nullopt;
    const auto cy = cx ? int32(item(*box, 1)) : std::nullopt;
    const auto hx = cy ? integer(item(*box, 2), 0, UINT32_MAX) : std::nullopt;
    const auto hy = hx ? integer(item(*box, 3), 0, UINT32_MAX) : std::nullopt;
    if (!hy) {
      return std::unexpected(at("socket", i) +
                             ": exclusion must be [CX, CY, HX, HY] in millimetres, half extents 0 or more");
    }
    socket.deployment_exclusion = PowerGridDeploymentExclusion{*cx, *cy, static_cast<std::uint32_t>(*hx),
                                                               static_cast<std::uint32_t>(*hy)};
  }
  return socket;
}

std::expected<PowerGridEdgeSpec, std::string> read_edge(const Value& value, std::size_t i) {
  // The same chaining as for an exclusion: a wrong length or a bad first index leaves both from
  // and to empty. The range is checked before the casts to SocketIndex below.
  const auto from = value.is_array() && value.items().size() == 2 ? integer(item(value, 0), 0, 65535) : std::nullopt;
  const auto to = from ? integer(item(value, 1), 0, 65535) : std::nullopt;
  if (!to) return std::unexpected(at("edge", i) + " must be [A, B] with socket indices 0..65535");
  return PowerGridEdgeSpec{static_cast<SocketIndex>(*from), static_cast<SocketIndex>(*to)};
}

std::expected<PowerGridHangarSpec, std::string> read_hangar(const Value& value, std::size_t i) {
  if (!object_with(value, {"pads", "root", "side"})) {
    return std::unexpected(at("hangar", i) + " must be an object of side, root and pads");
  }
  PowerGridHangarSpec hangar;
  const std::optional<Value> side = value.find("side");
  // The comparison is exact, so a lower-case "a" is refused. Past this check, anything that is not
  // "A" must be "B".
  if (!side || !side->is_string() || (side->text() != "A" && side->text() != "B")) {
    return std::unexpected(at("hangar", i) + ": side must be \"A\" or \"B\"");
  }
  hangar.side = side->text() == "A" ? PhysicalSide::A : PhysicalSide::B;
  const auto root = integer(value.find("root"), 0, 65535);
  if (!root) return std::unexpected(at("hangar", i) + ": root must be a socket index 0..65535");
  hangar.root = static_cast<SocketIndex>(*root);
  const std::optional<Value> pads = value.find("pads");
  if (!pads || !pads->is_array()) return std::unexpected(at("hangar", i) + ": pads must be an array");
  for (std::size_t p = 0; p < pads->items().size(); ++p) {
    const Value& pad = pads->items()[p];
    // A pad needs exactly three entries, and facing is empty if any step failed. For example, [4,
    // 7, 9] fails on its facing, as 9 is above 3.
    const auto x = pad.is_array() && pad.items().size() == 3 ? int32(item(pad, 0)) : std::nullopt;
    const auto y = x ? int32(item(pad, 1)) : std::nullopt;
    const auto facing = y ? integer(item(pad, 2), 0, 3) : std::nullopt;
    if (!facing) {
      return std::unexpected(at("hangar", i) + " pad " + std::to_string(p) +
                             " must be [X, Y, FACING] with FACING 0..3 (-x, +x, -y, +y)");
    }
    hangar.staging_pads.push_back({{*x, *y}, static_cast<std::uint8_t>(*facing)});
  }
  return hangar;
}

// Reads every element of the array `key` with `read`.
template <typename T, typename Read>
std::expected<void, std::string> read_list(const Value& document, std::string_view key, std::vector<T>& out, Read read) {
  // The array must be present, but it may be empty, which leaves `out` empty.
  const std::optional<Value> list = document.find(key);
  if (!list || !list->is_array()) {
    return std::unexpected("topology spec must have the array \"" + std::string(key) + "\"");
  }
  out.reserve(list->items().size());
  for (std::size_t i = 0; i < list->items().size(); ++i) {
    // The index goes along so that the reader can name the element in its message. The first
    // failure ends the loop with the earlier elements already in `out`, and the caller then drops
    // the whole document.
    auto element = read(list->items()[i], i);
    if (!element) return std::unexpected(std::move(element.error()));
    out.push_back(std::move(*element));
  }
  return {};
}

}  // namespace

std::expected<TopologyDocument, std::string> read_topology_document(std::string_view bytes) {
  const auto parsed = qorv_json::parse(bytes);
  if (!parsed) {
    return std::unexpected("topology spec is not valid JSON (reading stopped at byte " +
                           std::to_string(parsed.error().offset) + ")");
  }
  const Value root = parsed->root();
  TopologyDocument document;
  // This test comes before the check of the description's members, because a runtime arena
  // document has a different shape. The mere presence of the member decides, whatever its value,
  // and nothing else of the document is read.
  if (root.is_object() && root.find("schemaVersion")) {
    document.runtime_arena = true;
    return document;
  }
  if (!object_with(root, {"edges", "hangars", "sockets"})) {
    return std::unexpected(std::string("topology spec must be an object of sockets, edges and hangars"));
  }
  if (auto r = read_list(root, "sockets", document.spec.sockets, read_socket); !r) return std::unexpected(r.error());
  if (auto r = read_list(root, "edges", document.spec.edges, read_edge); !r) return std::unexpected(r.error());
  if (auto r = read_list(root, "hangars", document.spec.hangars, read_hangar); !r) return std::unexpected(r.error());
  return document;
}

}  // namespace power_grid_tool
