#pragma once
// ui-probe's output lines (docs/ui-probe.md): the retained nodes, their dirty
// flags, the paint list, the reconcile counters, the summary and the typed
// refusals. Floats are written in their shortest round-trip form, colours
// as #rrggbbaa.
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "probe_document.h"

namespace ui_probe {

// Every live node's path ("@root/panel/title": the keys from the root joined
// by "/") by slot index.
using Paths = std::unordered_map<std::uint64_t, std::string>;
template <typename M>
Paths node_paths(const qorv_ui::UiNodeArena<M>& arena, qorv_ui::UiNodeHandle root);
// The node's path, or "?" for a node not in `paths`.
const std::string& path_of(const Paths& paths, qorv_ui::UiNodeHandle node);

// "node PATH kind=NAME measured=WxH bounds=X,Y,W,H" for every node, depth
// first from the root (kind "root" for the root).
std::vector<std::string> node_lines(const Arena& arena, qorv_ui::UiNodeHandle root, const Paths& paths);
// "dirty PATH 0xNN" for every node, depth first from the root.
std::vector<std::string> dirty_lines(const Arena& arena, qorv_ui::UiNodeHandle root, const Paths& paths);
// One line per command: clip, pop, rect, text, image or line.
std::string paint_line(const qorv_ui::UiPaintCommand& command, const Paths& paths);
// "stats visited=N created=N updated=N moved=N released=N replaced=N".
std::string stats_line(const qorv_ui::UiReconcileStats& stats);
// "summary measured=N placed=N painted=N commands=N live=N".
std::string summary_line(const LayoutCounts& layout, std::uint64_t painted_nodes, std::uint64_t commands,
                         std::uint64_t live);

// "error NAME DETAIL" of a refusal: "error NodeCapacity 256",
// "error Modifier InvalidAlpha", "error ArenaExhausted 4", "error Capacity 512".
std::string error_line(const qorv_ui::UiBuildError& error);
std::string error_line(const qorv_ui::UiReconcileError& error);
std::string error_line(const qorv_ui::UiPaintError& error);

// `text` in double quotes, with quotes, backslashes and control bytes
// escaped as JSON escapes them.
std::string quoted(std::string_view text);
// The shortest text that reads back as `value`.
std::string shortest(float value);
// "#rrggbbaa".
std::string colour(std::uint32_t rgba);

}  // namespace ui_probe
