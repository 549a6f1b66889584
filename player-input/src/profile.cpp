/*
 * Reads a stored input profile line into a checked profile and writes the fields back out. A line
 * is a version segment followed by key=value segments split at bars; the k and p values split
 * further into entries at semicolons and parts at commas. Decoding starts from the defaults and
 * applies one entry at a time, so a bad entry is dropped alone, then adjusts older layouts by
 * version and checks the whole. A line that fails as a whole gives default bindings marked
 * Rejected instead of an error.
 */
#include "qorv_player_input/profile.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include "qorv_host_api/product_host.h"
#include "veva_varu/bounded_vec.h"
#include "veva_varu/numeric.h"
#include "veva_varu/utf8.h"

namespace qorv_player_input::profile {
namespace {

using Kind = ControllerBinding::Kind;

// Calls `each` with every piece of `text` between separators.
template <typename Each>
void split(std::string_view text, char separator, Each&& each) {
  // Empty text still yields one empty piece, and a trailing separator yields an empty last one.
  // The entry readers ignore such pieces, so an empty k value or a closing semicolon changes
  // nothing.
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(separator, start);
    if (end == std::string_view::npos) {
      each(text.substr(start));
      return;
    }
    each(text.substr(start, end - start));
    start = end + 1;
  }
}

bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// An action index: an optional "+" and digits, 0 to 46.
std::optional<QorvAction> parse_action(std::string_view text) {
  const auto n = parse_unsigned(text);
  if (!n || *n >= kActionCount) return std::nullopt;
  return static_cast<QorvAction>(*n);
}

// A key part: a key only when it is a signed 32-bit number naming a bindable
// code.
std::optional<KeyCode> parse_key(std::string_view text) {
  const auto n = parse_signed(text);
  // The bounds are checked before the cast to 32 bits, which could otherwise fold a large number
  // onto a bindable code. The -1 written for an empty slot ends here as no key.
  if (!n || *n < 0 || *n > INT32_MAX || !is_bindable_key(static_cast<std::uint32_t>(*n))) return std::nullopt;
  return static_cast<KeyCode>(*n);
}

// The first N ","-separated parts of an entry and how many it has in all.
template <std::size_t N>
struct EntryParts {
  std::array<std::string_view, N> parts{};
  std::size_t count = 0;
};

template <std::size_t N>
EntryParts<N> entry_parts(std::string_view entry) {
  EntryParts<N> out;
  split(entry, ',', [&out](std::string_view part) {
    if (out.count < N) out.parts[out.count] = part;
    // Counts the parts past N too, so a caller can tell an overlong entry from an exact one; only
    // the first N are stored.
    ++out.count;
  });
  return out;
}

// Reads one entry of action, primary key and secondary key: 7,66,340 gives Boost the keys 66 and
// 340. An unreadable key empties its slot without discarding the entry.
void apply_keyboard_entry(InputBindingProfile& p, std::string_view entry) {
  const auto [parts, count] = entry_parts<3>(entry);
  if (count != 3 || parts[0].empty()) return;
  const auto action = parse_action(parts[0]);
  if (!action) return;
  KeyboardBinding binding{parse_key(parts[1]), parse_key(parts[2])};
  if (binding.primary && binding.secondary == binding.primary) binding.secondary.reset();
  // Needed besides validate, which would accept an action without keys as long as its controller
  // binding remains.
  if (is_required(*action) && binding.empty()) return;
  if (auto changed = p.with_keyboard(*action, binding)) p = *changed;
}

// Reads an action, a kind letter and the parts that kind needs: 0,a,1,-1 binds MoveForward to the
// negative half of axis 1, and 7,b,0 binds Boost to button 0. Parts beyond those are ignored.
void apply_controller_entry(InputBindingProfile& p, std::string_view entry) {
  const auto [parts, count] = entry_parts<4>(entry);
  if (count < 2 || parts[0].empty() || parts[1].size() != 1) return;
  const auto action = parse_action(parts[0]);
  if (!action) return;
  ControllerBinding binding;
  switch (parts[1][0]) {
    case 'a': {
      if (count < 4) return;
      const auto axis = parse_unsigned(parts[2]);
      const auto direction = parse_signed(parts[3]);
      if (!axis || *axis >= kControllerAxes || !direction || (*direction != -1 && *direction != 1)) return;
      const auto a = static_cast<std::uint8_t>(*axis);
      binding = *direction < 0 ? ControllerBinding::axis_negative(a) : ControllerBinding::axis_positive(a);
      break;
    }
    case 'b': {
      if (count < 3) return;
      const auto button = parse_unsigned(parts[2]);
      if (!button || *button >= kControllerButtons) return;
      binding = ControllerBinding::button(static_cast<std::uint8_t>(*button));
      break;
    }
    case 'n':
      // A required action keeps the control it had, even if it also has keys. For other actions
      // binding stays as constructed.
      if (is_required(*action)) return;
      break;
    default:
      return;
  }
  if (auto changed = p.with_controller(*action, binding)) p = *changed;
}

// Applies `change` to a copy and keeps it when the copy passes the check.
template <typename Change>
void try_change(InputBindingProfile& p, Change&& change) {
  InputBindingProfile copy = p;
  change(copy);
  if (copy.validate()) p = copy;
}

bool is_button(const InputBindingProfile& p, QorvAction a, std::uint8_t button) {
  return p.control(a) == ControllerBinding::button(button);
}

// Whether `test` holds for an action of the pilot's runs: 0..first_run_end,
// mid_first..mid_last, 45 and 46, with CaptureHangar left out when
// `skip_capture`.
template <typename Test>
bool any_pilot_action(std::size_t first_run_end, std::size_t mid_first, std::size_t mid_last, bool skip_capture,
                      Test&& test) {
  // Callers choose the middle run so that it leaves out the action they compare against: 31 to 35
  // leaves out DecoyFlare at 36, and 32 to 36 leaves out ViewScoreboard at 31.
  for (std::size_t i = 0; i < kActionCount; ++i) {
    const bool in = i <= first_run_end || (i >= mid_first && i <= mid_last) || i == 45 || i == 46;
    if (!in || (skip_capture && i == index(QorvAction::CaptureHangar))) continue;
    if (test(static_cast<QorvAction>(i))) return true;
  }
  return false;
}

void migrate(InputBindingProfile& p, std::uint8_t version) {
  using A = QorvAction;
  // Static, so the capture-less lambdas below may name them.
  static constexpr KeyCode kDecoyKey = 67;
  static constexpr std::uint8_t kEast = 1;
  if (version <= 7) {
    // DecoyFlare first takes key 67 and button 1, whatever the line said. CaptureHangar may then
    // give way to it, and after that DecoyFlare gives way to a tested pilot action that still uses
    // the same key or button. The order matters because each test sees the result of the steps
    // before it.
    try_change(p, [](InputBindingProfile& q) { q.keyboard[index(A::DecoyFlare)] = {kDecoyKey, std::nullopt}; });
    try_change(p, [](InputBindingProfile& q) { q.controller[index(A::DecoyFlare)] = ControllerBinding::button(kEast); });
    // Clears CaptureHangar only if 67 is its sole key. With a second key beside it the binding
    // stays, and the next test then takes the key from DecoyFlare instead.
    if (p.keys(A::CaptureHangar) == KeyboardBinding{kDecoyKey, std::nullopt}) {
      try_change(p, [](InputBindingProfile& q) { q.keyboard[index(A::CaptureHangar)] = {}; });
    }
    if (any_pilot_action(16, 31, 35, false, [&](A a) { return p.keys(a).uses(kDecoyKey); })) {
      try_change(p, [](InputBindingProfile& q) { q.keyboard[index(A::DecoyFlare)] = {}; });
    }
    if (is_button(p, A::CaptureHangar, kEast)) {
      try_change(p, [](InputBindingProfile& q) { q.controller[index(A::CaptureHangar)] = {}; });
    }
    if (any_pilot_action(16, 31, 35, true, [&](A a) { return is_button(p, a, kEast); })) {
      try_change(p, [](InputBindingProfile& q) { q.controller[index(A::DecoyFlare)] = {}; });
    }
  }
  // Exchanges the buttons of AcquireTarget and PlaceRelay, which brings both to their compiled
  // defaults. The two writes share one try_change, so they are kept or dropped together.
  if (version == 5 && is_button(p, A::AcquireTarget, 2) && is_button(p, A::PlaceRelay, 4) &&
      is_button(p, A::GuidedOrdnance, 5)) {
    try_change(p, [](InputBindingProfile& q) {
      q.controller[index(A::AcquireTarget)] = ControllerBinding::button(4);
      q.controller[index(A::PlaceRelay)] = ControllerBinding::button(2);
    });
  }
  if (version <= 4 && is_button(p, A::ViewScoreboard, 6) &&
      !any_pilot_action(16, 32, 36, false, [&](A a) { return is_button(p, a, 11); })) {
    try_change(p, [](InputBindingProfile& q) { q.controller[index(A::ViewScoreboard)] = ControllerBinding::button(11); });
  }
  // The four bindings move together: button 14 passes from PreviousTarget to TogglePrimaryWeapon
  // and 12 from NextTarget to CycleWarhead, which gives up button 3, the default of
  // DeployableRequest. The two target actions end up unbound.
  if (version <= 9 && (is_button(p, A::TogglePrimaryWeapon, 6) || is_button(p, A::TogglePrimaryWeapon, 14)) &&
      is_button(p, A::CycleWarhead, 3) && is_button(p, A::PreviousTarget, 14) && is_button(p, A::NextTarget, 12)) {
    try_change(p, [](InputBindingProfile& q) {
      q.controller[index(A::TogglePrimaryWeapon)] = ControllerBinding::button(14);
      q.controller[index(A::CycleWarhead)] = ControllerBinding::button(12);
      q.controller[index(A::PreviousTarget)] = {};
      q.controller[index(A::NextTarget)] = {};
    });
  }
}

// Default bindings, with the stored version kept for the caller. Version 0 is passed when the
// version could not be read or the line failed another check.
PlayerInputProfile rejected(std::uint8_t version) {
  PlayerInputProfile p = PlayerInputProfile::defaults(InputProfileOrigin::Rejected);
  p.version = version;
  return p;
}

void append_number(std::string& out, std::int64_t value) {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

// A fraction as whole percent; the settings only produce values within
// rounding of a whole number.
std::int64_t whole_percent(float fraction) {
  // Rounds first so that a product just under a whole number, such as 21.99999, gives 22.
  return veva_varu::numeric::f32_to_i32_saturating(std::round(fraction * 100.0f));
}

}  // namespace

std::optional<std::uint8_t> line_version(std::string_view line) {
  const std::size_t bar = line.find('|');
  if (bar == std::string_view::npos) return std::nullopt;
  const std::string_view first = line.substr(0, bar);
  if (first.size() < 2 || first[0] != 'v') return std::nullopt;
  std::string_view digits = first.substr(1);
  if (digits.front() == '+') digits.remove_prefix(1);
  if (!all_digits(digits)) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : digits) {
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    if (value > 255) return std::nullopt;
  }
  return static_cast<std::uint8_t>(value);
}

