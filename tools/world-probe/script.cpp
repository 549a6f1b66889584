/*
 * Turns the text of a probe script into a list of typed commands, or into one error that carries
 * the number of the first bad line. parse_script cuts the text into lines and handles `preference`
 * itself, because that needs the unsplit text; line_command splits the other lines into words and
 * picks a parser by the first word. The parsers check the word count before they index, then read
 * positional words through assign and point, and options mostly through key_values. Launches and
 * detonations share one sequence counter, the only state carried from line to line.
 */
#include "script.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace world_probe {
namespace {

namespace gw = qorv_game_product::world;

using Fields = std::vector<std::string_view>;
using Parsed = std::expected<Command, std::string>;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// Keeps empty fields, unlike words: "1,2," gives three fields with the last one empty, and an
// empty text gives one. vector3 and sample rely on that count and leave an empty field to the
// number parser, which refuses it.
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

// Runs of spaces, tabs and carriage returns separate words, so no word is empty and a blank line
// gives none. The views point into the text of `line`, which must outlive them.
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

// The whole text must be one decimal integer that fits T. from_chars stops at the first character
// it cannot use, so "12x" leaves `end` short, and "256" for std::uint8_t sets ec; both are
// refused. An eight-bit T is read as a number, not as a character.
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
  // A literal too large for float, such as "1e99", sets ec and is refused, although "inf" passes.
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
  // Read wider than the result, so that "300" gets the range message and the cast below narrows
  // only a value of at most 23.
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

// Nothing is scaled here: "120,1000,505,1,-35,20" gives shield 1000, armour 505 and impact -35 and
// 20, still in record units. Each field is limited only by the range of its type.
std::expected<AuthoritySample, std::string> sample(std::string_view text) {
  const Fields parts = split(text, ',');
  if (parts.size() != 6) return std::unexpected("sample needs TICK,SHIELD10,ARMOUR10,FLAG,IVX10,IVZ10");
  const auto tick = integer<std::uint64_t>(parts[0]);
  const auto shield = integer<std::uint16_t>(parts[1]);
  const auto armour = integer<std::uint16_t>(parts[2]);
  const auto flag = integer<std::uint8_t>(parts[3]);
  const auto x = integer<std::int16_t>(parts[4]);
  const auto z = integer<std::int16_t>(parts[5]);
  // All six fields are parsed before this loop, which reports the leftmost failure. The pointers
  // refer to errors held in the locals above; a field that parsed gives null and is passed over.
  for (const std::string* error : {tick ? nullptr : &tick.error(), shield ? nullptr : &shield.error(),
                                   armour ? nullptr : &armour.error(), flag ? nullptr : &flag.error(),
                                   x ? nullptr : &x.error(), z ? nullptr : &z.error()}) {
    if (error) return std::unexpected(*error);
  }
  return AuthoritySample{*tick, *shield, *armour, *flag, *x, *z};
}

// Splits "key=value"; a bare word has no value.
std::pair<std::string_view, std::optional<std::string_view>> option(std::string_view word) {
  // Only the first '=' splits, so "a=b=c" has the value "b=c". "key=" has an empty value, which is
  // not the same as having none.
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
  // Reached only on success, so after an error `out` still has its former value. T may be an
  // optional, as for ShipCommand::materialization, and this assignment then engages it.
  out = *value;
  return std::nullopt;
}

// What an option handler answers: none for a key it does not know, else
// the parse error or none.
using Applied = std::optional<std::optional<std::string>>;

// Applies the `key=value` words of `f` from `from` on; a bare word or a key
// `apply` does not know is refused as an unknown `what` option.
template <typename Apply>
std::optional<std::string> key_values(const Fields& f, std::size_t from, std::string_view what, Apply apply) {
  // Words apply from left to right, so a repeated key keeps its last value, and the first failure
  // ends the loop.
  for (std::size_t i = from; i < f.size(); ++i) {
    const auto [key, value] = option(f[i]);
    // The two optionals tell three cases apart: an empty outer one is an unknown key, an engaged
    // outer one with an empty inner one is a stored option, and a string inside is a parse error.
    // Handlers get the last two by returning the result of assign.
    const Applied applied = value ? apply(key, *value) : Applied{};
    if (!applied) return "unknown " + std::string(what) + " option " + quoted(f[i]);
    if (*applied) return **applied;
  }
  return std::nullopt;
}

// An integer within [low, high].
template <typename T>
auto within(std::int64_t low, std::int64_t high) {
  // Compares in 64 bits before narrowing, so within<std::uint8_t>(0, 3) refuses "259" instead of
  // wrapping it to 3. Both bounds have to fit T for the cast to keep the value.
  return [=](std::string_view text) -> std::expected<T, std::string> {
    const auto value = integer<std::int64_t>(text);
    if (!value) return std::unexpected(value.error());
    if (*value < low || *value > high) {
      return std::unexpected(std::string(text) + " is outside " + std::to_string(low) + ".." + std::to_string(high));
    }
    return static_cast<T>(*value);
  };
}

// A decimal or 0x-prefixed hexadecimal 32-bit word.
std::expected<std::uint32_t, std::string> word(std::string_view text) {
  // The lower-case prefix selects hexadecimal: "0x1f" gives 31, while "1f" is refused. It is cut
  // off below because from_chars does not accept it in base 16; "0x" alone leaves no digits and is
  // refused.
  if (!text.starts_with("0x")) return integer<std::uint32_t>(text);
  std::uint32_t value = 0;
  const std::string_view digits = text.substr(2);
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
  if (digits.empty() || ec != std::errc{} || end != digits.data() + digits.size()) {
    return std::unexpected("bad integer " + quoted(text));
  }
  return value;
}

// Reads the three words from `at` into `out`.
std::optional<std::string> point(const Fields& f, std::size_t at, std::array<float, 3>& out) {
  // The caller must have checked that `f` holds at least at + 3 words. Components before a bad one
  // are already stored, so callers drop the whole record on an error.
  for (std::size_t i = 0; i < 3; ++i) {
    if (auto e = assign(out[i], f[at + i], finite)) return e;
  }
  return std::nullopt;
}

// Words 1 to 8 are positional and options start at word 9. An option left out takes the
// ShipCommand default, not the value from an earlier `ship` line for the same slot.
Parsed ship(const Fields& f) {
  if (f.size() < 9) return std::unexpected(arguments("ship", "S X Y Z QW QX QY QZ [options]"));
  ShipCommand ship;
  if (auto e = assign(ship.slot, f[1], slot)) return std::unexpected(*e);
  for (std::size_t i = 0; i < 3; ++i) {
    if (auto e = assign(ship.position[i], f[2 + i], finite)) return std::unexpected(*e);
  }
  // The script writes w first but the command stores it last, hence this array and the reordering
  // below. "0 3 0 4" has length 5 and becomes x 0.6, y 0, z 0.8, w 0.
  std::array<float, 4> wxyz{};
  for (std::size_t i = 0; i < 4; ++i) {
    if (auto e = assign(wxyz[i], f[5 + i], finite)) return std::unexpected(*e);
  }
  // Double keeps the squares of large floats from overflowing to infinity.
  const double length = std::sqrt(double{wxyz[0]} * wxyz[0] + double{wxyz[1]} * wxyz[1] +
                                   double{wxyz[2]} * wxyz[2] + double{wxyz[3]} * wxyz[3]);
  // Dividing by a zero or tiny length would give a meaningless rotation; the negated comparison
  // would catch a NaN as well.
  if (!(length > 1e-6)) return std::unexpected("the orientation has no length");
  ship.rotation = {static_cast<float>(wxyz[1] / length), static_cast<float>(wxyz[2] / length),
                   static_cast<float>(wxyz[3] / length), static_cast<float>(wxyz[0] / length)};
  const auto e = key_values(f, 9, "ship", [&](std::string_view key, std::string_view value) -> Applied {
    if (key == "vel") return assign(ship.velocity, value, vector3);
    if (key == "team") return assign(ship.team, value, integer<std::uint8_t>);
    if (key == "hull") return assign(ship.hull, value, finite);
    if (key == "present") return assign(ship.present, value, bit);
    if (key == "queued") return assign(ship.queued, value, bit);
    if (key == "pitch") return assign(ship.pitch, value, finite);
    if (key == "mat") return assign(ship.materialization, value, integer<std::uint16_t>);
    if (key == "beam") return assign(ship.beam, value, integer<std::uint8_t>);
    if (key == "beamtarget") return assign(ship.beam_target, value, slot);
    if (key == "range") return assign(ship.beam_range, value, any_float);
    if (key == "dim") return assign(ship.beam_dimmed, value, bit);
    if (key == "charge") return assign(ship.charge, value, integer<std::uint16_t>);
    return std::nullopt;
  });
  if (e) return std::unexpected(*e);
  return ship;
}

// Has its own option loop because key_values refuses bare words, and a frame accepts five of them.
// The delta goes through any_float, so a negative value, "nan" or "inf" reaches the command.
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
      } else if (key == "next") {
        frame.next_subject = true;
      } else if (key == "prev") {
        frame.previous_subject = true;
      } else {
        e = "unknown frame option " + quoted(f[i]);
      }
    } else if (key == "view") {
      e = assign(frame.view, *value, [](std::string_view t) -> std::expected<std::uint8_t, std::string> {
        // "view=7" gets the range message, while "view=300" does not fit the byte and is reported
        // as a bad integer.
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
    } else if (key == "fov") {
      e = assign(frame.fov, *value, integer<std::uint8_t>);
    } else if (key == "kick") {
      e = assign(frame.kick, *value, integer<std::uint8_t>);
    } else {
      e = "unknown frame option " + quoted(f[i]);
    }
    if (e) return std::unexpected(*e);
  }
  return frame;
}

