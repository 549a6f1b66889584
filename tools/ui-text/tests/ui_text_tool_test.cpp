// The real ui-text program on the fonts the build ships: line breaks,
// wrapping, letter spacing, the line limits, the faces of Arabic and symbol
// text, measurement (an unwrapped overflow keeps its widest line) and its
// refusals, missing fonts and usage errors.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

#include "qorv_testing/process.h"

namespace ui_text_tool_test {
namespace {

const std::string kBuildDir = std::string(QORV_BIN_DIR) + "/..";

// Runs ui-text from the build folder, where assets/fonts is.
qorv_testing::CapturedOutcome tool(const std::string& arguments, const std::string& input = "") {
  const std::string feed = input.empty() ? "" : "printf '" + input + "' | ";
  return qorv_testing::run_captured("cd " + kBuildDir + " && " + feed + std::string(QORV_BIN_DIR) + "/ui-text " +
                                    arguments);
}

// The key=value fields of one output line.
std::map<std::string, std::string> fields(const std::string& line) {
  std::map<std::string, std::string> out;
  std::istringstream words(line);
  std::string word;
  while (words >> word) {
    const auto equals = word.find('=');
    if (equals != std::string::npos) out[word.substr(0, equals)] = word.substr(equals + 1);
  }
  return out;
}

double number(const std::map<std::string, std::string>& f, const std::string& key) {
  return std::stod(f.at(key));
}

std::map<std::string, std::string> layout(const std::string& arguments, const std::string& input = "") {
  const auto r = tool("layout " + arguments, input);
  EXPECT_EQ(r.status, 0) << arguments << "\n" << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out.rfind("lines=", 0), 0u) << r.out;
  return fields(r.out);
}

TEST(UiTextTool, LayoutCases) {
  struct Row {
    std::string name;
    std::string arguments;
    std::string input;  // printf format fed to --stdin
    std::string lines, glyphs, overflowed, truncated, faces;
  };
  std::string feeds;
  for (int i = 0; i < 513; ++i) feeds += "\\n";
  const Row rows[] = {
      {"empty", "''", "", "1", "0", "0", "0", ""},
      {"a trailing line feed", "--lines 4 --stdin", "abc\\n", "2", "3", "0", "0", "0,0,0"},
      {"carriage return and line feed", "--lines 4 --stdin", "ab\\r\\ncd", "2", "4", "0", "0", "0,0,0,0"},
      {"one line for a wide text", "--width 40 --lines 1 'alpha beta gamma'", "", "1", "", "1", "0", ""},
      {"513 line feeds", "--lines 600 --stdin", feeds, "512", "0", "1", "1", ""},
      {"Arabic on face 1", "'\xD8\xA7\xD8\xA8'", "", "1", "2", "0", "0", "1,1"},
      {"the king on face 2", "'a\xE2\x99\x94z'", "", "1", "3", "0", "0", "0,2,0"},
  };
  for (const Row& row : rows) {
    const auto f = layout(row.arguments, row.input);
    EXPECT_EQ(f.at("lines"), row.lines) << row.name;
    if (!row.glyphs.empty()) {
      EXPECT_EQ(f.at("glyphs"), row.glyphs) << row.name;
    }
    EXPECT_EQ(f.at("overflowed"), row.overflowed) << row.name;
    EXPECT_EQ(f.at("truncated"), row.truncated) << row.name;
    if (!row.faces.empty() || row.glyphs == "0") {
      EXPECT_EQ(f.at("faces"), row.faces) << row.name;
    }
    EXPECT_EQ(number(f, "height"), 20.0 * std::stoi(row.lines)) << row.name;
  }
  const auto empty = tool("layout ''");
  EXPECT_EQ(empty.out, "lines=1 width=0 height=20 glyphs=0 overflowed=0 truncated=0 faces=\n");
}

TEST(UiTextTool, WrappingAndLetterSpacing) {
  const double word = number(layout("aaaa"), "width");
  const double space = number(layout("'aaaa aaaa'"), "width") - 2 * word;
  ASSERT_GT(space, 0.0);

  // The space at the wrap point is dropped: 8 glyphs on 2 lines.
  const int box = static_cast<int>(word + space / 2.0) + 1;
  const auto wrapped = layout("--width " + std::to_string(box) + " --lines 4 'aaaa aaaa'");
  EXPECT_EQ(wrapped.at("lines"), "2");
  EXPECT_EQ(wrapped.at("glyphs"), "8");
  EXPECT_LE(number(wrapped, "width"), box);

  // A word wider than the box breaks between glyphs, keeping every glyph.
  const auto broken = layout("--width " + std::to_string(static_cast<int>(word)) + " --lines 8 aaaaaaaaaaaa");
  EXPECT_EQ(broken.at("glyphs"), "12");
  EXPECT_GE(std::stoi(broken.at("lines")), 3);
  EXPECT_EQ(broken.at("overflowed"), "0");

  // Letter spacing goes between glyphs only: three gaps in four letters.
  EXPECT_NEAR(number(layout("--spacing 2.5 aaaa"), "width"), word + 7.5, 1e-4);
  EXPECT_NEAR(number(layout("--spacing 2.5 a"), "width"), number(layout("a"), "width"), 1e-6);

  // Heavier type is wider; italic keeps the advances.
  EXPECT_GT(number(layout("--weight 800 aaaa"), "width"), word);
  EXPECT_EQ(number(layout("--italic aaaa"), "width"), word);
  EXPECT_EQ(number(layout("--size 32 --line-height 40 aaaa"), "height"), 40.0);
}

TEST(UiTextTool, Measure) {
  const auto r = tool("measure --width 60 --lines 8 'alpha beta gamma delta'");
  ASSERT_EQ(r.status, 0) << r.err;
  const auto m = fields(r.out);
  EXPECT_EQ(r.out.rfind("width=", 0), 0u) << r.out;
  const auto l = layout("--width 60 --lines 8 'alpha beta gamma delta'");
  EXPECT_EQ(m.at("width"), l.at("width"));
  EXPECT_EQ(m.at("lines"), l.at("lines"));
  EXPECT_EQ(m.at("height"), l.at("height"));
  EXPECT_GT(number(m, "baseline"), 0.0);
  EXPECT_LE(number(m, "baseline"), 20.0);

  // A wrapped overflow fills the box; an unwrapped one keeps its widest
  // laid-out line instead of a billion pixels.
  EXPECT_EQ(fields(tool("measure --width 60 --lines 1 'alpha beta gamma delta'").out).at("width"), "60");
  const auto unwrapped = tool("measure --lines 1 --stdin", "abc\\ndefghijk");
  ASSERT_EQ(unwrapped.status, 0) << unwrapped.err;
  EXPECT_EQ(fields(unwrapped.out).at("width"), layout("abc").at("width"));
  EXPECT_EQ(fields(unwrapped.out).at("lines"), "1");

  const char* refused[] = {"--weight 0 text", "--lines 0 text", "--lines 65536 text", "--size 2000 text",
                           "--line-height 0 text", "--width -1 text"};
  for (const char* arguments : refused) {
    const auto no = tool(std::string("measure ") + arguments);
    EXPECT_EQ(no.status, 1) << arguments;
    EXPECT_EQ(no.out, "status=1\n") << arguments;
  }
  const auto tooLong = tool("measure '" + std::string(16385, 'a') + "'");
  EXPECT_EQ(tooLong.out, "status=1\n");
}

TEST(UiTextTool, MissingFontsAndUsage) {
  const auto missing = tool("layout --fonts /nonexistent abc");
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err, "ui-text: /nonexistent/InterVariable.ttf: cannot be loaded as a font\n");

  const char* wrong[] = {"", "draw abc", "layout", "layout --size", "layout --size big abc", "layout a b",
                         "layout --stdin abc", "layout --unknown abc"};
  for (const char* arguments : wrong) {
    const auto r = tool(arguments);
    EXPECT_EQ(r.status, 2) << arguments;
    EXPECT_EQ(r.err.rfind("usage: ui-text", 0), 0u) << arguments << ": " << r.err;
  }
  const auto refused = tool("layout --weight 0 abc");
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "ui-text: the text engine refused the layout\n");
}

}  // namespace

}  // namespace ui_text_tool_test
