#include "qorv_game_product/frontend/player_settings.h"

#include <array>

#include "veva_varu/bounded_vec.h"
#include "veva_varu/utf8.h"

namespace qorv_game_product {
namespace {

constexpr std::array<std::string_view, 5> kPlayModes = {"adaptive", "shuffle", "favourites", "album", "off"};
constexpr std::array<std::string_view, 3> kPlacements = {"adaptive", "continuous", "menus"};

void append_unit(std::string& out, std::uint32_t unit) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kDigits[(unit >> shift) & 0xFu]);
}

// The name's UTF-16 code units as four lower-case hexadecimal digits each;
// bytes that are not UTF-8 end the name.
std::string utf16_hex(std::string_view name) {
  std::string out;
  for (std::size_t at = 0; at < name.size();) {
    const auto decoded = veva_varu::utf8::decode(name, at);
    if (!decoded) break;
    const std::uint32_t c = decoded->code_point;
    if (c > 0xFFFF) {
      const std::uint32_t v = c - 0x10000;
      append_unit(out, 0xD800 + (v >> 10));
      append_unit(out, 0xDC00 + (v & 0x3FF));
    } else {
      append_unit(out, c);
    }
    at += decoded->length;
  }
  return out;
}

}  // namespace

std::string PlayerSettings::encode() const {
  std::string line = "v" + std::to_string(kPlayerProfileVersion);
  const auto field = [&line](std::string_view key, std::string_view value) {
    line += '|';
    line.append(key);
    line += '=';
    line.append(value);
  };
  field("cf", std::to_string(camera_field_of_view));
  field("cm", std::to_string(camera_smoothing));
  field("ln", utf16_hex(local_name));
  field("m", std::to_string(music_level));
  field("f", std::to_string(effects_level));
  field("di", std::to_string(doppler_level));
  field("pm", kPlayModes[static_cast<std::size_t>(play_mode) % kPlayModes.size()]);
  field("gp", kPlacements[static_cast<std::size_t>(placement) % kPlacements.size()]);
  field("np", now_playing_notice ? "1" : "0");
  field("fav", "");
  field("off", "");
  return line;
}

std::expected<PlayerProfile, std::uint32_t> read_player_profile(qorv_host_api::ProductHost& host, bool isolated) {
  auto buffer = veva_varu::BoundedVec<std::uint8_t>::with_capacity(kMaxPlayerProfileBytes);
  const auto read = host.read_preference(kPlayerProfileKey, buffer);
  if (!read) {
    // A profile too long to be ours is set aside like one that does not
    // decode, so that a damaged settings file never stops the game.
    if (read.error().kind == qorv_host_api::HostResourceError::Kind::Capacity) {
      (void)qorv_host_api::log(host, qorv_host_api::kLogNotice, "player-profile",
                               "[player-profile] stored profile exceeds 2047 bytes; using defaults");
      return PlayerProfile{};
    }
    if (isolated) return PlayerProfile{};
    return std::unexpected(kPlayerProfileError);
  }
  // Absent, no preference service, or a stored profile: the fields are not
  // decoded yet, so each gives the defaults.
  return PlayerProfile{};
}

}  // namespace qorv_game_product
