/*
 * Turns the text of a control script into ticks and stops at the first malformed line, returning a
 * message instead of the ticks read so far. read_control_script cuts the text into lines and
 * fields, and read_tick converts the fields by position. The token parsers return nullopt for a
 * token they cannot use up entirely, which read_tick turns into a message naming the line and the
 * field.
 */
#include "control_script.h"

#include <charconv>
#include <limits>
#include <system_error>

namespace flight_replay {
namespace {

constexpr std::size_t kFields = 12;

// The carriage return counts as a separator, so lines ending in CRLF read the same as others.
bool whitespace(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// The whole token must be used, so "12x" fails. Values outside the type fail too, such as 300 for
// an int8_t, and so does a leading plus sign.
template <typename Integer>
std::optional<Integer> integer(std::string_view token) {
  Integer value{};
  const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), value);
  if (error != std::errc() || end != token.data() + token.size()) return std::nullopt;
  return value;
}

// Takes plain and exponent forms such as 1e-3. A value too large for a float, such as 1e40, is an
// error and does not become infinity.
std::optional<float> number(std::string_view token) {
  float value = 0.0f;
  const auto [end, error] =
      std::from_chars(token.data(), token.data() + token.size(), value, std::chars_format::general);
  if (error != std::errc() || end != token.data() + token.size()) return std::nullopt;
  return value;
}

std::optional<bool> flag(std::string_view token) {
  if (token == "0") return false;
  if (token == "1") return true;
  return std::nullopt;
}

std::string problem(std::size_t line, std::string_view text) {
  return "line " + std::to_string(line) + ": " + std::string(text);
}

// Expects all twelve fields to be filled. Checks run mostly from left to right, and the first bad
// field is the one reported.
std::expected<ControlTick, std::string> read_tick(const std::array<std::string_view, kFields>& f, std::size_t line) {
  ControlTick tick;
  tick.line = line;
  const auto boost = flag(f[0]);
  if (!boost) return std::unexpected(problem(line, "boost must be 0 or 1"));
  tick.axes.boost = *boost;
  const char* const axis_names[] = {"forward", "strafe", "yaw"};
  std::int8_t* const axes[] = {&tick.axes.forward, &tick.axes.strafe, &tick.axes.yaw};
  for (int i = 0; i < 3; ++i) {
    const auto value = integer<std::int8_t>(f[1 + i]);
    if (!value)
      return std::unexpected(problem(line, std::string(axis_names[i]) + " must be an integer from -128 to 127"));
    *axes[i] = *value;
  }
  const auto lift = flag(f[4]);
  if (!lift) return std::unexpected(problem(line, "lift must be 0 or 1"));
  tick.lift = *lift;
  const auto energy = integer<std::uint32_t>(f[5]);
  if (!energy) return std::unexpected(problem(line, "energy must be an integer from 0 to 4294967295"));
  tick.energy_milli = *energy;
  // "none" leaves the optional empty; any other token must be a number, so a misspelt one cannot
  // pass for no support.
  if (f[6] != "none") {
    tick.support_top = number(f[6]);
    if (!tick.support_top) return std::unexpected(problem(line, "support must be a float or none"));
  }
  const char* const normal_names[] = {"nx", "ny", "nz"};
  for (int i = 0; i < 3; ++i) {
    const auto value = number(f[7 + i]);
    if (!value) return std::unexpected(problem(line, std::string(normal_names[i]) + " must be a float"));
    tick.support_normal[i] = *value;
  }
  const auto weight = number(f[10]);
  if (!weight) return std::unexpected(problem(line, "weight must be a float"));
  tick.region_weight = *weight;
  if (f[11] != "none") {
    tick.clearance = number(f[11]);
    if (!tick.clearance) return std::unexpected(problem(line, "clearance must be a float or none"));
  }
  return tick;
}

}  // namespace

std::expected<std::vector<ControlTick>, std::string> read_control_script(std::string_view text) {
  std::vector<ControlTick> ticks;
  std::size_t line = 0;
  while (!text.empty()) {
    ++line;
    const std::size_t end = text.find('\n');
    std::string_view rest = text.substr(0, end);
    // A final newline leaves the text empty and ends the loop, so it adds no extra line.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);

    std::array<std::string_view, kFields> fields{};
    std::size_t count = 0;
    while (true) {
      while (!rest.empty() && whitespace(rest.front())) rest.remove_prefix(1);
      if (rest.empty()) break;
      std::size_t length = 0;
      while (length < rest.size() && !whitespace(rest[length])) ++length;
      // Counting goes on past the array without storing, so the message can give the true number,
      // such as 14.
      if (count < kFields) fields[count] = rest.substr(0, length);
      ++count;
      rest.remove_prefix(length);
    }
    // Only a first field starting with '#' makes a comment; after twelve values it counts as a
    // further field and the line is refused.
    if (count == 0 || fields[0].starts_with('#')) continue;
    if (count != kFields) {
      return std::unexpected(problem(line, "expected 12 fields, found " + std::to_string(count)));
    }
    auto tick = read_tick(fields, line);
    if (!tick) return std::unexpected(std::move(tick.error()));
    ticks.push_back(*tick);
  }
  return ticks;
}

}  // namespace flight_replay
