#pragma once
// offline-match's command line and its tick statistics: what a run is asked
// to do, and the percentiles of the measured tick durations.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace offline_match {

// How the synthetic clock groups fixed ticks into application updates.
struct Grouping {
  bool random = false;     // false: one tick per update
  std::uint64_t seed = 0;  // random: the seed of the 0/1/2-tick draws
};

struct Options {
  std::optional<std::string> map;       // --map FILE; the built-in arena otherwise
  std::optional<std::uint64_t> ticks;   // --ticks N
  bool until_end = false;               // --until-end
  Grouping grouping;                    // --grouping fixed | random:SEED
};

// The options, or the text of the first problem.
struct ParsedOptions {
  std::optional<Options> options;
  std::string problem;
};
ParsedOptions parse_options(std::span<const std::string_view> arguments);

// A seeded source of update widths: 0, 1 or 2 fixed ticks each.
class TickDraws {
 public:
  explicit TickDraws(std::uint64_t seed) : state_(seed) {}
  std::uint32_t next();

 private:
  std::uint64_t state_;
};

struct TickPercentiles {
  std::uint64_t p50 = 0;
  std::uint64_t p99 = 0;
  std::uint64_t max = 0;
};
// Nearest-rank percentiles of `samples` (reordered); zeros when empty.
TickPercentiles percentiles(std::vector<std::uint64_t>& samples);

// "offline-match ticks=<n> matchComplete=<0|1> cpuSeconds=<s> p50TickNs=<n>
// p99TickNs=<n> maxTickNs=<n>".
std::string summary_line(std::uint64_t ticks, bool match_complete, double cpu_seconds, const TickPercentiles& p);

}  // namespace offline_match
