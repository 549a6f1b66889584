// Preferences through the player-settings file of the host's storage, and
// resource reads, grants and locator resolution through the content bindings
// given at start and the host's artifacts root.
#include <cstring>
#include <string>

#include "qorv_entry_abi/boundary_bytes.h"
#include "qorv_entry_abi/small_service_functions.h"
#include "qorv_native/artifact_locator.h"
#include "qorv_native/file_reads.h"
#include "qorv_native/host_context.h"
#include "qorv_native/player_preferences.h"
#include "qorv_native/small_services.h"

namespace {

namespace b = qorv_entry_abi::bytes;
namespace cb = qorv_native::content_bindings;
namespace ss = qorv_entry_abi::small_services;
using qorv_native::ApplicationHostContext;

constexpr std::uint32_t kInvalid = 4;

const ApplicationHostContext& host_of(void* host) { return *static_cast<const ApplicationHostContext*>(host); }

// Points into the host's storage block without copying, so it holds only as long as that storage
// does.
const char* player_settings_path(const ApplicationHostContext& c) {
  return reinterpret_cast<const char*>(c.storage.data() + qorv_native::storage::kPlayerSettingsPath);
}

// Bytes free of NUL, as a NUL-terminated copy.
bool terminated_copy(const char* bytes, std::uint64_t length, std::string& out) {
  // An inner NUL is refused because the copy is later read through c_str(): the three bytes a,
  // NUL, b would otherwise act as the key a. Null with length 0 gives an empty string. Callers
  // bound the length first, since it sets the size of the copy.
  if (length != 0 && bytes == nullptr) return false;
  out.assign(bytes != nullptr ? bytes : "", static_cast<std::size_t>(length));
  return out.find('\0') == std::string::npos;
}

// Null and length 0 must go together: a pointer with length 0 is refused just like null with a
// length.
bool locator_pair_ok(const char* locator, std::uint32_t length) { return (locator == nullptr) == (length == 0); }

}  // namespace

// Answers 0 when found, 1 when the key has no value, 2 when the buffer is too small and 4 for bad
// arguments. For the value "true", a null buffer gives length 4 and status 0, a capacity of 3
// gives length 4 and status 2; the copy carries no NUL.
extern "C" std::uint32_t qorvApplicationHostReadPreferenceV1(void* host, const char* key, std::uint32_t key_length,
                                                             void* buffer, std::uint64_t capacity,
                                                             std::uint64_t* out_length) noexcept {
  if (out_length != nullptr) *out_length = 0;
  std::string k;
  if (host == nullptr || out_length == nullptr || (buffer == nullptr && capacity != 0) || key_length == 0 ||
      key_length > ss::kMaxPreferenceKeyBytes || !terminated_copy(key, key_length, k)) {
    return kInvalid;
  }
  const char* value = playerPreferencesGet(player_settings_path(host_of(host)), k.c_str());
  if (value == nullptr) return 1;
  const std::size_t size = std::strlen(value);
  *out_length = size;
  if (buffer == nullptr) return 0;
  if (capacity < size) return 2;
  std::memcpy(buffer, value, size);
  return 0;
}

extern "C" std::uint32_t qorvApplicationHostWritePreferenceV1(void* host, const char* key, std::uint32_t key_length,
                                                              const char* value, std::uint64_t value_length) noexcept {
  std::string k;
  std::string v;
  // The limits stand before the copies so that an oversized length is refused without allocating.
  // The value may be empty, the key may not.
  if (host == nullptr || key_length == 0 || key_length > ss::kMaxPreferenceKeyBytes ||
      value_length > ss::kMaxPreferenceValueBytes || !terminated_copy(key, key_length, k) ||
      !terminated_copy(value, value_length, v)) {
    return 0;
  }
  return static_cast<std::uint32_t>(playerPreferencesSet(player_settings_path(host_of(host)), k.c_str(), v.c_str()));
}

