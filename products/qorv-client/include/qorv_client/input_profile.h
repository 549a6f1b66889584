#pragma once
// The player's input as the client core holds it: the profile it came from
// (preference "player_profile_v1"), the controller identifier, and the
// routing state the per-frame order fills. The bindings themselves stay with
// the profile's reader; the client routes no pilot input of its own yet.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "qorv_host_api/product_host.h"

namespace qorv_client {

inline constexpr std::string_view kPlayerProfileKey = "player_profile_v1";
inline constexpr std::size_t kMaxPlayerProfileBytes = 2047;
// The newest profile format.
inline constexpr std::uint8_t kNewestProfileVersion = 11;
inline constexpr std::size_t kMaxControllerBytes = 64;

// How the input settings were obtained.
namespace profile_origin {
inline constexpr std::uint8_t kNoStore = 0;     // the host offers no preference store
inline constexpr std::uint8_t kNothingStored = 1;
inline constexpr std::uint8_t kUnreadable = 2;  // the defaults were taken
inline constexpr std::uint8_t kDecoded = 3;
}  // namespace profile_origin

struct PlayerInputProfile {
  std::optional<std::string> controller;  // 1 to 64 bytes
  std::uint8_t origin = profile_origin::kNoStore;
  std::uint8_t version = 0;  // 1 to 11 with origin kDecoded, else 0
  friend bool operator==(const PlayerInputProfile&, const PlayerInputProfile&) = default;
};

// The profile text's origin and version: "v" and a version 1 to 11 before
// the first "|" (or the end) is a decoded profile, anything else unreadable.
PlayerInputProfile player_input_profile_of(std::string_view text);

// Reads the stored profile through the host's preference store. A value
// longer than the profile's limit is unreadable; any other failure of the
// read is an error.
std::expected<PlayerInputProfile, qorv_host_api::HostResourceError> load_player_input_profile(
    qorv_host_api::ProductHost& host);

struct PlayerInputState {
  PlayerInputProfile profile;
  // The input runtime's held value; cleared with its action state.
  std::uint32_t pending = 0;
  std::uint8_t router[3] = {0, 0, 0};
  std::uint8_t input_override = 0;
  std::uint8_t control_owner = 0;
};

}  // namespace qorv_client
