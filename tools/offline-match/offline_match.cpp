/*
 * Turns the command line into options, draws pseudo-random update widths, and reduces tick
 * durations to percentiles and one summary line. Parsing stops at the first problem and returns
 * its text without options, so a caller gets either a full set or a message. The functions share
 * no state: a draw sequence lives in its own object, and the percentile step reorders the caller's
 * vector in place.
 */
#include "offline_match.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

namespace offline_match {
namespace {

// The whole text must be digits: "12x" stops early, a sign is not accepted for an unsigned type,
// and a value beyond 64 bits reports an error.
std::optional<std::uint64_t> decimal(std::string_view text) {
  std::uint64_t value = 0;
  const char* end = text.data() + text.size();
  if (text.empty()) return std::nullopt;
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc() || stop != end) return std::nullopt;
  return value;
}

}  // namespace

ParsedOptions parse_options(std::span<const std::string_view> arguments) {
  Options options;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string_view option = arguments[i];
    const bool has_value = i + 1 < arguments.size();
    if (option == "--until-end") {
      options.until_end = true;
    } else if (option == "--map" || option == "--ticks" || option == "--grouping") {
      if (!has_value) return {std::nullopt, std::string(option) + " needs a value"};
      // Advancing the index here keeps the loop from reading the value as an option. A repeated
      // option replaces the earlier value.
      const std::string_view value = arguments[++i];
      if (option == "--map") {
        if (value.empty()) return {std::nullopt, "--map needs a file"};
        options.map = std::string(value);
      } else if (option == "--ticks") {
        const auto ticks = decimal(value);
        if (!ticks || *ticks == 0) return {std::nullopt, "--ticks must be a whole number of at least 1"};
        options.ticks = *ticks;
      } else {
        if (value == "fixed") {
          options.grouping = Grouping{};
        } else if (value.starts_with("random:")) {
          const auto seed = decimal(value.substr(7));
          if (!seed) return {std::nullopt, "--grouping random:SEED needs a whole number seed"};
          options.grouping = Grouping{true, *seed};
        } else {
          return {std::nullopt, "--grouping must be fixed or random:SEED"};
        }
      }
    } else {
      return {std::nullopt, "unknown option " + std::string(option)};
    }
  }
  // Checked after the loop so that the order of the two options does not matter.
  if (options.ticks && options.until_end) return {std::nullopt, "--ticks and --until-end exclude each other"};
  return {options, {}};
}

// splitmix64: a fixed, portable sequence for every seed.
std::uint32_t TickDraws::next() {
  // Only this sum carries over between calls; the mixing below works on a copy. Unsigned overflow
  // wraps, as the sequence requires.
  state_ += 0x9E3779B97F4A7C15ull;
  std::uint64_t z = state_;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  z ^= z >> 31;
  return static_cast<std::uint32_t>(z % 3);
}

TickPercentiles percentiles(std::vector<std::uint64_t>& samples) {
  if (samples.empty()) return {};
  const auto rank = [&](std::uint64_t percent) {
    // Nearest rank: the smallest value with at least percent% of the samples
    // at or below it.
    const std::uint64_t n = samples.size();
    // Adding 99 rounds the division up: 4 samples at 50 percent give 299 / 100 = 2, the second
    // smallest.
    const std::uint64_t position = (percent * n + 99) / 100;
    const auto at = samples.begin() + static_cast<std::ptrdiff_t>(position == 0 ? 0 : position - 1);
    // This only permutes the samples, so the next rank may start from the order left here.
    std::nth_element(samples.begin(), at, samples.end());
    return *at;
  };
  TickPercentiles p;
  p.p50 = rank(50);
  p.p99 = rank(99);
  p.max = *std::max_element(samples.begin(), samples.end());
  return p;
}

std::string summary_line(std::uint64_t ticks, bool match_complete, double cpu_seconds, const TickPercentiles& p) {
  char line[256];
  // The casts match %llu on platforms where the 64-bit type is unsigned long.
  std::snprintf(line, sizeof line,
                "offline-match ticks=%llu matchComplete=%d cpuSeconds=%.3f p50TickNs=%llu p99TickNs=%llu "
                "maxTickNs=%llu",
                static_cast<unsigned long long>(ticks), match_complete ? 1 : 0, cpu_seconds,
                static_cast<unsigned long long>(p.p50), static_cast<unsigned long long>(p.p99),
                static_cast<unsigned long long>(p.max));
  return line;
}

}  // namespace offline_match
