// The real ui-probe program: the 1280 x 720 fixture against its golden dump,
// the fixture reconciled against itself and against small changes (a pass
// measures and places every node once, and only a change that needs it runs
// one), the structural counters, generated keys, the typed refusals of the
// builder, reconciler, layout and paint, and its own refusals of bad input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "qorv_testing/environment.h"
#include "qorv_testing/process.h"

namespace ui_probe_test {
namespace {

// These strings are built when the program starts, in the order they are declared. kFixture,
// kGolden and the form paths further down all read kData, so it has to stay above them.
const std::string kTool = std::string(QORV_BIN_DIR) + "/ui-probe";
const std::string kData = std::string(QORV_SOURCE_DIR) + "/tools/ui-probe/tests/data";
const std::string kFixture = kData + "/fixture.json";
const std::string kGolden = kData + "/fixture.golden";

// Reads the bytes unchanged, so a golden is compared exactly, line ends included. A file that
// cannot be opened gives an empty string and no error, so a missing golden shows up as a mismatch
// against "".
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> lines(const std::string& text) { return qorv_testing::ChildProcess::lines(text); }

// The arguments are a single string with spaces between them, and nothing here quotes a path. The
// outcome holds the exit status and the two output streams separately, which lets the tests check
// what went to which.
qorv_testing::CapturedOutcome probe(const std::string& arguments) {
  return qorv_testing::run_captured(kTool + " " + arguments);
}

// Trees written to a scratch folder.
class Trees {
 public:
  // The temporary stream is destroyed at the end of its statement, so the text is flushed and the
  // file closed before the path is handed to the tool. Writing the same name again replaces the
  // earlier text.
  std::string write(const std::string& name, const std::string& text) {
    const std::string path = dir_ / name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  // The name is fixed, so a second layout on the same object overwrites the first tree.
  // InputThatIsNoTreeIsNamedOnStandardError looks for this "tree.json" in the messages.
  qorv_testing::CapturedOutcome layout(const std::string& tree) { return probe("layout " + write("tree.json", tree)); }
  // `a` is the tree before and `b` the tree after. They need two names because both files must
  // exist at once, and because the two writes may run in either order within the expression.
  qorv_testing::CapturedOutcome reconcile(const std::string& a, const std::string& b) {
    return probe("reconcile " + write("a.json", a) + " " + write("b.json", b));
  }

 private:
  qorv_testing::ScratchDirectory dir_;
};

// A tree of a 400 x 300 viewport with these children (and these extra
// top-level fields, each followed by a comma).
std::string tree(const std::string& children, const std::string& fields = "") {
  // `fields` goes in front of the viewport, which is why it brings its own comma: "\"limits\":
  // {\"nodes\": 3}," gives {"limits": {"nodes": 3},"viewport": [400, 300], "children": [...]}.
  // `children` may be empty or a list already joined by commas.
  return "{" + fields + "\"viewport\": [400, 300], \"children\": [" + children + "]}";
}

// `text` with its one occurrence of `from` replaced by `to`.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  // EXPECT is used because gtest's ASSERT macros need a function that returns void. The function
  // therefore goes on after a failure and must cope with `at` being npos.
  EXPECT_NE(at, std::string::npos) << from;
  // When nothing was found, at + 1 wraps round to 0 and the search simply fails again, so a
  // missing pattern reports one failure and not two. The text is then returned unchanged.
  EXPECT_EQ(text.find(from, at + 1), std::string::npos) << from << " occurs more than once";
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// The zeros are what a caller sees when the last line cannot be read. The failure has been
// reported by then, so checks that expect zeros prove nothing on their own.
struct Summary {
  std::uint64_t measured = 0, placed = 0, painted = 0, commands = 0, live = 0;
};

// The counters of the last line, which must be the summary.
Summary summary(const std::vector<std::string>& out) {
  Summary s;
  EXPECT_FALSE(out.empty());
  // The expectation above does not leave the function, so this return is what keeps back() from
  // being called on an empty vector.
  if (out.empty()) return s;
  // sscanf stops at the first mismatch and returns how many numbers it stored, so 5 means that the
  // words and their order matched as far as the last counter.
  const int read = std::sscanf(out.back().c_str(), "summary measured=%lu placed=%lu painted=%lu commands=%lu live=%lu",
                               &s.measured, &s.placed, &s.painted, &s.commands, &s.live);
  EXPECT_EQ(read, 5) << out.back();
  return s;
}

// Callers end the prefix with a space, so that a line's first word must match whole: "line " does
// not count a line that begins with "lines".
std::size_t count_starting(const std::vector<std::string>& out, const std::string& prefix) {
  return static_cast<std::size_t>(
      std::count_if(out.begin(), out.end(), [&](const std::string& l) { return l.starts_with(prefix); }));
}

// The paint lines: everything but nodes, dirty flags, stats and the summary.
std::vector<std::string> paint_lines(const std::vector<std::string>& out) {
  // Paint lines are found by exclusion, not by a list of known kinds. A new kind of line would
  // therefore be counted here, and the comparison with the summary's commands would show it.
  std::vector<std::string> paint;
  for (const auto& line : out) {
    if (!line.starts_with("node ") && !line.starts_with("dirty ") && !line.starts_with("stats ") &&
        !line.starts_with("summary ")) {
      paint.push_back(line);
    }
  }
  return paint;
}

// The order of the output is kept, so comparing two results checks the order of the nodes as well
// as their sizes and bounds.
std::vector<std::string> node_lines(const std::vector<std::string>& out) {
  std::vector<std::string> nodes;
  for (const auto& line : out) {
    if (line.starts_with("node ")) nodes.push_back(line);
  }
  return nodes;
}

// Returns the first match, or "" when there is none. A path needs its trailing space, or "node
// @root" would also match "node @root/screen". Two missing lines compare equal, and std::stoul
// throws on the empty string, so a caller should make sure that the line exists.
std::string line_starting(const std::vector<std::string>& out, const std::string& prefix) {
  for (const auto& line : out) {
    if (line.starts_with(prefix)) return line;
  }
  return "";
}

// The output of reconciling the fixture against itself with `from`
// replaced by `to`.
std::vector<std::string> against_changed_fixture(const std::string& from, const std::string& to) {
  Trees trees;
  const std::string fixture = read_file(kFixture);
  const auto outcome = trees.reconcile(fixture, replaced(fixture, from, to));
  // A failed run is reported here but its lines are still returned, possibly none. That is why the
  // callers assert on the size before they use front() or an index.
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  return lines(outcome.out);
}

// A pass measured and placed every node once and paint recorded them all.
void expect_whole_pass(const Summary& s) {
  // `live` includes the root. `painted` counts nodes, whereas `commands` counts paint lines, so
  // the two need not agree: a node may paint nothing or several commands.
  EXPECT_EQ(s.measured, s.live);
  EXPECT_EQ(s.placed, s.live);
  EXPECT_EQ(s.painted, s.live);
}

TEST(UiProbe, FixtureMatchesItsGolden) {
  const auto outcome = probe("layout " + kFixture);
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(outcome.out, read_file(kGolden)) << "regenerate with the command in docs/ui-probe.md when the change is meant";

  // A fresh tree is measured, placed and painted whole, once per node.
  const auto out = lines(outcome.out);
  // The checks from here on compare the output with itself, so they still fail if a golden was
  // regenerated from a wrong result.
  const Summary s = summary(out);
  expect_whole_pass(s);
  EXPECT_EQ(count_starting(out, "node "), s.live);
  EXPECT_EQ(paint_lines(out).size(), s.commands);
  EXPECT_EQ(out.front(), "node @root kind=root measured=1280x720 bounds=0,0,1280,720");
  // Compares the totals alone: an unclosed clip makes them differ, but the nesting itself is
  // covered by the golden.
  EXPECT_EQ(count_starting(out, "clip "), count_starting(out, "pop "));
  // Guards the fixture rather than the tool: if it lost its last image, for example, the golden
  // would still match but would no longer test images.
  for (const char* kind : {"clip ", "rect ", "text ", "image ", "line "}) EXPECT_GT(count_starting(out, kind), 0u) << kind;
}

TEST(UiProbe, TheFixtureAgainstItselfOnlyVisits) {
  const auto outcome = probe("reconcile " + kFixture + " " + kFixture);
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  const auto out = lines(outcome.out);
  const Summary s = summary(out);
  // The expected count is taken from the summary, so this test holds when nodes are added to the
  // fixture. The tests that write 134 have to be updated then.
  EXPECT_EQ(out.front(), "stats visited=" + std::to_string(s.live) + " created=0 updated=0 moved=0 released=0 replaced=0");
  // A dirty line is printed for a node even when nothing is marked on it, so their number is the
  // number of live nodes.
  EXPECT_EQ(count_starting(out, "dirty "), s.live);
  // Nothing was marked for measure, place or paint, so no pass ran and
  // nothing was painted.
  for (const auto& line : out) {
    if (!line.starts_with("dirty ")) continue;
    // The flags are the last word of the line, as in "dirty @root 0x7e". Base 16 lets std::stoul
    // accept the 0x in front.
    const unsigned flags = std::stoul(line.substr(line.rfind(' ') + 1), nullptr, 16);
    // The mask takes the low four bits. Among them 0x06 stands for measure and place together and
    // 0x08 for paint, as the two tests below show; higher bits may be set without failing this.
    EXPECT_EQ(flags & 0x0fu, 0u) << line;
  }
  EXPECT_EQ(s.measured, 0u);
  EXPECT_EQ(s.placed, 0u);
  EXPECT_EQ(s.painted, 0u);
  EXPECT_EQ(s.commands, 0u);
  EXPECT_TRUE(paint_lines(out).empty()) << outcome.out;
  // The retained layout is the one the fixture's own pass left.
  EXPECT_EQ(node_lines(out), node_lines(lines(read_file(kGolden))));
}

TEST(UiProbe, OneChangedTextMeasuresAndPlacesEveryNodeOnce) {
  // The new text is two characters longer, 12 against 10, so its measured width must change. A
  // replacement of equal length would not show that the layout was done again.
  const auto out = against_changed_fixture("\"ping 24 ms\"", "\"ping 1024 ms\"");
  ASSERT_FALSE(out.empty());
  // 134 is the number of live nodes in the fixture, root included. All are visited, but just the
  // one whose text differs counts as updated.
  EXPECT_EQ(out.front(), "stats visited=134 created=0 updated=1 moved=0 released=0 replaced=0");
  // The text and every ancestor are marked for measure and place; the pass
  // then measures and places the whole tree, each node once.
  for (const char* path : {"@root", "@root/screen", "@root/screen/header", "@root/screen/header/ping"}) {
    const std::string line = line_starting(out, "dirty " + std::string(path) + " ");
    ASSERT_FALSE(line.empty()) << path;
    // Comparing with 0x06 after masking demands both bits. A plain test for non-zero would pass
    // with one of them.
    EXPECT_EQ(std::stoul(line.substr(line.rfind(' ') + 1), nullptr, 16) & 0x06u, 0x06u) << line;
  }
  const Summary s = summary(out);
  EXPECT_EQ(s.live, 134u);
  expect_whole_pass(s);
  EXPECT_NE(line_starting(out, "text @root/screen/header/ping ").find("\"ping 1024 ms\""), std::string::npos);
  // The longer text pushes nothing else: the spacer's weight takes up the
  // difference, so the title keeps its place.
  const auto golden = lines(read_file(kGolden));
  EXPECT_EQ(line_starting(out, "node @root/screen/header/title "), line_starting(golden, "node @root/screen/header/title "));
  // The spacer has to differ, which shows that a new layout really took place. Without this, the
  // unchanged title above could also mean that the old result was kept.
  EXPECT_NE(line_starting(out, "node @root/screen/header/spacer "), line_starting(golden, "node @root/screen/header/spacer "));
}

TEST(UiProbe, AColourOnlyChangeRepaintsWithoutAPass) {
  // The size and line height belong to the pattern because `replaced` accepts a single occurrence;
  // they narrow the match down to the title's style.
  const auto out = against_changed_fixture("\"size\": 30, \"lineHeight\": 36, \"colour\": \"#ebf6faff\"",
                                           "\"size\": 30, \"lineHeight\": 36, \"colour\": \"#ff8000ff\"");
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.front(), "stats visited=134 created=0 updated=1 moved=0 released=0 replaced=0");
  const std::string dirty = line_starting(out, "dirty @root/screen/header/title ");
  // Among the low four bits paint must stand alone: 0x08 passes, while 0x0a or 0x0c would mean
  // that a colour had also asked for measure or place.
  EXPECT_EQ(std::stoul(dirty.substr(dirty.rfind(' ') + 1), nullptr, 16) & 0x0fu, 0x08u) << dirty;
  const std::string root = line_starting(out, "dirty @root ");
  // The root is tested for the measure and place bits alone, so a paint mark that reached it from
  // the title is allowed.
  EXPECT_EQ(std::stoul(root.substr(root.rfind(' ') + 1), nullptr, 16) & 0x06u, 0u) << root;
  const Summary s = summary(out);
  EXPECT_EQ(s.measured, 0u);
  EXPECT_EQ(s.placed, 0u);
  // One node changed, yet all are painted: the paint list is recorded again as a whole, without a
  // measure or place pass before it.
  EXPECT_EQ(s.painted, s.live);
  const auto golden = lines(read_file(kGolden));
  EXPECT_EQ(s.commands, summary(golden).commands);
  EXPECT_EQ(node_lines(out), node_lines(golden));
  const std::string text = line_starting(out, "text @root/screen/header/title ");
  EXPECT_NE(text.find(" #ff8000ff "), std::string::npos) << text;
  // The expected line is the golden one with its colour exchanged, so position, clip and style
  // must all be unchanged. The spaces around the colour make it match as a whole word.
  EXPECT_EQ(text, replaced(line_starting(golden, "text @root/screen/header/title "), " #ebf6faff ", " #ff8000ff "));
}

TEST(UiProbe, AViewportChangeLaysTheWholeTreeOutAgain) {
  const auto out = against_changed_fixture("[1280, 720]", "[1024, 600]");
  // The size is asserted because out[1] is read below.
  ASSERT_GT(out.size(), 2u);
  EXPECT_EQ(out.front(), "stats visited=134 created=0 updated=0 moved=0 released=0 replaced=0");
  // 0x7e contains the measure and place bits (0x06) and the paint bit (0x08). The viewport belongs
  // to no described node, so the stats above show updated=0 although the whole tree is laid out
  // again.
  EXPECT_EQ(out[1], "dirty @root 0x7e");
  EXPECT_EQ(line_starting(out, "node @root "), "node @root kind=root measured=1024x600 bounds=0,0,1024,600");
  const Summary s = summary(out);
  expect_whole_pass(s);
}

TEST(UiProbe, StructuralChangesAreCounted) {
  const std::string a = R"({"kind": "text", "key": "a", "text": "A"})";
  const std::string b = R"({"kind": "text", "key": "b", "text": "B"})";
  const std::string x = R"({"kind": "text", "key": "x", "text": "X"})";
  // Has the same key as `x` but another kind. A node is not turned into another kind: the old one
  // is released and a new one created, and the pair is also counted as replaced.
  const std::string x_image = R"({"kind": "image", "key": "x", "image": {"locator": "x.png", "width": 4, "height": 4}})";
  // Three nodes, the column and two texts without keys, which is where released=3 and created=3
  // come from in the subtree cases.
  const std::string panel =
      R"({"kind": "column", "key": "p", "children": [{"kind": "text", "text": "1"}, {"kind": "text", "text": "2"}]})";
  // The counts can be worked out from the lists. In "reorder" all three children change index, so
  // moved=3, and visited=4 adds the root. In "added subtree" the panel brings three nodes and
  // pushes `a` from index 0 to 1, so created=3 and moved=1, with visited=5 for the root, the
  // panel's three and `a`.
  const struct {
    const char* name;
    std::string before;
    std::string after;
    const char* stats;
    const char* first_child;  // the root's first child after it
  } cases[] = {
      {"reorder", a + "," + b + "," + x, x + "," + a + "," + b,
       "stats visited=4 created=0 updated=0 moved=3 released=0 replaced=0", "node @root/x "},
      {"new kind", a + "," + x, a + "," + x_image, "stats visited=3 created=1 updated=0 moved=0 released=1 replaced=1",
       "node @root/a "},
      {"removed subtree", a + "," + panel, a, "stats visited=2 created=0 updated=0 moved=0 released=3 replaced=0",
       "node @root/a "},
      {"added subtree", a, panel + "," + a, "stats visited=5 created=3 updated=0 moved=1 released=0 replaced=0",
       "node @root/p "},
  };
  for (const auto& c : cases) {
    Trees trees;
    const auto outcome = trees.reconcile(tree(c.before), tree(c.after));
    ASSERT_EQ(outcome.status, 0) << c.name << ": " << outcome.err << outcome.out;
    const auto out = lines(outcome.out);
    EXPECT_EQ(out.front(), c.stats) << c.name;
    // A changed child list marks its parent with 63 and needs a pass.
    EXPECT_EQ(out[1], "dirty @root 0x7e") << c.name;
    const Summary s = summary(out);
    EXPECT_EQ(s.measured, s.live) << c.name;
    EXPECT_EQ(s.placed, s.live) << c.name;
    // A parent's line comes before its children's, and siblings follow in order, so the first line
    // under "@root/" is the root's first child. Cutting it to the expected length leaves the kind
    // and sizes out of the comparison.
    EXPECT_EQ(line_starting(out, "node @root/").substr(0, std::string(c.first_child).size()), c.first_child) << c.name;
  }
}

TEST(UiProbe, KeysLeftOutAreGeneratedByKindAndPosition) {
  Trees trees;
  // A generated key is "@kind:position". The position counts all siblings, keyed ones too, so the
  // text after "k" is @text:2 and not @text:1. Counting starts again at 0 under each parent.
  const auto outcome = trees.layout(tree(
      R"({"kind": "text", "text": "a"}, {"kind": "text", "key": "k", "text": "b"}, {"kind": "text", "text": "c"},)"
      R"({"kind": "row", "children": [{"kind": "text", "text": "d"}]}, {"kind": "scroll-column"},)"
      R"({"kind": "box", "children": [{"kind": "flow-row", "children": [{"kind": "line", "line": [0, 0, 1, 1]}]}]},)"
      R"({"kind": "lines", "segments": [[0, 0, 1, 1]]})"));
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  std::vector<std::string> nodes;
  for (const auto& line : lines(outcome.out)) {
    // Skips the five characters of "node " and stops before the sizes, which leaves the path and
    // kind.
    if (line.starts_with("node ")) nodes.push_back(line.substr(5, line.find(" measured=") - 5));
  }
  const std::vector<std::string> expected = {
      "@root kind=root",
      "@root/@text:0 kind=text",
      "@root/k kind=text",
      "@root/@text:2 kind=text",
      "@root/@row:3 kind=row",
      "@root/@row:3/@text:0 kind=text",
      "@root/@scroll-column:4 kind=scroll-column",
      "@root/@box:5 kind=box",
      "@root/@box:5/@flow-row:0 kind=flow-row",
      "@root/@box:5/@flow-row:0/@line:0 kind=line",
      "@root/@lines:6 kind=lines",
  };
  EXPECT_EQ(nodes, expected);
}

TEST(UiProbe, TheRootCountsAsTheFirstNode) {
  Trees trees;
  const std::string leaf = R"({"kind": "box"})";
  // Two boxes and the root make exactly 3 nodes. The third box below is the fourth node and is
  // refused; the number in the error is the limit, not the count reached.
  const auto fits = trees.layout(tree(leaf + "," + leaf, R"("limits": {"nodes": 3},)"));
  ASSERT_EQ(fits.status, 0) << fits.out;
  EXPECT_EQ(summary(lines(fits.out)).live, 3u);
  const auto over = trees.layout(tree(leaf + "," + leaf + "," + leaf, R"("limits": {"nodes": 3},)"));
  EXPECT_EQ(over.status, 1);
  EXPECT_EQ(over.out, "error NodeCapacity 3\n");

  // The official screen's limit: 255 described nodes and the root.
  std::string many = leaf;
  // `many` starts with one box and the loop adds 254, which makes 255; with the root that is 256
  // nodes. No limits are given, so this tests the default, and one more box goes over it.
  for (int i = 1; i < 255; ++i) many += "," + leaf;
  EXPECT_EQ(trees.layout(tree(many)).status, 0);
  EXPECT_EQ(trees.layout(tree(many + "," + leaf)).out, "error NodeCapacity 256\n");
}

TEST(UiProbe, RefusalsOfTheToolkitPrintTheirTypedError) {
  // Each of these inputs is one step over its limit: 1 + 32 modifiers against 32, 1 + 256
  // segments, and a key of 129 characters against 128.
  std::string modifiers33 = R"(["width", 1])";
  for (int i = 1; i < 33; ++i) modifiers33 += R"(, ["width", 1])";
  std::string segments257 = "[0, 0, 1, 1]";
  for (int i = 1; i < 257; ++i) segments257 += ", [0, 0, 1, 1]";
  const std::string long_key(129, 'k');
  const std::string boxed = R"({"kind": "box", "modifiers": [["background", "#ffffffff"]]})";
  // `line` is the complete expected output. Where a limit was passed, the number is that limit:
  // with an arena of 3, three boxes and the root need a fourth place, hence "ArenaExhausted 3".
  const struct {
    std::string tree;
    std::string line;
  } cases[] = {
      {tree(R"({"kind": "box", "modifiers": [["alpha", 1.5]]})"), "error Modifier InvalidAlpha"},
      {tree(R"({"kind": "box", "modifiers": [["fraction", 1.5, null]]})"), "error Modifier InvalidFraction"},
      {tree(R"({"kind": "box", "modifiers": [["weight", 0, true]]})"), "error Modifier InvalidWeight"},
      {tree(R"({"kind": "box", "modifiers": [)" + modifiers33 + "]}"), "error Modifier Capacity 32"},
      {tree(R"({"kind": "box", "key": "   "})"), "error BlankKey"},
      {tree(R"({"kind": "box", "key": ")" + long_key + "\"}"), "error Capacity 128"},
      {tree(R"({"kind": "box", "children": [{"kind": "box", "children": [{"kind": "box"}]}]})", R"("limits": {"depth": 1},)"),
       "error Depth 1"},
      {tree(R"({"kind": "text", "text": "t", "maxLines": 0})"), "error InvalidTextLines"},
      {tree(R"({"kind": "lines", "segments": [)" + segments257 + "]}"), "error InvalidLine"},
      {tree(R"({"kind": "lines", "segments": []})"), "error InvalidLine"},
      {tree(R"({"kind": "line", "line": [0, 0, 1, 1], "thickness": 0})"), "error InvalidLine"},
      {tree(R"({"kind": "image", "image": {"locator": " ", "width": 1, "height": 1}})"), "error BlankAssetId"},
      {tree(R"({"kind": "image", "image": {"locator": "a.png", "source": [0.5, 0, 0.5, 1]}})"), "error InvalidImageSource"},
      {tree(R"({"kind": "box", "key": "a"}, {"kind": "text", "key": "a"})"), R"(error DuplicateSiblingKey "a" "@root")"},
      {tree(R"({"kind": "box", "key": "p", "children": [{"kind": "box", "key": "a"}, {"kind": "box", "key": "a"}]})"),
       R"(error DuplicateSiblingKey "a" "p")"},
      {tree(R"({"kind": "box"}, {"kind": "box"}, {"kind": "box"})", R"("limits": {"arena": 3},)"), "error ArenaExhausted 3"},
      {tree(R"({"kind": "box"})", R"("limits": {"arena": 0},)"), "error InvalidCapacity"},
      {tree(R"({"kind": "box"})", R"("limits": {"nodes": 0},)"), "error InvalidLimits"},
      {tree(boxed + "," + boxed + "," + boxed, R"("limits": {"paint": 2},)"), "error Capacity 2"},
      {tree(R"({"kind": "box"})", R"("limits": {"paint": 0},)"), "error InvalidCapacity"},
  };
  for (const auto& c : cases) {
    Trees trees;
    const auto outcome = trees.layout(c.tree);
    // A typed refusal goes to standard output with status 1 and leaves standard error empty. Input
    // that is no tree does the reverse, as the next test checks. The exact comparison also shows
    // that no node or paint line came before the error.
    EXPECT_EQ(outcome.status, 1) << c.line;
    EXPECT_EQ(outcome.out, c.line + "\n");
    EXPECT_EQ(outcome.err, "") << c.line;
  }

