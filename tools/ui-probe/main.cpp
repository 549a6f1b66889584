// ui-probe: the interface toolkit's reconciler, layout and paint over
// descriptions read from TREE.json, printed node by node and command by
// command, without a window (docs/ui-probe.md).
//
//   ui-probe layout TREE.json
//   ui-probe reconcile A.json B.json
//   ui-probe doc SCRIPT
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "doc_session.h"
#include "probe_document.h"
#include "probe_lines.h"
#include "qorv_tool/tool_io.h"
#include "tree_document.h"

namespace {

using namespace ui_probe;

constexpr std::string_view kTool = "ui-probe";
constexpr std::string_view kUsage =
    "ui-probe layout TREE.json | ui-probe reconcile A.json B.json | ui-probe doc SCRIPT";
// 16u << 20 is 16 * 1,048,576 = 16,777,216, the bound load() hands to read_bounded_text for each
// tree file. `reconcile` loads its two files separately, so each has the full bound to itself.
constexpr std::size_t kTreeLimit = 16u << 20;

// A refusal that ends the run with its exit status (its line already written).
struct Stop {
  // The commands return this unchanged as the status of the process.
  int status;
};

// Yields either a tree or a Stop, never both. Callers test for Stop first, because
// std::get<TreeDocument> throws when the variant holds the other alternative.
std::variant<TreeDocument, Stop> load(const std::string& path) {
  const auto text = qorv_tool::read_bounded_text(path, kTreeLimit);
  if (!text) return Stop{qorv_tool::report(kTool, text.error())};
  auto tree = read_tree(*text);
  if (tree) return std::move(*tree);
  // read_tree fails in two ways. A plain string goes through the tool's failure report with the
  // path in front; a typed build error becomes an `error` line on standard output. Both end with
  // kExitRefused, so a caller can tell them apart only by the text.
  if (const auto* reason = std::get_if<std::string>(&tree.error())) {
    return Stop{qorv_tool::fail(kTool, path + ": " + *reason, qorv_tool::kExitRefused)};
  }
  std::cout << error_line(std::get<qorv_ui::UiBuildError>(tree.error())) << '\n';
  return Stop{qorv_tool::kExitRefused};
}

// One body for the error types the steps return: UiReconcileError from create, describe and
// layout, UiPaintError from paint. The matching error_line overload is picked at compile time, so
// a new error type needs its own overload. Lines printed before the refusal stay in the output.
template <typename E>
int refused(const E& error) {
  std::cout << error_line(error) << '\n';
  return qorv_tool::kExitRefused;
}

void print(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) std::cout << line << '\n';
}

// The tree's nodes, the paint list (when there is one) and the summary.
void print_tree(ProbeDocument& document, const LayoutCounts& layout, const std::optional<Painting>& painting) {
  // One path map serves both the node lines and the paint lines, so a node has the same name in
  // each. It is taken from the arena as it stands now, after reconcile and layout.
  const Paths paths = node_paths(document.arena(), document.root());
  print(node_lines(document.arena(), document.root(), paths));
  if (painting) {
    for (const auto& command : painting->commands) std::cout << paint_line(command, paths) << '\n';
  }
  // Without a painting the painted and command counts are written as 0, which keeps the summary's
  // shape the same for every run.
  std::cout << summary_line(layout, painting ? painting->painted_nodes : 0, painting ? painting->commands.size() : 0,
                            document.arena().live_nodes())
            << '\n';
}

// Runs viewport, describe, layout and paint in that order and prints only after the last has
// succeeded, so a refusal at any of these steps gives an error line and no partial tree.
int layout_command(const std::string& path) {
  auto loaded = load(path);
  if (const auto* stop = std::get_if<Stop>(&loaded)) return stop->status;
  const TreeDocument& tree = std::get<TreeDocument>(loaded);
  // The capacity comes from the tree file itself, and create() takes one slot of it for the root
  // before any child is described.
  auto document = ProbeDocument::create(tree.limits.arena);
  if (!document) return refused(document.error());
  document->set_viewport(tree.width, tree.height, tree.density);
  if (auto stats = document->describe(tree.children); !stats) return refused(stats.error());
  const auto layout = document->layout();
  if (!layout) return refused(layout.error());
  auto painting = document->paint(tree.limits.paint);
  if (!painting) return refused(painting.error());
  print_tree(*document, *layout, std::move(*painting));
  return qorv_tool::kExitOk;
}

// Loads both files before building anything, so a bad second file ends the run without any work on
// the first.
int reconcile_command(const std::string& first, const std::string& second) {
  auto loaded_a = load(first);
  if (const auto* stop = std::get_if<Stop>(&loaded_a)) return stop->status;
  auto loaded_b = load(second);
  if (const auto* stop = std::get_if<Stop>(&loaded_b)) return stop->status;
  const TreeDocument& a = std::get<TreeDocument>(loaded_a);
  const TreeDocument& b = std::get<TreeDocument>(loaded_b);

  // A as `layout` runs it, printing nothing.
  auto document = ProbeDocument::create(a.limits.arena);
  if (!document) return refused(document.error());
  document->set_viewport(a.width, a.height, a.density);
  if (auto stats = document->describe(a.children); !stats) return refused(stats.error());
  if (auto layout = document->layout(); !layout) return refused(layout.error());
  // A's painting is dropped; the step still matters because a paint refusal in A ends the run
  // here, before B is applied.
  if (auto painting = document->paint(a.limits.paint); !painting) return refused(painting.error());

  // B against A's retained tree.
  document->set_viewport(b.width, b.height, b.density);
  // B is reconciled in the same arena, sized by a.limits.arena. Of B's limits only the paint limit
  // is used here.
  const auto stats = document->describe(b.children);
  if (!stats) return refused(stats.error());
  std::cout << stats_line(*stats) << '\n';
  // Has to come before layout(), so that the flags shown are those left by the viewport change and
  // the reconcile rather than by the pass that acts on them.
  print(dirty_lines(document->arena(), document->root(), node_paths(document->arena(), document->root())));
  const auto layout = document->layout();
  if (!layout) return refused(layout.error());
  // `visited` is left out on purpose: describe() starts it at 1, so including it would make this
  // true on every run.
  const bool changed = stats->created != 0 || stats->updated != 0 || stats->moved != 0 || stats->released != 0 ||
                       stats->replaced != 0;
  std::optional<Painting> painting;
  // Either condition can hold alone. The same children in a wider viewport leave the five counters
  // at 0 but make layout run; an update that marks neither measure nor place changes a counter
  // without a pass. When neither holds, nothing is painted and the summary shows zeros.
  if (layout->ran || changed) {
    auto painted = document->paint(b.limits.paint);
    if (!painted) return refused(painted.error());
    painting = std::move(*painted);
  }
  print_tree(*document, *layout, painting);
  return qorv_tool::kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  return qorv_tool::run_guarded(kTool, [&]() -> int {
    // With no arguments argv[1] is a null pointer, which a string_view must not be built from,
    // hence the test on argc.
    const std::string_view command = argc > 1 ? argv[1] : "";
    // argc counts the program and the command name too, so 3 means one operand and 4 means two. A
    // known command with the wrong number of operands falls through to the usage line.
    if (command == "layout" && argc == 3) return layout_command(argv[2]);
    if (command == "reconcile" && argc == 4) return reconcile_command(argv[2], argv[3]);
    if (command == "doc" && argc == 3) return doc_command(argv[2]);
    return qorv_tool::usage(kUsage);
  });
}