extern "C" std::uint32_t qorvApplicationHostReadResourceV1(void* host, std::uint32_t kind, const char* locator,
                                                           std::uint32_t locator_length, void* buffer,
                                                           std::uint64_t capacity, std::uint64_t* out_length) noexcept {
  if (host == nullptr || out_length == nullptr || (buffer == nullptr && capacity != 0) ||
      !locator_pair_ok(locator, locator_length)) {
    return kInvalid;
  }
  *out_length = 0;
  const auto& bindings = host_of(host).content_bindings;
  const auto read = b::load_function<cb::ResourceReadFunction>(bindings.data(), cb::kResourceGroup + cb::kGroupFunction);
  // With no reader bound the answer is 1 and the length is 0; on kInvalid above, the caller's
  // length is left untouched.
  if (read == nullptr) return 1;
  return read(b::load_pointer(bindings.data(), cb::kResourceGroup + cb::kGroupContext), kind, locator, locator_length,
              buffer, capacity, out_length);
}

extern "C" std::uint32_t qorvApplicationHostGrantResourceV1(void* host, std::uint32_t kind, const char* locator,
                                                            std::uint32_t locator_length, void* out_grant) noexcept {
  if (out_grant == nullptr) return kInvalid;
  // Cleared before the other checks, so a refusal from here on leaves no stale grant in the
  // caller's record.
  std::memset(out_grant, 0, ss::grant::kSize);
  if (host == nullptr || !locator_pair_ok(locator, locator_length)) return kInvalid;
  const ApplicationHostContext& context = host_of(host);
  // Artifact locators are resolved under the host's own artifacts root and granted as a file;
  // other kinds go to the bound grant function.
  if (kind == ss::kArtifactResourceKind) {
    std::string text;
    if (locator_length == 0 || locator_length > 4096 || !terminated_copy(locator, locator_length, text)) {
      return kInvalid;
    }
    char path[qorv_native::storage::kPathBytes];
    if (qorvApplicationHostResolveArtifactLocatorV1(host, text.c_str(), path, sizeof path) != 1) return 1;
    return qorvCreateFileReadGrantV1(path, out_grant);
  }
  const auto& bindings = context.content_bindings;
  const auto grant = b::load_function<cb::ResourceGrantFunction>(bindings.data(), cb::kResourceGrant);
  if (grant == nullptr) return 1;
  // Takes the same context as the resource read function; only the function pointer has a place of
  // its own.
  return grant(b::load_pointer(bindings.data(), cb::kResourceGroup + cb::kGroupContext), kind, locator, locator_length,
               out_grant);
}

extern "C" int qorvApplicationHostResolveAssetLocatorV1(void* host, const char* locator, char* out_path,
                                                        std::uint64_t capacity) noexcept {
  // -1 marks bad arguments, 0 a missing resolver; otherwise the resolver's answer is returned
  // unchanged.
  if (host == nullptr || locator == nullptr || out_path == nullptr || capacity == 0) return -1;
  const auto& bindings = host_of(host).content_bindings;
  const auto resolve = b::load_function<cb::AssetResolverFunction>(bindings.data(), cb::kAssetResolver);
  if (resolve == nullptr) return 0;
  return resolve(b::load_pointer(bindings.data(), cb::kAssetResolverContext), locator, out_path, capacity);
}

extern "C" int qorvApplicationHostResolveArtifactLocatorV1(void* host, const char* locator, char* out_path,
                                                           std::uint64_t capacity) noexcept {
  if (host == nullptr || locator == nullptr || out_path == nullptr || capacity == 0) return 0;
  const char* root = host_of(host).artifacts_root.data();
  // An empty root means no artifacts root is set, so there is nothing to resolve against.
  if (root[0] == '\0') return 0;
  // The scan stops at 4,097 bytes, one past the 4,096 that the grant call accepts, so an overlong
  // locator arrives with a length that shows it rather than cut to a fitting one.
  return qorv_native::resolve_artifact_locator(root, std::string_view(locator, strnlen(locator, 4097)), out_path,
                                               static_cast<std::size_t>(capacity));
}