Parsed projectile(const Fields& f) {
  if (f.size() < 9) return std::unexpected(arguments("projectile", "SLOT KIND X Y Z VX VY VZ [options]"));
  ProjectileCommand c;
  auto& p = c.projectile;
  if (auto e = assign(c.slot, f[1], within<std::uint8_t>(0, kMaxProjectileSlot))) return std::unexpected(*e);
  if (auto e = assign(p.kind, f[2], within<std::uint8_t>(0, 3))) return std::unexpected(*e);
  if (auto e = point(f, 3, p.position)) return std::unexpected(*e);
  if (auto e = point(f, 6, p.velocity)) return std::unexpected(*e);
  p.id = c.slot;
  const auto e = key_values(f, 9, "projectile", [&](std::string_view key, std::string_view value) -> Applied {
    if (key == "size") return assign(p.size, value, finite);
    if (key == "opacity") return assign(p.opacity, value, finite);
    if (key == "owner") {
      // Set before the slot is parsed. A bad slot refuses the whole command, so the flag does not
      // leave here without a valid owner_slot.
      p.owned = true;
      return assign(p.owner_slot, value, slot);
    }
    return std::nullopt;
  });
  if (e) return std::unexpected(*e);
  return c;
}

// A launch's record type by projectile kind: plasma, rockets, flare.
std::uint8_t launch_type(std::uint8_t kind) { return kind == 0 ? 0 : kind == 3 ? 2 : 1; }

