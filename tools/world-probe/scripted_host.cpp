#include "scripted_host.h"

namespace world_probe {

namespace host_api = qorv_host_api;

void ScriptedHost::set_display(std::uint32_t width, std::uint32_t height) {
  display_ = host_api::DisplayMetrics{width, height, width, height};
  host_api::PresentationSurfaceSnapshot surface;
  surface.pixel_width = width;
  surface.pixel_height = height;
  surface.camera_forward = {0.0f, 0.0f, 1.0f};
  surface_ = surface;
}

std::expected<void, host_api::HostLogError> ScriptedHost::write_log(std::uint32_t, std::string_view category,
                                                                    host_api::HostLogMessage message) {
  out_.line("log " + std::string(category) + " " + std::string(message.as_str()));
  return {};
}

std::expected<host_api::PreferenceRead, host_api::HostResourceError> ScriptedHost::read_preference(
    std::string_view key, veva_varu::BoundedVec<std::uint8_t>& buffer) {
  buffer.clear();
  const auto it = preferences_.find(key);
  if (it == preferences_.end()) return host_api::PreferenceRead::Missing;
  if (it->second.size() > buffer.capacity()) {
    return std::unexpected(
        host_api::HostResourceError{host_api::HostResourceError::Kind::Capacity, buffer.capacity(), it->second.size()});
  }
  for (const char c : it->second) (void)buffer.push(static_cast<std::uint8_t>(c));
  return host_api::PreferenceRead::Found;
}

std::expected<host_api::PreferenceWrite, host_api::HostResourceError> ScriptedHost::write_preference(
    std::string_view key, std::string_view value) {
  ++preference_writes_;
  out_.line("preference-write " + std::string(value));
  const auto it = preferences_.find(key);
  if (it != preferences_.end() && it->second == value) return host_api::PreferenceWrite::Unchanged;
  store_preference(key, value);
  return host_api::PreferenceWrite::Written;
}

}  // namespace world_probe
