#include "script.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace world_probe {
namespace {

using Fields = std::vector<std::string_view>;
using Parsed = std::expected<Command, std::string>;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r'; }

Fields split(std::string_view text, char separator) {
  Fields out;
  std::size_t at = 0;
  while (true) {
    const std::size_t end = text.find(separator, at);
    out.push_back(text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
    if (end == std::string_view::npos) return out;
    at = end + 1;
  }
}

Fields words(std::string_view line) {
  Fields out;
  std::size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && is_space(line[at])) ++at;
    const std::size_t start = at;
    while (at < line.size() && !is_space(line[at])) ++at;
    if (at > start) out.push_back(line.substr(start, at - start));
  }
  return out;
}

std::string quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

template <typename T>
std::expected<T, std::string> integer(std::string_view text) {
  T value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) {
    return std::unexpected("bad integer " + quoted(text));
  }
  return value;
}

// Any float std::from_chars reads, "nan" and "inf" included.
std::expected<float, std::string> any_float(std::string_view text) {
  float value = 0.0f;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) {
    return std::unexpected("bad number " + quoted(text));
  }
  return value;
}

std::expected<float, std::string> finite(std::string_view text) {
  const auto value = any_float(text);
  if (value && !std::isfinite(*value)) return std::unexpected("number " + quoted(text) + " is not finite");
  return value;
}

std::expected<std::uint8_t, std::string> slot(std::string_view text) {
  const auto value = integer<std::uint32_t>(text);
  if (!value) return std::unexpected(value.error());
  if (*value > kMaxSlot) return std::unexpected("slot " + std::string(text) + " is outside 0..23");
  return static_cast<std::uint8_t>(*value);
}

std::expected<bool, std::string> bit(std::string_view text) {
  if (text == "0") return false;
  if (text == "1") return true;
  return std::unexpected("expected 0 or 1, not " + quoted(text));
}

std::expected<std::array<float, 3>, std::string> vector3(std::string_view text) {
  const Fields parts = split(text, ',');
  if (parts.size() != 3) return std::unexpected("expected X,Y,Z, not " + quoted(text));
  std::array<float, 3> out{};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto value = finite(parts[i]);
    if (!value) return std::unexpected(value.error());
    out[i] = *value;
  }
  return out;
}

std::expected<AuthoritySample, std::string> sample(std::string_view text) {
  const Fields parts = split(text, ',');
  if (parts.size() != 6) return std::unexpected("sample needs TICK,SHIELD10,ARMOUR10,FLAG,IVX10,IVZ10");
  const auto tick = integer<std::uint64_t>(parts[0]);
  const auto shield = integer<std::uint16_t>(parts[1]);
  const auto armour = integer<std::uint16_t>(parts[2]);
  const auto flag = integer<std::uint8_t>(parts[3]);
  const auto x = integer<std::int16_t>(parts[4]);
  const auto z = integer<std::int16_t>(parts[5]);
  for (const std::string* error : {tick ? nullptr : &tick.error(), shield ? nullptr : &shield.error(),
                                   armour ? nullptr : &armour.error(), flag ? nullptr : &flag.error(),
                                   x ? nullptr : &x.error(), z ? nullptr : &z.error()}) {
    if (error) return std::unexpected(*error);
  }
  return AuthoritySample{*tick, *shield, *armour, *flag, *x, *z};
}

// Splits "key=value"; a bare word has no value.
std::pair<std::string_view, std::optional<std::string_view>> option(std::string_view word) {
  const std::size_t eq = word.find('=');
  if (eq == std::string_view::npos) return {word, std::nullopt};
  return {word.substr(0, eq), word.substr(eq + 1)};
}

std::string arguments(std::string_view command, std::string_view shape) {
  return quoted(command) + " takes " + std::string(shape);
}

// Assigns the parsed value of `text` to `out`, or answers the error.
template <typename T, typename Parse>
std::optional<std::string> assign(T& out, std::string_view text, Parse parse) {
  auto value = parse(text);
  if (!value) return value.error();
  out = *value;
  return std::nullopt;
}

Parsed ship(const Fields& f) {
  if (f.size() < 9) return std::unexpected(arguments("ship", "S X Y Z QW QX QY QZ [options]"));
  ShipCommand ship;
  if (auto e = assign(ship.slot, f[1], slot)) return std::unexpected(*e);
  for (std::size_t i = 0; i < 3; ++i) {
    if (auto e = assign(ship.position[i], f[2 + i], finite)) return std::unexpected(*e);
  }
  std::array<float, 4> wxyz{};
  for (std::size_t i = 0; i < 4; ++i) {
    if (auto e = assign(wxyz[i], f[5 + i], finite)) return std::unexpected(*e);
  }
  const double length = std::sqrt(double{wxyz[0]} * wxyz[0] + double{wxyz[1]} * wxyz[1] +
                                   double{wxyz[2]} * wxyz[2] + double{wxyz[3]} * wxyz[3]);
  if (!(length > 1e-6)) return std::unexpected("the orientation has no length");
  ship.rotation = {static_cast<float>(wxyz[1] / length), static_cast<float>(wxyz[2] / length),
                   static_cast<float>(wxyz[3] / length), static_cast<float>(wxyz[0] / length)};
  for (std::size_t i = 9; i < f.size(); ++i) {
    const auto [key, value] = option(f[i]);
    std::optional<std::string> e;
    if (!value) {
      e = "unknown ship option " + quoted(f[i]);
    } else if (key == "vel") {
      e = assign(ship.velocity, *value, vector3);
    } else if (key == "team") {
      e = assign(ship.team, *value, integer<std::uint8_t>);
    } else if (key == "hull") {
      e = assign(ship.hull, *value, finite);
    } else if (key == "present") {
      e = assign(ship.present, *value, bit);
    } else if (key == "queued") {
      e = assign(ship.queued, *value, bit);
    } else if (key == "pitch") {
      e = assign(ship.pitch, *value, finite);
    } else if (key == "mat") {
      e = assign(ship.materialization, *value, integer<std::uint16_t>);
    } else {
      e = "unknown ship option " + quoted(f[i]);
    }
    if (e) return std::unexpected(*e);
  }
  return ship;
}