Parsed launch(const Fields& f, std::uint64_t sequence) {
  if (f.size() < 9) return std::unexpected(arguments("launch", "OWNER KIND X Y Z DX DY DZ [options]"));
  gw::LaunchRecord r;
  r.event_sequence = sequence;
  r.projectile = static_cast<std::uint32_t>(sequence);
  r.attached = true;
  if (auto e = assign(r.owner_slot, f[1], slot)) return std::unexpected(*e);
  if (auto e = assign(r.projectile_kind, f[2], within<std::uint8_t>(0, 3))) return std::unexpected(*e);
  if (auto e = point(f, 3, r.position)) return std::unexpected(*e);
  if (auto e = point(f, 6, r.direction)) return std::unexpected(*e);
  // Needs the range-checked kind: 0 gives type 0, 1 and 2 give 1, and 3 gives 2. No option sets
  // the type directly.
  r.type = launch_type(r.projectile_kind);
  const auto e = key_values(f, 9, "launch", [&](std::string_view key, std::string_view value) -> Applied {
    if (key == "strength") return assign(r.strength, value, integer<std::uint16_t>);
    if (key == "attached") return assign(r.attached, value, bit);
    return std::nullopt;
  });
  if (e) return std::unexpected(*e);
  return EffectCommand{r};
}

// The only option of a strike: `strength=P`.
std::optional<std::string> strength(const Fields& f, std::size_t from, std::string_view what, std::uint16_t& out) {
  return key_values(f, from, what, [&](std::string_view key, std::string_view value) -> Applied {
    if (key == "strength") return assign(out, value, integer<std::uint16_t>);
    return std::nullopt;
  });
}

Parsed shield_hit(const Fields& f) {
  if (f.size() < 5) return std::unexpected(arguments("shieldhit", "KEY X Y Z [strength=P]"));
  gw::ShieldStrikeRecord r;
  if (auto e = assign(r.shield_key, f[1], word)) return std::unexpected(*e);
  if (auto e = point(f, 2, r.struck_point)) return std::unexpected(*e);
  if (auto e = strength(f, 5, "shieldhit", r.strength)) return std::unexpected(*e);
  return EffectCommand{r};
}