  // The same key under two parents is no duplicate.
  Trees trees;
  EXPECT_EQ(trees.layout(tree(R"({"kind": "box", "key": "a", "children": [{"kind": "box", "key": "a"}]})")).status, 0);
  // A weighted child in a flow row is content that does not fit: layout's refusal.
  const auto flow = trees.layout(tree(R"({"kind": "flow-row", "children": [{"kind": "box", "modifiers": [["weight", 1]]}]})"));
  EXPECT_EQ(flow.status, 1);
  // Compares just the name of the error; the trailing space shows that some detail follows it.
  EXPECT_TRUE(flow.out.starts_with("error InvalidRetainedContent ")) << flow.out;
  // B's refusal in reconcile mode comes after nothing of B.
  const auto late = trees.reconcile(tree(R"({"kind": "box"})"), tree(R"({"kind": "box", "modifiers": [["alpha", 2]]})"));
  EXPECT_EQ(late.status, 1);
  EXPECT_EQ(late.out, "error Modifier InvalidAlpha\n");
}

TEST(UiProbe, InputThatIsNoTreeIsNamedOnStandardError) {
  // `reason` is a fragment of the message, not the whole. Nested nodes are named by their path of
  // indexes, as in children[0].children[0], so the wrong node can be found in a large tree.
  const struct {
    std::string tree;
    const char* reason;
  } cases[] = {
      {"{", "not JSON"},
      {R"({"children": []})", "viewport is [W, H]"},
      {R"({"viewport": [0, 10]})", "viewport is [W, H]"},
      {R"({"viewport": [10, 10], "density": [0, 1]})", "density is [SCALE, TEXT]"},
      {R"({"viewport": [10, 10], "limits": {"arena": 65537}})", "limits arena is a whole number up to 65536"},
      {R"({"viewport": [10, 10], "size": 3})", "size is not a field of a tree"},
      {tree(R"({"kind": "panel"})"), "children[0]: kind is one of box"},
      {tree(R"({"kind": "box", "text": "t"})"), "children[0]: text is not a field of a box node"},
      {tree(R"({"kind": "box", "children": [{"kind": "text", "spacing": 1}]})"),
       "children[0].children[0]: spacing is not a field of a text node"},
      {tree(R"({"kind": "box", "modifiers": [["glow", 1]]})"), "modifiers[0]: no modifier is named \"glow\""},
      {tree(R"({"kind": "box", "modifiers": [["width", "wide"]]})"), "modifiers[0]: width takes one number"},
      {tree(R"({"kind": "box", "modifiers": [["background", "#fff"]]})"), "background takes one \"#rrggbbaa\""},
      {tree(R"({"kind": "text", "style": {"size": "big"}})"), "style size is a number"},
      {tree(R"({"kind": "line"})"), "line is [x0, y0, x1, y1]"},
  };
  for (const auto& c : cases) {
    Trees trees;
    const auto outcome = trees.layout(c.tree);
    EXPECT_EQ(outcome.status, 1) << c.reason;
    EXPECT_EQ(outcome.out, "") << c.reason;
    EXPECT_TRUE(outcome.err.starts_with("ui-probe: ")) << outcome.err;
    // The start, the file name and the reason are looked for separately, since the scratch
    // folder's path stands in between and differs from run to run.
    EXPECT_NE(outcome.err.find("tree.json: "), std::string::npos) << outcome.err;
    EXPECT_NE(outcome.err.find(c.reason), std::string::npos) << outcome.err;
  }
}

TEST(UiProbe, CommandLineAndUnreadableFiles) {
  // Covers no command, too few files, too many files and an unknown command. A wrong command line
  // and an unreadable file end with status 2, whereas a file that was read and refused ends with
  // 1.
  for (const std::string arguments : {"", "layout", "layout a b", "reconcile a", "draw a"}) {
    const auto outcome = probe(arguments);
    EXPECT_EQ(outcome.status, 2) << arguments;
    EXPECT_NE(outcome.err.find("usage: ui-probe layout TREE.json"), std::string::npos) << outcome.err;
    EXPECT_EQ(outcome.out, "") << arguments;
  }
  const auto missing = probe("layout /nonexistent/tree.json");
  EXPECT_EQ(missing.status, 2);
  EXPECT_NE(missing.err.find("ui-probe: /nonexistent/tree.json"), std::string::npos) << missing.err;
  // The first file is valid, so the status must come from the second one being unreadable.
  EXPECT_EQ(probe("reconcile " + kFixture + " /nonexistent/b.json").status, 2);
}

// ---- doc: a real document driven by a script ----

const std::string kFormScript = kData + "/form.script";
const std::string kFormGolden = kData + "/form.golden";

// The lines of `out` that start with `prefix`.
std::vector<std::string> all_starting(const std::vector<std::string>& out, const std::string& prefix) {
  // Keeps the order of the output, so index n is the result of the nth such line; the form test
  // relies on this to match results with steps of the script.
  std::vector<std::string> picked;
  for (const auto& line : out) {
    if (line.starts_with(prefix)) picked.push_back(line);
  }
  return picked;
}

// The value of `name=` in `line` (up to the next space).
std::string field_value(const std::string& line, const std::string& name) {
  // The leading space and the "=" make the name match whole, so "list" does not find "same-list=".
  // The value starts after the space, the name and the "=": for "size" that is six characters on.
  const std::size_t at = line.find(" " + name + "=");
  if (at == std::string::npos) return "";
  const std::size_t start = at + name.size() + 2;
  // For the last field on a line the search gives npos, the length becomes too large, and substr
  // stops at the end of the line. A quoted value that contains a space is cut at that space. A
  // missing name gives "".
  return line.substr(start, line.find(' ', start) - start);
}

TEST(UiProbeDoc, TheFormScriptMatchesItsGolden) {
  const auto outcome = probe("doc " + kFormScript);
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(outcome.out, read_file(kFormGolden));
  const auto out = lines(outcome.out);

  // Tab visits the first field, the second, the button and the first again.
  const auto inputs = all_starting(out, "input ");
  ASSERT_GE(inputs.size(), 4u);
  // A text field keyed "name" appears as two nested nodes, name.field and inside it name.textbox.
  // It is the textbox that takes the focus.
  const std::string name_box = "@root/form/name.field/name.textbox";
  const std::string server_box = "@root/form/server.field/server.textbox";
  EXPECT_EQ(field_value(inputs[0], "focused"), name_box);
  EXPECT_EQ(field_value(inputs[1], "focused"), server_box);
  EXPECT_EQ(field_value(inputs[2], "focused"), "@root/form/join");
  EXPECT_EQ(field_value(inputs[3], "focused"), name_box);

  // Typed text reaches only the focused field, within its limit of 8.
  const auto fields = all_starting(out, "field ");
  ASSERT_GE(fields.size(), 4u);
  EXPECT_EQ(fields[0], "field name text=\"Ada\" caret=3 selection=3,3 changed=1");
  // Text that would pass the limit is refused whole: the field does not take the five characters
  // that would still fit, and the caret stays at 3.
  EXPECT_EQ(fields[1], "field name text=\"Ada\" caret=3 selection=3,3 changed=0");  // " Lovelace": 11 characters
  EXPECT_EQ(fields[2], "field name text=\"Ada!\" caret=4 selection=4,4 changed=1");
  EXPECT_EQ(fields[3], "field server text=\"127.0.0.1:47070\" caret=15 selection=15,15 changed=1");
  // std::count compares whole lines, so each of the two must have no target, no events and no text
  // focus while the button keeps the focus.
  EXPECT_EQ(std::count(out.begin(), out.end(), "input target=none focused=@root/form/join handled=0 text-focus=0 events=[]"),
            2);  // "type ignored" with the button focused, and the release elsewhere

  // One activation per click; none for the release elsewhere.
  EXPECT_EQ(std::count_if(out.begin(), out.end(),
                          [](const std::string& l) { return l.find("activated:join") != std::string::npos; }),
            2);

  // An idle update hands back the same list; the first and last updates show it.
  const auto updates = all_starting(out, "update ");
  ASSERT_GE(updates.size(), 2u);
  EXPECT_EQ(field_value(updates[1], "same-list"), "1");
  EXPECT_EQ(field_value(updates[1], "painted"), "0");
  EXPECT_EQ(field_value(updates.back(), "same-list"), "1");

  // Two publications of one list: the same keys and commands, line by line.
  std::vector<std::vector<std::string>> publications(1);
  // The list starts with one empty group, and a "publish " line closes the current group and opens
  // another. Three publications therefore leave four groups, the last one open. Matching on "key="
  // keeps out the paint lines that name a node path.
  for (const auto& line : out) {
    if (line.starts_with("rect key=") || line.starts_with("text key=")) publications.back().push_back(line);
    if (line.starts_with("publish ")) publications.emplace_back();
  }
  ASSERT_EQ(publications.size(), 4u);
  // Without this, two empty publications would pass as equal.
  EXPECT_FALSE(publications[0].empty());
  EXPECT_EQ(publications[0], publications[1]);

  // At density 1 and text scale 1 a text is drawn at the size it was laid
  // out with: "Pilot name", 10 characters of 0.6 x 14 pixels, measured 84
  // wide, published at 14; at density 2 it would be drawn at 28, twice as
  // wide as the box it was given.
  const auto label = std::find_if(publications[0].begin(), publications[0].end(),
                                  [](const std::string& l) { return l.ends_with("\"Pilot name\""); });
  ASSERT_NE(label, publications[0].end());
  EXPECT_NE(label->find(" 16,52,84,18 "), std::string::npos) << *label;
  EXPECT_EQ(field_value(*label, "size"), "14");
  const auto doubled = std::find_if(publications[2].begin(), publications[2].end(),
                                    [](const std::string& l) { return l.ends_with("\"Pilot name\""); });
  ASSERT_NE(doubled, publications[2].end());
  EXPECT_EQ(field_value(*doubled, "size"), "28");
}

TEST(UiProbeDoc, FailedUpdatesAndRefusedLines) {
  Trees trees;
  const std::string form = trees.write("form.json", R"({"children": [
    {"kind": "text-field", "key": "a", "label": "A", "max": 2},
    {"kind": "box", "key": "b", "activate": "b", "modifiers": [["width", 10], ["height", 10], ["interaction", "#00000000", "#00000000", "#00000000", 1, true]]}
  ]})");
  // Twins is well-formed as a form file and is read without complaint; its duplicate key is found
  // when an update reconciles it.
  const std::string twins = trees.write("twins.json", R"({"children": [{"kind": "box", "key": "x"}, {"kind": "box", "key": "x"}]})");
  // The script is overwritten on each run, while the form files written above stay in the same
  // folder, so several scripts can name them by path.
  const auto run = [&](const std::string& script) { return probe("doc " + trees.write("s.script", script)); };

  // Updates that fail say why and keep going.
  const auto failing = run("form " + twins + "\nupdate\nviewport 0 600\nupdate\n");
  EXPECT_EQ(failing.status, 0) << failing.err;
  EXPECT_EQ(lines(failing.out), (std::vector<std::string>{"update error=EmptyViewport", "update error=EmptyViewport"}));
  // The second update repeats the error: a failed update does not count as done, so the form is
  // tried again.
  const auto duplicate = run("viewport 100 100\nform " + twins + "\nupdate\nupdate\n");
  EXPECT_EQ(lines(duplicate.out), (std::vector<std::string>{
                                      "update error=Reconcile DuplicateSiblingKey \"x\" \"@root\"",
                                      "update error=Reconcile DuplicateSiblingKey \"x\" \"@root\"",
                                  }));

  // Editing and typing into a field of two characters.
  const auto edited = run("viewport 100 100\nform " + form + "\nupdate\nnav next\ntype abc\ntype ab\nedit a DeletePrevious\n");
  const auto edited_lines = lines(edited.out);
  // "abc" is longer than the field's limit of 2 and is refused whole, which leaves the field
  // empty. "ab" just fits, and DeletePrevious then removes the character before the caret, moving
  // it from 2 to 1.
  EXPECT_EQ(all_starting(edited_lines, "field "),
            (std::vector<std::string>{"field a text=\"\" caret=0 selection=0,0 changed=0",
                                      "field a text=\"ab\" caret=2 selection=2,2 changed=1",
                                      "field a text=\"a\" caret=1 selection=1,1 changed=1"}));

  struct Refused {
    std::string script;
    std::string reason;
  };
  // The number between the colons is the line in the script, counted from 1 with comments and
  // blank lines included, so "update now" after a comment and a blank line is reported at :3:.
  const Refused refused[] = {
      {"draw\n", ":1: no command is named \"draw\""},
      {"# a comment\n\nupdate now\n", ":3: update takes no argument"},
      {"viewport 10\n", ":1: viewport W H"},
      {"pointer hover 1 2\n", ":1: pointer move|press|release|leave X Y"},
      {"nav sideways\n", ":1: nav next|previous"},
      {"form " + form + "\nedit b MoveNext\n", ":2: no text field is keyed \"b\""},
      {"form " + form + "\nedit a Jump\n", ":2: no edit action is named \"Jump\""},
      {"publish 10 10 0 1\n", ":1: publish W H [DENSITY TEXTSCALE]"},
      {"form /nonexistent/form.json\n", ":1: /nonexistent/form.json: "},
      {"form " + trees.write("bad.json", R"({"children": [{"kind": "text-field", "label": "no key"}]})") + "\n",
       "a text-field has a key"},
      {"form " + trees.write("odd.json", R"({"children": [{"kind": "text-field", "key": "k", "colour": 1}]})") + "\n",
       "colour is not a field of a text-field node"},
      {"form " + trees.write("same.json", R"({"children": [{"kind": "text-field", "key": "k"}, {"kind": "column", "children": [{"kind": "text-field", "key": "k"}]}]})") + "\n",
       "text field k is described twice"},
  };
  for (const Refused& r : refused) {
    // Adds the script to any failure message below, since the checks themselves do not name the
    // case.
    SCOPED_TRACE(r.script);
    const auto outcome = run(r.script);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_NE(outcome.err.find(r.reason), std::string::npos) << outcome.err;
  }
  // A layout tree refuses what only a form may hold.
  const auto layout = trees.layout(tree(R"({"kind": "box", "activate": "x"})"));
  EXPECT_EQ(layout.status, 1);
  // The form above gives the same field to its box "b", where it is accepted, so the refusal
  // depends on the kind of file being read and not on the node.
  EXPECT_NE(layout.err.find("activate is not a field of a box node"), std::string::npos) << layout.err;
}

}  // namespace
}  // namespace ui_probe_test