Parsed frame(const Fields& f) {
  if (f.size() < 2) return std::unexpected(arguments("frame", "DT [options]"));
  FrameCommand frame;
  if (auto e = assign(frame.delta, f[1], any_float)) return std::unexpected(*e);
  for (std::size_t i = 2; i < f.size(); ++i) {
    const auto [key, value] = option(f[i]);
    std::optional<std::string> e;
    if (!value) {
      if (key == "cycle") {
        frame.cycle = true;
      } else if (key == "focus") {
        frame.focus = true;
      } else if (key == "force") {
        frame.force = true;
      } else {
        e = "unknown frame option " + quoted(f[i]);
      }
    } else if (key == "view") {
      e = assign(frame.view, *value, [](std::string_view t) -> std::expected<std::uint8_t, std::string> {
        const auto v = integer<std::uint8_t>(t);
        if (v && *v > 6) return std::unexpected("view " + std::string(t) + " is outside 0..6");
        return v;
      });
    } else if (key == "target") {
      e = assign(frame.target, *value, slot);
    } else if (key == "ticks") {
      e = assign(frame.ticks, *value, integer<std::uint32_t>);
    } else if (key == "sample") {
      e = assign(frame.sample, *value, sample);
    } else {
      e = "unknown frame option " + quoted(f[i]);
    }
    if (e) return std::unexpected(*e);
  }
  return frame;
}

Parsed one_slot(const Fields& f, auto make) {
  if (f.size() != 2) return std::unexpected(arguments(f[0], "S"));
  const auto s = slot(f[1]);
  if (!s) return std::unexpected(s.error());
  return make(*s);
}

Parsed bare(const Fields& f, Command command) {
  if (f.size() != 1) return std::unexpected(quoted(f[0]) + " takes no arguments");
  return command;
}

Parsed line_command(std::string_view line) {
  const Fields f = words(line);
  const std::string_view name = f[0];
  if (name == "owner") return one_slot(f, [](std::uint8_t s) { return Command(OwnerCommand{s}); });
  if (name == "drop") return one_slot(f, [](std::uint8_t s) { return Command(DropCommand{s}); });
  if (name == "ship") return ship(f);
  if (name == "frame") return frame(f);
  if (name == "replay") return bare(f, ReplayCommand{});
  if (name == "reset") return bare(f, ResetCommand{});
  if (name == "retire") return bare(f, RetireCommand{});
  if (name == "facts") {
    if (f.size() == 2 && (f[1] == "on" || f[1] == "off")) return FactsCommand{f[1] == "on"};
    return std::unexpected(arguments("facts", "on or off"));
  }
  if (name == "display") {
    if (f.size() != 3) return std::unexpected(arguments("display", "W H"));
    DisplayCommand display;
    if (auto e = assign(display.width, f[1], integer<std::uint32_t>)) return std::unexpected(*e);
    if (auto e = assign(display.height, f[2], integer<std::uint32_t>)) return std::unexpected(*e);
    return display;
  }
  return std::unexpected("unknown command " + quoted(name));
}

}  // namespace

std::string message(const ScriptError& error) { return "line " + std::to_string(error.line) + ": " + error.reason; }

std::expected<std::vector<Command>, ScriptError> parse_script(std::string_view text) {
  std::vector<Command> commands;
  std::size_t number = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    ++number;
    if (const std::size_t hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::size_t start = 0;
    while (start < line.size() && is_space(line[start])) ++start;
    line = line.substr(start);
    if (words(line).empty()) continue;

    // The preference text is the rest of the line exactly as written, so a
    // script can store a value with surrounding spaces.
    constexpr std::string_view kPreference = "preference";
    if (line.starts_with(kPreference) && (line.size() == kPreference.size() || line[kPreference.size()] == ' ')) {
      const std::string_view rest = line.substr(std::min(line.size(), kPreference.size() + 1));
      commands.emplace_back(PreferenceCommand{std::string(rest)});
      continue;
    }
    auto command = line_command(line);
    if (!command) return std::unexpected(ScriptError{number, command.error()});
    commands.push_back(std::move(*command));
  }
  return commands;
}

}  // namespace world_probe
