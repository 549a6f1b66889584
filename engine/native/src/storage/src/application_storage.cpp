#include "qorv_native/application_storage.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "qorv_entry_abi/boundary_bytes.h"
#include "qorv_native/user_directories.h"

namespace {

namespace st = qorv_native::storage;
namespace b = qorv_entry_abi::bytes;

bool control_byte(unsigned char c) { return (c >= 1 && c <= 31) || c == 127; }

// The text of a field when it is NUL-terminated within `width` bytes and free
// of control bytes.
bool field_ok(const std::uint8_t* field, std::size_t width, std::string_view* text) {
  const void* nul = std::memchr(field, 0, width);
  if (nul == nullptr) return false;
  const std::size_t length = static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - field);
  for (std::size_t i = 0; i < length; ++i) {
    if (control_byte(field[i])) return false;
  }
  *text = std::string_view(reinterpret_cast<const char*>(field), length);
  return true;
}

void write_field(void* record, std::size_t offset, std::string_view text) {
  std::copy_n(text.data(), text.size(), static_cast<char*>(record) + offset);
}

// base + "/" + name, or "" when base is empty (an unconfigured root stays so).
std::string join(std::string_view base, std::string_view name) {
  if (base.empty()) return {};
  std::string joined(base);
  if (joined.back() != '/') joined.push_back('/');
  joined.append(name);
  return joined;
}

}  // namespace

extern "C" bool qorvApplicationStorageValidateV1(const void* record) {
  if (record == nullptr || b::load_u32(record, 0) != st::kVersion || b::load_u32(record, 4) != st::kSize) return false;
  const auto* r = static_cast<const std::uint8_t*>(record);
  std::string_view text;
  for (const std::size_t path : st::kPathFields) {
    if (!field_ok(r + path, st::kPathBytes, &text)) return false;
  }
  for (const std::size_t prefix : {st::kScreenshotPrefix, st::kRecordingPrefix}) {
    if (!field_ok(r + prefix, st::kPrefixBytes, &text) || text.empty()) return false;
    if (text.find_first_of("/\\") != std::string_view::npos) return false;
  }
  return field_ok(r + st::kScreenshotLabel, st::kLabelBytes, &text);
}

extern "C" bool qorvApplicationStorageDefaultsV1(void* record, const char* name) {
  if (record == nullptr || name == nullptr) return false;
  const std::size_t length = strnlen(name, 128);  // the NUL must lie within 128 bytes
  if (length == 0 || length == 128) return false;
  const std::string_view app(name, length);
  for (const char c : app) {
    if (control_byte(static_cast<unsigned char>(c))) return false;
  }
  if (app == "." || app == ".." || app.find_first_of("/\\:") != std::string_view::npos) return false;
  std::memset(record, 0, st::kSize);
  b::store_u32(record, 0, st::kVersion);
  b::store_u32(record, 4, st::kSize);
  write_field(record, st::kScreenshotPrefix, app);
  write_field(record, st::kRecordingPrefix, app);
  const std::string label = "Pictures / " + std::string(app) + " / Screenshots";
  if (label.size() >= st::kLabelBytes) return false;
  write_field(record, st::kScreenshotLabel, label);
  if (const char* candidate = std::getenv("TESSIVAR_CANDIDATE"); candidate && std::string_view(candidate) == "1") {
    return true;  // the automated playtest candidate runs without storage paths
  }
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') {
    char normalised_home[st::kPathBytes];
    if (!qorvApplicationPathCopy(normalised_home, sizeof normalised_home, home)) return false;
    // The places of a Linux desktop: the XDG data directory for what the
    // application keeps, the user's pictures and videos directories for
    // what the player makes.
    const st::UserDirectories roots = st::user_directories(normalised_home);
    char support[st::kPathBytes];
    if (!qorvApplicationPathCopy(support, sizeof support, roots.data.c_str())) return false;
    const std::string app_dir = join(support, app);
    const struct {
      std::size_t field;
      std::string path;
    } paths[] = {
        {st::kSettingsPath, join(app_dir, "settings.ini")},
        {st::kPlayerSettingsPath, join(app_dir, "player-settings.ini")},
        {st::kArtifactsRoot, join(app_dir, "Artifacts")},
        {st::kRecoveryRoot, join(app_dir, "Recovery")},
        {st::kContentRoot, join(app_dir, "Content")},
        {st::kScreenshotsRoot, join(join(roots.pictures, app), "Screenshots")},
        {st::kRecordingsRoot, join(join(roots.videos, app), "Recordings")},
    };
    for (const auto& p : paths) {
      if (p.path.size() >= st::kPathBytes) return false;
      write_field(record, p.field, p.path);
    }
  }
  return qorvApplicationStorageValidateV1(record);
}

extern "C" bool qorvApplicationPathCopy(char* destination, std::size_t capacity, const char* source) {
  if (destination == nullptr || capacity == 0) return false;
  destination[0] = '\0';
  if (source == nullptr) return false;
  const void* nul = std::memchr(source, 0, capacity);
  if (nul == nullptr) return false;
  std::size_t length = static_cast<std::size_t>(static_cast<const char*>(nul) - source);
  for (std::size_t i = 0; i < length; ++i) {
    if (control_byte(static_cast<unsigned char>(source[i]))) return false;
  }
  for (std::size_t i = 0; i < length; ++i) destination[i] = source[i] == '\\' ? '/' : source[i];
  // Only '/' separates; a drive prefix such as "C:/" is ordinary text here.
  while (length > 1 && destination[length - 1] == '/') --length;
  destination[length] = '\0';
  return true;
}
