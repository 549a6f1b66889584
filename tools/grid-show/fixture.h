#pragma once
// The strategic fixture grid-show draws: a strategic state written line by
// line (sockets, hangars, ships, turrets and the loose parts of wrecked
// turrets), read whole before anything is drawn. See docs/grid-show.md.
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qorv_game_product/arena_presentation/deployables.h"
#include "qorv_protocol/strategic_state.h"

namespace grid_show {

// A whole decimal number (finite, for a float); none for anything else.
template <typename T>
std::optional<T> parse_number(std::string_view text) {
  T value{};
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || ptr != text.data() + text.size()) return std::nullopt;
  if constexpr (std::is_floating_point_v<T>) {
    if (!std::isfinite(value)) return std::nullopt;
  }
  return value;
}

// Exactly N numbers separated by `separator`.
template <typename T, std::size_t N>
std::optional<std::array<T, N>> parse_numbers(std::string_view text, char separator) {
  std::array<T, N> out{};
  for (std::size_t i = 0; i < N; ++i) {
    const std::size_t end = i + 1 < N ? text.find(separator) : text.size();
    if (end == std::string_view::npos) return std::nullopt;
    const auto value = parse_number<T>(text.substr(0, end));
    if (!value) return std::nullopt;
    out[i] = *value;
    text = i + 1 < N ? text.substr(end + 1) : std::string_view{};
  }
  return out;
}

// A line the reader refused: its number (from 1) and why.
struct FixtureError {
  std::size_t line = 0;
  std::string reason;
};

// What a fixture names; every socket lane it leaves out is empty.
struct Fixture {
  std::uint64_t tick = 0;
  // Socket lanes by index (at most 32); the state gets as many lanes as the
  // arena has sockets, or as the highest index named needs.
  std::vector<std::pair<std::uint16_t, qorv_protocol::StrategicSocketState>> sockets;
  std::array<qorv_protocol::StrategicHangarState, 2> hangars{
      qorv_protocol::StrategicHangarState{3000, 0, qorv_protocol::ReplicatedTeam::A},
      qorv_protocol::StrategicHangarState{3000, 0, qorv_protocol::ReplicatedTeam::B}};
  std::vector<qorv_protocol::StrategicShip> ships;
  std::vector<qorv_protocol::StrategicDeployable> turrets;
  std::vector<qorv_game_product::arena_presentation::deployables::DetachedDeployablePart> loose_parts;
  std::optional<std::uint32_t> marked_socket;
};

// Reads a whole fixture; the first line that does not parse refuses it.
std::expected<Fixture, FixtureError> parse_fixture(std::string_view text);

// The fixture's state with `socket_count` lanes at least (at most 32), or
// why the state's own checks refused it.
std::expected<qorv_protocol::StrategicState, std::string> build_state(const Fixture& fixture,
                                                                      std::size_t socket_count);

}  // namespace grid_show