Parsed hull_hit(const Fields& f) {
  if (f.size() < 7) return std::unexpected(arguments("hullhit", "X Y Z DX DY DZ [strength=P]"));
  gw::HullImpactRecord r;
  if (auto e = point(f, 1, r.position)) return std::unexpected(*e);
  // Directions are stored as written, here and in launch and detonate: they must be finite, but
  // are neither normalised nor refused when all zero.
  if (auto e = point(f, 4, r.direction)) return std::unexpected(*e);
  if (auto e = strength(f, 7, "hullhit", r.strength)) return std::unexpected(*e);
  return EffectCommand{r};
}

// The size may be anything the admission must survive.
Parsed detonate(const Fields& f, std::uint64_t sequence) {
  if (f.size() != 13) {
    return std::unexpected(arguments("detonate", "PROFILE X Y Z DX DY DZ VX VY VZ SIZE SALT"));
  }
  gw::DetonationRecord r;
  r.event_sequence = sequence;
  r.projectile = static_cast<std::uint32_t>(sequence);
  if (auto e = assign(r.profile, f[1], within<std::uint8_t>(0, 1))) return std::unexpected(*e);
  if (auto e = point(f, 2, r.position)) return std::unexpected(*e);
  if (auto e = point(f, 5, r.direction)) return std::unexpected(*e);
  if (auto e = point(f, 8, r.velocity)) return std::unexpected(*e);
  if (auto e = assign(r.size, f[11], any_float)) return std::unexpected(*e);
  if (auto e = assign(r.salt, f[12], word)) return std::unexpected(*e);
  return EffectCommand{r};
}

Parsed eliminate(const Fields& f) {
  if (f.size() < 2) return std::unexpected(arguments("eliminate", "VICTIM [attacker=S]"));
  EliminateCommand c;
  if (auto e = assign(c.victim, f[1], slot)) return std::unexpected(*e);
  const auto e = key_values(f, 2, "eliminate", [&](std::string_view key, std::string_view value) -> Applied {
    if (key == "attacker") return assign(c.attacker, value, slot);
    return std::nullopt;
  });
  if (e) return std::unexpected(*e);
  return c;
}

Parsed controls(const Fields& f) {
  // `controls none` gives an empty optional, while `controls` alone gives engaged controls that
  // are all zero. `controls none lift=1` is refused, since with more words "none" is read as an
  // unknown option.
  if (f.size() == 2 && f[1] == "none") return ControlsCommand{};
  LocalControls c;
  const auto e = key_values(f, 1, "controls", [&](std::string_view key, std::string_view value) -> Applied {
    if (key == "lift") return assign(c.lift, value, within<std::uint8_t>(0, 2));
    if (key == "boost") return assign(c.boost, value, within<std::uint8_t>(0, 1));
    if (key == "forward") return assign(c.forward, value, within<std::int8_t>(-1, 1));
    if (key == "strafe") return assign(c.strafe, value, within<std::int8_t>(-1, 1));
    if (key == "yaw") return assign(c.yaw, value, within<std::int8_t>(-1, 1));
    return std::nullopt;
  });
  if (e) return std::unexpected(*e);
  return ControlsCommand{c};
}

// Arena ids name a file under the assets' maps folder: lower-case letters,
// digits and dashes only.
Parsed arena(const Fields& f) {
  if (f.size() != 2) return std::unexpected(arguments("arena", "ID"));
  const std::string_view id = f[1];
  // The relay names the arena by its id, at most 128 bytes.
  if (id.size() > 128) return std::unexpected("arena id " + quoted(id) + " is longer than 128 bytes");
  // The id is not empty here, because words yields no empty word. Dots and slashes fail the test,
  // so an id cannot spell an extension or a subfolder.
  for (const char c : id) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) {
      return std::unexpected("arena id " + quoted(id) + " is not lower-case letters, digits and dashes");
    }
  }
  return ArenaCommand{std::string(id)};
}

// `NAME on|off`.
std::expected<bool, std::string> switch_word(const Fields& f) {
  if (f.size() == 2 && (f[1] == "on" || f[1] == "off")) return f[1] == "on";
  return std::unexpected(arguments(f[0], "on or off"));
}

Parsed one_slot(const Fields& f, auto make) {
  if (f.size() != 2) return std::unexpected(arguments(f[0], "S"));
  const auto s = slot(f[1]);
  if (!s) return std::unexpected(s.error());
  return make(*s);
}

// The caller builds the command up front, and it is handed back only if no word follows, so `reset
// now` is an error.
Parsed bare(const Fields& f, Command command) {
  if (f.size() != 1) return std::unexpected(quoted(f[0]) + " takes no arguments");
  return command;
}