// Later segments overwrite found, so the last of several equal keys wins. An empty value comes
// back as an empty view, not as absent, and the view points into line.
std::optional<std::string_view> field(std::string_view line, std::string_view key) {
  std::optional<std::string_view> found;
  bool first = true;
  split(line, '|', [&](std::string_view segment) {
    if (first) {
      first = false;
      return;
    }
    const std::size_t eq = segment.find('=');
    if (eq == std::string_view::npos || segment.substr(0, eq) != key) return;
    found = segment.substr(eq + 1);
  });
  return found;
}

std::optional<std::uint64_t> parse_unsigned(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (!all_digits(text)) return std::nullopt;
  std::uint64_t value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (result.ec != std::errc{} || result.ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::int64_t> parse_signed(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (!all_digits(text)) return std::nullopt;
  // Read as an unsigned magnitude so that INT64_MIN, whose size is one more than INT64_MAX, can be
  // recognised; negating that as a signed value would overflow.
  std::uint64_t magnitude = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  if (result.ec != std::errc{} || result.ptr != text.data() + text.size()) return std::nullopt;
  if (negative) {
    if (magnitude > static_cast<std::uint64_t>(INT64_MAX) + 1u) return std::nullopt;
    return magnitude == static_cast<std::uint64_t>(INT64_MAX) + 1u ? INT64_MIN : -static_cast<std::int64_t>(magnitude);
  }
  if (magnitude > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
  return static_cast<std::int64_t>(magnitude);
}

// Absent or unreadable text gives the fallback, while a readable number out of range is clamped:
// for the dead zone, 70 becomes 60 and then 0.6. A number too big for 64 bits counts as
// unreadable.
float parse_percent(std::optional<std::string_view> value, std::int64_t minimum, std::int64_t maximum,
                    std::int64_t fallback) {
  std::int64_t percent = fallback;
  if (value) {
    if (const auto n = parse_signed(*value)) percent = std::clamp(*n, minimum, maximum);
  }
  return veva_varu::numeric::i128_to_f32(percent) / 100.0f;
}

std::uint8_t bounded_percent(std::optional<std::string_view> value, std::uint8_t fallback) {
  if (!value) return fallback;
  const auto n = parse_signed(*value);
  if (!n) return fallback;
  return static_cast<std::uint8_t>(std::clamp<std::int64_t>(*n, 0, 100));
}

// Letters, digits and hyphens exclude the bar and the equals sign, so an identifier written to a
// line cannot break its fields apart.
bool is_controller_id(std::string_view text) {
  if (text.empty() || text.size() > kMaxControllerIdBytes) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
}

PlayerInputProfile decode_player_input_profile(std::optional<std::string_view> line) {
  if (!line) return PlayerInputProfile::defaults(InputProfileOrigin::NothingStored);
  if (line->size() > kMaxLineBytes || !veva_varu::utf8::is_valid(*line)) return rejected(0);
  const auto version = line_version(*line);
  if (!version) return rejected(0);
  if (*version < kOldestVersion || *version > kNewestVersion) return rejected(*version);

  // Actions the line does not mention keep their defaults, and of two valid entries for one action
  // the later wins.
  InputBindingProfile p = InputBindingProfile::defaults();
  if (const auto k = field(*line, "k")) {
    split(*k, ';', [&](std::string_view entry) { apply_keyboard_entry(p, entry); });
  }
  // 258 is the default key of ViewScoreboard, so up to version 3 an AcquireTarget on it is moved
  // to 81, its own default. Its secondary key is cleared with it.
  if (*version <= 3 && p.keys(QorvAction::AcquireTarget).primary == KeyCode{258}) {
    try_change(p, [](InputBindingProfile& q) { q.keyboard[index(QorvAction::AcquireTarget)] = {81, std::nullopt}; });
  }
  if (const auto c = field(*line, "p")) {
    split(*c, ';', [&](std::string_view entry) { apply_controller_entry(p, entry); });
  }
  // Runs after both fields are read, because its tests look at the stored keys and buttons.
  migrate(p, *version);

  p.dead_zone = parse_percent(field(*line, "d"), 5, 60, 22);
  p.sensitivity = parse_percent(field(*line, "s"), 50, 200, 100);
  // The earlier checks saw the default dead zone and sensitivity; this is the first one to see the
  // stored values.
  if (!p.validate()) return rejected(0);

  PlayerInputProfile result;
  result.bindings = p;
  // A bad identifier is dropped without rejecting the bindings. The string is copied because the
  // view points into the caller's line.
  if (const auto c = field(*line, "c"); c && is_controller_id(*c)) result.selected_controller = std::string(*c);
  result.origin = InputProfileOrigin::Stored;
  result.version = *version;
  return result;
}

// Writes an entry for every action, bound or not, so reading it back does not lean on the
// defaults. The text begins at d= and has no version segment; decoding needs one in front, made of
// v, the number and a bar.
std::string encode_input_fields(const InputBindingProfile& bindings, std::optional<std::string_view> controller) {
  std::string out;
  out.reserve(1100);
  out += "d=";
  append_number(out, whole_percent(bindings.dead_zone));
  out += "|s=";
  append_number(out, whole_percent(bindings.sensitivity));
  out += "|c=";
  if (controller && is_controller_id(*controller)) out.append(*controller);
  out += "|k=";
  const auto key = [](const std::optional<KeyCode>& k) -> std::int64_t { return k ? std::int64_t{*k} : -1; };
  for (std::size_t i = 0; i < kActionCount; ++i) {
    if (i > 0) out += ';';
    append_number(out, static_cast<std::int64_t>(i));
    out += ',';
    append_number(out, key(bindings.keyboard[i].primary));
    out += ',';
    append_number(out, key(bindings.keyboard[i].secondary));
  }
  out += "|p=";
  for (std::size_t i = 0; i < kActionCount; ++i) {
    if (i > 0) out += ';';
    append_number(out, static_cast<std::int64_t>(i));
    const ControllerBinding& c = bindings.controller[i];
    switch (c.kind) {
      case Kind::Button:
        out += ",b,";
        append_number(out, c.index);
        break;
      case Kind::AxisNegative:
      case Kind::AxisPositive:
        out += ",a,";
        append_number(out, c.index);
        out += c.kind == Kind::AxisNegative ? ",-1" : ",1";
        break;
      case Kind::Unbound:
        out += ",n";
        break;
    }
  }
  return out;
}

std::expected<PlayerInputProfile, qorv_host_api::HostResourceError> load_player_input_profile(
    qorv_host_api::PreferenceStore& store, qorv_host_api::LogSink& log) {
  auto buffer = veva_varu::BoundedVec<std::uint8_t>::with_capacity(kMaxLineBytes);
  const auto read = store.read_preference(kPreferenceKey, buffer);
  if (!read) {
    if (read.error().kind != qorv_host_api::HostResourceError::Kind::Capacity) return std::unexpected(read.error());
    // A line this long was never written by us; it must not stop the game.
    (void)qorv_host_api::log(log, qorv_host_api::kLogNotice, "player-profile", kOversizedProfileLine);
    return rejected(0);
  }
  switch (*read) {
    case qorv_host_api::PreferenceRead::Unavailable:
      return PlayerInputProfile::defaults(InputProfileOrigin::NoPreferenceStore);
    case qorv_host_api::PreferenceRead::Missing:
      return PlayerInputProfile::defaults(InputProfileOrigin::NothingStored);
    case qorv_host_api::PreferenceRead::Found:
      break;
  }
  // Views the buffer without copying. The decoded profile holds its own string, so nothing in it
  // points into the buffer after the return.
  const std::string_view text(reinterpret_cast<const char*>(buffer.data()), buffer.size());
  return decode_player_input_profile(text);
}

std::expected<PlayerInputProfile, qorv_host_api::HostResourceError> load_player_input_profile(
    qorv_host_api::ProductHost& host) {
  return load_player_input_profile(host, host);
}

}  // namespace qorv_player_input::profile
