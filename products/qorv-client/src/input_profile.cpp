/*
 * Reads the stored player input profile from a host preference and sorts it by origin: nothing
 * stored, unreadable, or decoded with a version. Bad text gives an unreadable profile, so errors
 * come only from the host.
 */
#include "qorv_client/input_profile.h"

#include <charconv>

#include "veva_varu/bounded_vec.h"

namespace qorv_client {

PlayerInputProfile player_input_profile_of(std::string_view text) {
  PlayerInputProfile profile;
  profile.origin = profile_origin::kUnreadable;
  if (text.size() < 2 || text.front() != 'v') return profile;
  // The bar's position counts from the start of the text, hence the minus 1: in "v12|x" it is 3,
  // which leaves the two characters "12". Without a bar the whole rest is the head.
  const std::string_view head = text.substr(1, text.find('|') == std::string_view::npos ? text.size() - 1
                                                                                         : text.find('|') - 1);
  unsigned version = 0;
  const auto [end, error] = std::from_chars(head.data(), head.data() + head.size(), version);
  // The end check refuses trailing characters, as in "v2x|", and an empty head fails in
  // from_chars.
  if (error != std::errc() || end != head.data() + head.size() || version < 1 || version > kNewestProfileVersion) {
    return profile;
  }
  profile.origin = profile_origin::kDecoded;
  profile.version = static_cast<std::uint8_t>(version);
  return profile;
}

std::expected<PlayerInputProfile, qorv_host_api::HostResourceError> load_player_input_profile(
    qorv_host_api::ProductHost& host) {
  auto buffer = veva_varu::BoundedVec<std::uint8_t>::with_capacity(kMaxPlayerProfileBytes);
  const auto read = host.read_preference(kPlayerProfileKey, buffer);
  if (!read) {
    // A value that does not fit the buffer is treated as an unreadable profile, so the caller can
    // carry on.
    if (read.error().kind == qorv_host_api::HostResourceError::Kind::Capacity) {
      return PlayerInputProfile{std::nullopt, profile_origin::kUnreadable, 0};
    }
    return std::unexpected(read.error());
  }
  switch (*read) {
    case qorv_host_api::PreferenceRead::Unavailable: return PlayerInputProfile{};
    case qorv_host_api::PreferenceRead::Missing:
      return PlayerInputProfile{std::nullopt, profile_origin::kNothingStored, 0};
    case qorv_host_api::PreferenceRead::Found: break;
  }
  const auto bytes = buffer.as_slice();
  return player_input_profile_of(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace qorv_client
