// build-cost [--targets N] NINJA_LOG
// Reads a build directory's .ninja_log and prints the CPU seconds its edges
// took, by target kind (tests, -O0 twins, tools, fuzz replays, benchmarks,
// fuzz targets, libraries and rest), with the total and the span from the
// first edge's start to the last edge's end; with --targets, also the N
// targets that took most. An edge's time is its end minus its start; each
// edge is one single-threaded process, so on a build not starved of cores
// that is close to its CPU time. docs/build-cost.md says how to read them.
#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "qorv_tool/tool_io.h"

namespace {

constexpr std::string_view kTool = "build-cost";
constexpr std::string_view kSynopsis = "build-cost [--targets N] NINJA_LOG";

// A log of a whole cold build is a few hundred kilobytes; a log that kept
// years of rebuilds stays far below this.
constexpr std::size_t kLogLimit = 256u * 1024u * 1024u;

enum class Kind : std::uint8_t { Tests, Twins, Tools, FuzzReplays, Benchmarks, FuzzTargets, Libraries };
constexpr std::size_t kKinds = 7;

constexpr std::array<std::string_view, kKinds> kKindNames = {
    "tests", "-O0 twins", "tools", "fuzz replays", "benchmarks", "fuzz targets", "libraries and rest"};

// One line of the log: an output and the edge that made it.
struct Entry {
  std::int64_t start = 0;  // milliseconds since the build started
  std::int64_t end = 0;
  std::string_view output;
  std::string_view hash;  // the hash of the edge's command
};

std::optional<std::int64_t> number(std::string_view text) {
  std::int64_t value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (result.ec != std::errc() || result.ptr != text.data() + text.size() || value < 0) return std::nullopt;
  return value;
}

// The target an output belongs to: the <target> of ".../CMakeFiles/<target>.dir/..."
// for objects and precompiled headers, <target> for a library lib<target>.a
// or lib<target>.so, the file name for a linked executable in tests/, bench/,
// bin/ or fuzz/. Empty for anything else (generated files).
std::string_view target_of(std::string_view output) {
  constexpr std::string_view kFiles = "CMakeFiles/";
  const auto files = output.rfind(kFiles);
  if (files != std::string_view::npos) {
    const auto name = output.substr(files + kFiles.size());
    const auto dir = name.find(".dir/");
    return dir == std::string_view::npos ? std::string_view() : name.substr(0, dir);
  }
  const auto last_slash = output.rfind('/');
  const auto file = last_slash == std::string_view::npos ? output : output.substr(last_slash + 1);
  for (const std::string_view suffix : {".a", ".so"}) {
    if (file.starts_with("lib") && file.ends_with(suffix) && file.size() > 3 + suffix.size()) {
      return file.substr(3, file.size() - 3 - suffix.size());
    }
  }
  const auto slash = output.find('/');
  if (slash == std::string_view::npos || slash != last_slash) return {};
  const auto folder = output.substr(0, slash);
  if (folder == "tests" || folder == "bench" || folder == "bin" || folder == "fuzz") return file;
  return {};
}

// The kind of an executable that the build links into one of the project's
// output folders, or nothing for any other output.
std::optional<Kind> linked_kind(std::string_view output) {
  const auto slash = output.find('/');
  if (slash == std::string_view::npos || output.find('/', slash + 1) != std::string_view::npos) return std::nullopt;
  const auto folder = output.substr(0, slash);
  const auto name = output.substr(slash + 1);
  if (folder == "tests") return name.starts_with("fuzz_replay_") ? Kind::FuzzReplays : Kind::Tests;
  if (folder == "bench") return Kind::Benchmarks;
  if (folder == "fuzz") return Kind::FuzzTargets;
  if (folder == "bin") {
    if (name.ends_with("-O0")) return Kind::Twins;
    // The two products count with the libraries they are made of.
    if (name == "Game" || name == "Skelvarn") return Kind::Libraries;
    return Kind::Tools;
  }
  return std::nullopt;
}

// The kind of a target: that of the executable it links, or for the object
// libraries the -O0 twins share (<library>-O0) a twin's; anything else is
// "libraries and rest".
Kind kind_of(std::string_view target, const std::map<std::string_view, Kind>& linked) {
  if (const auto found = linked.find(target); !target.empty() && found != linked.end()) return found->second;
  if (target.ends_with("-O0")) return Kind::Twins;
  return Kind::Libraries;
}

// "1234.5": milliseconds as seconds with one decimal, rounded.
std::string seconds(std::int64_t ms) {
  const std::int64_t tenths = (ms + 50) / 100;
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
}

std::string padded(std::string text, std::size_t width, bool left) {
  if (text.size() >= width) return text;
  const std::string fill(width - text.size(), ' ');
  return left ? text + fill : fill + text;
}

int run(int argc, char** argv) {
  std::size_t targets = 0;
  int at = 1;
  if (argc == 4 && std::string_view(argv[1]) == "--targets") {
    const auto count = number(argv[2]);
    if (!count || *count == 0) return qorv_tool::usage(kSynopsis);
    targets = static_cast<std::size_t>(std::min<std::int64_t>(*count, 1'000'000));
    at = 3;
  } else if (argc != 2 || std::string_view(argv[1]).starts_with("--")) {
    return qorv_tool::usage(kSynopsis);
  }
  const std::string path = argv[at];
  const auto text = qorv_tool::read_bounded_text(path, kLogLimit);
  if (!text) return qorv_tool::report(kTool, text.error());

  // The newest entry of each output: a rebuild appends a line for what it
  // made again, and the earlier one no longer describes the build.
  std::string_view rest = *text;
  std::map<std::string_view, Entry> newest;
  std::size_t line_number = 0;
  while (!rest.empty()) {
    const auto newline = rest.find('\n');
    const auto line = rest.substr(0, newline);
    rest = newline == std::string_view::npos ? std::string_view() : rest.substr(newline + 1);
    ++line_number;
    if (line_number == 1) {
      if (line != "# ninja log v5" && line != "# ninja log v6") {
        return qorv_tool::fail(kTool, path + ": not a ninja log of version 5 or 6", qorv_tool::kExitRefused);
      }
      continue;
    }
    if (line.empty()) continue;
    // start, end, mtime, output, command hash: five fields, no more.
    std::array<std::string_view, 6> fields;
    std::size_t count = 0;
    std::string_view remaining = line;
    while (count < fields.size()) {
      const auto tab = remaining.find('\t');
      fields[count++] = remaining.substr(0, tab);
      if (tab == std::string_view::npos) break;
      remaining = remaining.substr(tab + 1);
    }
    const auto start = number(fields[0]);
    const auto end = number(fields[1]);
    if (count != 5 || !start || !end || *end < *start || fields[3].empty()) {
      return qorv_tool::fail(kTool, path + ": line " + std::to_string(line_number) + " is not an edge entry",
                             qorv_tool::kExitRefused);
    }
    newest[fields[3]] = Entry{*start, *end, fields[3], fields[4]};
  }
  if (line_number == 0) return qorv_tool::fail(kTool, path + ": empty", qorv_tool::kExitRefused);

  // An edge with several outputs has one line per output, all with its
  // times and command hash: it is counted once.
  struct Edge {
    std::int64_t ms = 0;
    std::string_view output;  // its first output in path order
  };
  std::map<std::tuple<std::int64_t, std::int64_t, std::string_view>, Edge> edges;
  std::map<std::string_view, Kind> target_kinds;
  std::optional<std::int64_t> first;
  std::int64_t last = 0;
  for (const auto& [output, entry] : newest) {
    edges.try_emplace({entry.start, entry.end, entry.hash}, Edge{entry.end - entry.start, output});
    if (const auto kind = linked_kind(output)) target_kinds[target_of(output)] = *kind;
    first = std::min(first.value_or(entry.start), entry.start);
    last = std::max(last, entry.end);
  }

  std::array<std::int64_t, kKinds> kind_ms{};
  std::array<std::size_t, kKinds> kind_edges{};
  std::map<std::string_view, std::int64_t> target_ms;
  std::int64_t total = 0;
  for (const auto& [key, edge] : edges) {
    const auto target = target_of(edge.output);
    const auto kind = static_cast<std::size_t>(kind_of(target, target_kinds));
    kind_ms[kind] += edge.ms;
    ++kind_edges[kind];
    total += edge.ms;
    if (!target.empty()) target_ms[target] += edge.ms;
  }

  std::string out = padded("kind", 20, true) + padded("cpu_s", 10, false) + padded("share", 8, false) +
                    padded("edges", 7, false) + "\n";
  const auto share = [&](std::int64_t ms) {
    // Tenths of a percent, rounded.
    const std::int64_t permille = total == 0 ? 0 : (ms * 1000 + total / 2) / total;
    return std::to_string(permille / 10) + "." + std::to_string(permille % 10) + "%";
  };
  for (std::size_t k = 0; k < kKinds; ++k) {
    out += padded(std::string(kKindNames[k]), 20, true) + padded(seconds(kind_ms[k]), 10, false) +
           padded(share(kind_ms[k]), 8, false) + padded(std::to_string(kind_edges[k]), 7, false) + "\n";
  }
  out += padded("total", 20, true) + padded(seconds(total), 10, false) + padded(share(total), 8, false) +
         padded(std::to_string(edges.size()), 7, false) + "\n";
  out += padded("span", 20, true) + padded(seconds(last - first.value_or(0)), 10, false) + "\n";

  if (targets > 0) {
    std::vector<std::pair<std::string_view, std::int64_t>> ranked(target_ms.begin(), target_ms.end());
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    ranked.resize(std::min(ranked.size(), targets));
    out += "\n" + padded("target", 48, true) + padded("cpu_s", 10, false) + "  kind\n";
    for (const auto& [target, ms] : ranked) {
      const auto kind = kind_of(target, target_kinds);
      out += padded(std::string(target), 48, true) + padded(seconds(ms), 10, false) + "  " +
             std::string(kKindNames[static_cast<std::size_t>(kind)]) + "\n";
    }
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return qorv_tool::kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  return qorv_tool::run_guarded(kTool, [&] { return run(argc, argv); });
}