// `line` must hold at least one word, since f[0] is read at once; parse_script skips blank lines
// for that reason. Names are matched exactly, case included.
Parsed line_command(std::string_view line, std::uint64_t& sequence) {
  const Fields f = words(line);
  const std::string_view name = f[0];
  if (name == "projectile") return projectile(f);
  if (name == "drop-projectile") {
    if (f.size() != 2) return std::unexpected(arguments(f[0], "SLOT"));
    DropProjectileCommand c;
    if (auto e = assign(c.slot, f[1], within<std::uint8_t>(0, kMaxProjectileSlot))) return std::unexpected(*e);
    return c;
  }
  if (name == "launch" || name == "detonate") {
    // Both kinds draw on one counter and the other effects take no number: `launch`, `shieldhit`,
    // `detonate` gives the launch 1 and the detonation 2. The counter moves only once the line has
    // parsed.
    auto parsed = name == "launch" ? launch(f, sequence + 1) : detonate(f, sequence + 1);
    if (parsed) ++sequence;
    return parsed;
  }
  if (name == "shieldhit") return shield_hit(f);
  if (name == "hullhit") return hull_hit(f);
  if (name == "eliminate") return eliminate(f);
  if (name == "controls") return controls(f);
  if (name == "arena") return arena(f);
  if (name == "installed") {
    if (f.size() != 2) return std::unexpected(arguments("installed", "0 or 1"));
    const auto on = bit(f[1]);
    if (!on) return std::unexpected(on.error());
    return InstalledCommand{*on};
  }
  if (name == "world-frame" || name == "facts") {
    const auto on = switch_word(f);
    if (!on) return std::unexpected(on.error());
    if (name == "facts") return FactsCommand{*on};
    return WorldFrameCommand{*on};
  }
  if (name == "deploy") {
    if (f.size() != 2) return std::unexpected(arguments("deploy", "MS"));
    DeployCommand c;
    if (auto e = assign(c.countdown_ms, f[1], integer<std::uint32_t>)) return std::unexpected(*e);
    return c;
  }
  if (name == "live") return bare(f, LiveCommand{});
  if (name == "counters") return bare(f, CountersCommand{});
  if (name == "publish") return bare(f, PublishCommand{});
  if (name == "owner") return one_slot(f, [](std::uint8_t s) { return Command(OwnerCommand{s}); });
  if (name == "drop") return one_slot(f, [](std::uint8_t s) { return Command(DropCommand{s}); });
  if (name == "ship") return ship(f);
  if (name == "frame") return frame(f);
  if (name == "replay") return bare(f, ReplayCommand{});
  if (name == "reset") return bare(f, ResetCommand{});
  if (name == "retire") return bare(f, RetireCommand{});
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

// The order of steps within a line matters: comment, carriage return and leading whitespace go
// first, and `preference` is tested before the split into words. The first bad line discards the
// commands collected so far.
std::expected<std::vector<Command>, ScriptError> parse_script(std::string_view text) {
  std::vector<Command> commands;
  std::size_t number = 0;
  std::uint64_t sequence = 0;  // of the launches and detonations so far
  while (!text.empty()) {
    // Without a final newline `end` is npos and substr takes all that is left. With one, the text
    // ends up empty and no extra line is counted.
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    ++number;
    // The cut comes before the preference test, so a '#' ends a preference text too.
    if (const std::size_t hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
    // Removes the carriage return of a CRLF line end, which would otherwise stay in a preference
    // text.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::size_t start = 0;
    while (start < line.size() && is_space(line[start])) ++start;
    line = line.substr(start);
    if (words(line).empty()) continue;

    // The preference text is the rest of the line exactly as written, so a
    // script can store a value with surrounding spaces.
    constexpr std::string_view kPreference = "preference";
    // The name must end the line or be followed by a space, so "preferences" goes on to
    // line_command and is refused as unknown.
    if (line.starts_with(kPreference) && (line.size() == kPreference.size() || line[kPreference.size()] == ' ')) {
      // Drops exactly one space, so two spaces before "a" store " a". For a bare `preference` the
      // start would be 11 in a line of 10 characters, where substr throws; the min makes it 10 and
      // the text empty.
      const std::string_view rest = line.substr(std::min(line.size(), kPreference.size() + 1));
      commands.emplace_back(PreferenceCommand{std::string(rest)});
      continue;
    }
    auto command = line_command(line, sequence);
    if (!command) return std::unexpected(ScriptError{number, command.error()});
    commands.push_back(std::move(*command));
  }
  return commands;
}

}  // namespace world_probe
