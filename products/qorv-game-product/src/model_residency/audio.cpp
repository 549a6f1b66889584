/*
 * Turns a JSON sound catalogue into residency resources and keeps the wanted sounds loaded from
 * frame to frame. declare_from checks the whole catalogue, appends one specification per entry and
 * returns an AudioDemand that knows each resource id by its asset path. reconcile then marks what
 * the frame demands, lets go of the rest and moves each demanded sound from request through
 * polling to a lease. playable and state_of answer from those leases, and retire gives requests
 * and leases back, so both must be given the same session. A sound that failed keeps its error,
 * and reconcile does not request it again.
 */
#include "qorv_game_product/model_residency/audio.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <limits>
#include <string>

#include "qorv_json/json.h"

namespace qorv_game_product::model_residency {

namespace {

using qorv_residency::ResourceError;

constexpr std::uint8_t kInvalidData = static_cast<std::uint8_t>(ResourceError::InvalidData);
// Shares one byte with the ResourceError codes, so no error may have the value 255.
constexpr std::uint8_t kNoError = 255;
// The closing slash matters: a folder whose name merely begins with "music" does not match.
constexpr std::string_view kMusicFolder = "sounds/music/";

// Demanded in every reconcile that is not silent, whether or not the frame names them. The paths
// are compared whole, so they must match the catalogue's spelling exactly.
constexpr std::array<std::string_view, 5> kAlwaysWanted{
    "sounds/explosion-impact.wav", "sounds/explosion-ship.wav", "sounds/laser-beam-start.wav",
    "sounds/laser-beam-tail.wav", "sounds/rocket-launch.wav"};

// One entry as read, before its rules are checked.
struct Entry {
  // The texts are views into the parsed JSON document and hold only while it lives; declare_from
  // copies the asset path before keeping it.
  std::string_view asset;
  std::string_view sha256;
  std::string_view format;
  std::string_view buffering;
  std::uint64_t input_bytes = 0;
  std::uint64_t prepared_bytes = 0;
  std::uint64_t device_bytes = 0;
};

// A non-negative decimal integer without sign, fraction or exponent.
std::optional<std::uint64_t> unsigned_number(const qorv_json::Value& value) {
  if (!value.is_number()) return std::nullopt;
  const std::string_view text = value.text();
  // Tests the number as written, so 1.0 and 1e3 are refused even though their values are whole.
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::uint64_t number = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
  // A number above the 64-bit range is refused here and does not wrap.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return number;
}

std::optional<std::string_view> text(const qorv_json::Value& value) {
  if (!value.is_string()) return std::nullopt;
  return value.text();
}

// Exactly the seven fields, each once.
std::optional<Entry> read_entry(const qorv_json::Value& value) {
  // With repeated keys refused up front, each bit set below stands for exactly one field.
  if (!value.is_object() || value.repeated_key()) return std::nullopt;
  Entry entry;
  unsigned seen = 0;
  for (const qorv_json::Member member : value.members()) {
    const std::string_view key = member.key();
    const qorv_json::Value v = member.value();
    std::optional<std::string_view> t;
    std::optional<std::uint64_t> n;
    // The conversion is part of the condition, so a known key with a value of the wrong type falls
    // through to the refusal at the end, like an unknown key.
    if (key == "asset" && (t = text(v))) {
      entry.asset = *t;
      seen |= 1u << 0;
    } else if (key == "sha256" && (t = text(v))) {
      entry.sha256 = *t;
      seen |= 1u << 1;
    } else if (key == "format" && (t = text(v))) {
      entry.format = *t;
      seen |= 1u << 2;
    } else if (key == "buffering" && (t = text(v))) {
      entry.buffering = *t;
      seen |= 1u << 3;
    } else if (key == "inputBytes" && (n = unsigned_number(v))) {
      entry.input_bytes = *n;
      seen |= 1u << 4;
    } else if (key == "preparedBytes" && (n = unsigned_number(v))) {
      entry.prepared_bytes = *n;
      seen |= 1u << 5;
    } else if (key == "deviceBytes" && (n = unsigned_number(v))) {
      entry.device_bytes = *n;
      seen |= 1u << 6;
    } else {
      return std::nullopt;
    }
  }
  // All seven low bits set means that no field is missing.
  if (seen != 0x7Fu) return std::nullopt;
  return entry;
}

// The text after the last "." of the last path component, when that "." is
// not the component's first character.
std::optional<std::string_view> extension(std::string_view asset) {
  // Only the last component is searched: "sounds/a.b/c" has no extension, "sounds/c.tar.wav" gives
  // "wav", and "sounds/.wav" has none.
  const std::size_t slash = asset.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? asset : asset.substr(slash + 1);
  const std::size_t dot = last.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return last.substr(dot + 1);
}

// Spaces, backslashes and anything outside ASCII are refused in an asset path.
bool allowed_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '/' || c == '_';
}

// Gives -1 for anything else, which digest_of tests before it combines two digits.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// 64 hexadecimal digits of either case.
std::optional<veva_varu::sha256::Digest> digest_of(std::string_view text) {
  // The length is checked first, so the loop can read two characters for each of the 32 bytes
  // without a bounds test.
  if (text.size() != 64) return std::nullopt;
  veva_varu::sha256::Digest digest{};
  for (std::size_t i = 0; i < digest.size(); ++i) {
    const int high = hex_digit(text[2 * i]);
    const int low = hex_digit(text[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    // The first digit is the high half: "a7" gives 10 * 16 + 7 = 167.
    digest[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  return digest;
}

// The residency entry of one catalogue entry, or none when a rule fails.
std::optional<qorv_residency::ResourceSpec> convert(const Entry& entry, std::uint32_t id) {
  // All rules must hold, and the caller drops the whole catalogue when one does not.
  if (!entry.asset.starts_with("sounds/")) return std::nullopt;
  if (!qorv_presentation::audio::AudioAssetLocator::try_new(entry.asset)) return std::nullopt;
  if (!std::all_of(entry.asset.begin(), entry.asset.end(), allowed_character)) return std::nullopt;
  const auto ext = extension(entry.asset);
  std::uint32_t format = 0;
  if (entry.format == "wav") {
    // Format, buffering and extension must agree. The comparison is case-sensitive, and a missing
    // extension counts as different, so "WAV" and no extension both fail.
    if (entry.buffering != "single" || ext != "wav") return std::nullopt;
    format = audio::kWavSingleFormat;
  } else if (entry.format == "mp3") {
    // Queued playback is for music alone: an mp3 outside the music folder is refused, while a wav
    // may lie anywhere under "sounds/".
    if (entry.buffering != "queued" || !entry.asset.starts_with(kMusicFolder) || ext != "mp3") return std::nullopt;
    format = audio::kMp3QueuedFormat;
  } else {
    return std::nullopt;
  }
  const auto digest = digest_of(entry.sha256);
  if (!digest) return std::nullopt;
  // A size of 0 is refused as a missing limit would be; each of the three must be given as a
  // positive count.
  if (entry.input_bytes == 0 || entry.prepared_bytes == 0 || entry.device_bytes == 0) return std::nullopt;
  // The residency manifest bounds a resource's input and prepared bytes
  // together by one 64-bit count.
  if (entry.prepared_bytes > std::numeric_limits<std::uint64_t>::max() - entry.input_bytes) return std::nullopt;
  auto source = qorv_residency::ResourceSource::try_new(audio::kSoundSourceKind, entry.asset);
  const auto resource_id = qorv_residency::ResourceId::try_new(id);
  if (!source || !resource_id) return std::nullopt;
  return qorv_residency::ResourceSpec{
      .id = *resource_id,
      .source = *source,
      .digest = *digest,
      .kind = qorv_residency::resource_kind::kSound,
      .format = format,
      .limits = {.input_bytes = entry.input_bytes,
                 .prepared_bytes = entry.prepared_bytes,
                 .device_bytes = entry.device_bytes},
      .dependencies = {},
  };
}

// A sink gets the line without a line end; only the fallback to stderr adds one.
void write_line(const ErrorLineSink& errors, std::string line) {
  if (errors) {
    errors(line);
  } else {
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
}

void write_error_line(const ErrorLineSink& errors, std::string_view asset, ResourceError error) {
  std::string line = "[audio-residency] status=failed asset=";
  line.append(asset);
  line.append(" error=");
  line.append(qorv_residency::name(error));
  write_line(errors, std::move(line));
}

std::uint8_t code(ResourceError error) { return static_cast<std::uint8_t>(error); }

}  // namespace

namespace audio {

// Sound stays on for an unset or empty value, "0" and "false" in any case. Anything else turns it
// off, "no" and "off" included.
bool disabled_by(std::optional<std::string_view> value) {
  if (!value || value->empty() || *value == "0") return false;
  // Only a text of five characters can be "false", so others are not copied.
  if (value->size() == 5) {
    std::string lower(*value);
    for (char& c : lower) {
      // Lowered by hand for ASCII only, so the result does not depend on the locale.
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (lower == "false") return false;
  }
  return true;
}

bool always_wanted(std::string_view asset) {
  return std::find(kAlwaysWanted.begin(), kAlwaysWanted.end(), asset) != kAlwaysWanted.end();
}

}  // namespace audio

// All checks are done on local lists and `specifications` is extended only at the very end, so a
// refused catalogue leaves it as it was.
std::expected<AudioDemand, std::uint8_t> AudioDemand::declare_from(
    std::string_view catalogue, std::vector<qorv_residency::ResourceSpec>& specifications, bool disabled) {
  std::uint32_t highest = 0;
  // New ids follow the highest one in use: after 40 the first sound gets 41, and with an empty
  // list it gets 1.
  for (const auto& resource_spec : specifications) highest = std::max(highest, resource_spec.id.get());

  const auto document = qorv_json::parse(catalogue);
  if (!document) return std::unexpected(kInvalidData);
  const qorv_json::Value root = document->root();
  if (!root.is_object() || root.repeated_key()) return std::unexpected(kInvalidData);
  std::optional<std::uint64_t> schema;
  std::optional<qorv_json::Value> list;
  for (const qorv_json::Member member : root.members()) {
    if (member.key() == "schemaVersion") {
      schema = unsigned_number(member.value());
      if (!schema) return std::unexpected(kInvalidData);
    } else if (member.key() == "assets" && member.value().is_array()) {
      list = member.value();
    } else {
      // Reached by an unknown key and also by "assets" when it is not an array.
      return std::unexpected(kInvalidData);
    }
  }
  // A missing version is an empty optional, which is unequal to 1 and so refused as well.
  if (schema != 1u || !list) return std::unexpected(kInvalidData);
  const qorv_json::Items items = list->items();
  // The upper bound also limits the work below, where each entry is compared with all earlier
  // ones.
  if (items.size() < 1 || items.size() > audio::kMaxAssets) return std::unexpected(kInvalidData);

  std::vector<qorv_residency::ResourceSpec> sounds;
  std::vector<std::pair<std::string, AudioAsset>> entries;
  sounds.reserve(items.size());
  entries.reserve(items.size());
  // Held in 64 bits so that the step past the largest 32-bit id does not wrap to 0; the loop
  // refuses an id that no longer fits.
  std::uint64_t next = std::uint64_t{highest} + 1;
  for (const qorv_json::Value item : items) {
    const auto entry = read_entry(item);
    if (!entry || next > std::numeric_limits<std::uint32_t>::max()) return std::unexpected(kInvalidData);
    auto resource_spec = convert(*entry, static_cast<std::uint32_t>(next));
    if (!resource_spec) return std::unexpected(kInvalidData);
    for (const auto& [key, unused] : entries) {
      // One path may appear only once, since the path is the key under which the sound is found
      // later.
      if (key == entry->asset) return std::unexpected(kInvalidData);
    }
    // Two entries of one file in one format are one residency resource to
    // the manifest, which refuses them when their limits differ: a
    // catalogue that gives one file two sets of limits contradicts itself.
    for (const auto& earlier : sounds) {
      if (earlier.digest == resource_spec->digest && earlier.format == resource_spec->format &&
          earlier.limits != resource_spec->limits) {
        return std::unexpected(kInvalidData);
      }
    }
    AudioAsset asset;
    // Read before the specification is moved into the list below.
    asset.resource_id = resource_spec->id.get();
    asset.always_wanted = audio::always_wanted(entry->asset);
    entries.emplace_back(std::string(entry->asset), asset);
    sounds.push_back(std::move(*resource_spec));
    ++next;
  }

  AudioDemand demand;
  for (auto& [key, asset] : entries) demand.assets_.emplace(std::move(key), asset);
  demand.disabled_ = disabled;
  for (auto& resource_spec : sounds) specifications.push_back(std::move(resource_spec));
  return demand;
}

// Carries on after a failure so that one bad sound does not keep the others held. Returns the code
// of the first error, or 255 when there was none.
std::uint8_t AudioDemand::retire(qorv_residency::ResourceSession& session) {
  std::uint8_t first = kNoError;
  const auto note = [&first](ResourceError error) {
    if (first == kNoError) first = code(error);
  };
  for (auto& [key, asset] : assets_) {
    // A sound holds a request or a lease, never both: reconcile drops the request before it stores
    // the lease and makes no request while there is one.
    if (asset.request) {
      if (auto cancelled = session.cancel(*asset.request); !cancelled) {
        note(cancelled.error());
        // The request stays recorded after a failed cancel or forget, so a later call can try it
        // again. A lease is dropped even when its release fails.
        continue;
      }
      if (auto forgotten = session.forget(*asset.request); !forgotten) {
        note(forgotten.error());
        continue;
      }
      asset.request.reset();
    } else if (asset.lease) {
      if (auto released = session.release(*asset.lease); !released) note(released.error());
      asset.lease.reset();
    }
  }
  return first;
}

std::expected<void, ResourceError> AudioDemand::reconcile(
    qorv_residency::ResourceSession& session, std::span<const qorv_presentation::audio::AudioAssetLocator> sources,
    const ErrorLineSink& errors) {
  // Said once for each AudioDemand, and not when sound was turned off on purpose.
  if (!sound_output_ && !disabled_ && !reported_no_output_) {
    reported_no_output_ = true;
    write_line(errors, "[audio-residency] status=no-device sounds=" + std::to_string(assets_.size()) +
                           " no audio device: the game runs without sound");
  }
  // Demand is worked out anew in each call. When silent() holds nothing is demanded, so the next
  // pass gives back every request and lease.
  for (auto& [key, asset] : assets_) asset.demanded = asset.always_wanted && !silent();
  if (!silent()) {
    for (const auto& source : sources) {
      const auto it = assets_.find(source.as_str());
      // Sources missing from the catalogue are passed over without an error.
      if (it != assets_.end()) it->second.demanded = true;
    }
  }
  // What the frame no longer names is let go.
  for (auto& [key, asset] : assets_) {
    if (asset.demanded) continue;
    if (asset.request) {
      // Cancelled first and forgotten second, and the ticket is cleared only after both succeed.
      // An error ends the call here, leaving the remaining sounds for a later one.
      if (auto r = session.cancel(*asset.request); !r) return std::unexpected(r.error());
      if (auto r = session.forget(*asset.request); !r) return std::unexpected(r.error());
      asset.request.reset();
    }
    if (asset.lease) {
      if (auto r = session.release(*asset.lease); !r) return std::unexpected(r.error());
      asset.lease.reset();
    }
  }
  for (auto& [key, asset] : assets_) {
    // Sounds already leased need nothing more, and failed ones are skipped so that their error is
    // reported once and not in each frame.
    if (!asset.demanded || asset.lease || asset.error != kNoError) continue;
    if (!asset.request) {
      qorv_residency::RequestOptions options;
      // The folder is tested first, so a sound under it gets the music priority even if it were
      // also always wanted.
      options.priority = key.size() >= kMusicFolder.size() && key.starts_with(kMusicFolder) ? audio::kMusicPriority
                         : asset.always_wanted                                                ? audio::kAlwaysWantedPriority
                                                                                              : audio::kEffectPriority;
      // The id came from a valid ResourceId in declare_from, so the result is used without a test.
      auto ticket = session.request(*qorv_residency::ResourceId::try_new(asset.resource_id), options);
      if (ticket) {
        asset.request = *ticket;
      } else if (ticket.error() != ResourceError::Busy) {
        // Busy is left out on purpose: no error is stored, and the next call simply asks again.
        asset.error = code(ticket.error());
        write_error_line(errors, key, ticket.error());
      }
      // A new request is first polled in the next call, so a sound takes at least two calls to
      // become resident.
      continue;
    }
    const auto status = session.poll(*asset.request);
    if (!status) return std::unexpected(status.error());
    switch (status->state) {
      case qorv_residency::ResidencyState::Failed:
      case qorv_residency::ResidencyState::Cancelled: {
        // Forgotten before the error is stored, so a failed sound no longer holds a place in the
        // session.
        if (auto r = session.forget(*asset.request); !r) return std::unexpected(r.error());
        asset.request.reset();
        // A cancelled or failed request may carry no error of its own and is then recorded as
        // invalid data.
        const ResourceError error = status->error.value_or(ResourceError::InvalidData);
        asset.error = code(error);
        write_error_line(errors, key, error);
        break;
      }
      case qorv_residency::ResidencyState::Resident: {
        auto lease = session.retain(*asset.request);
        if (!lease) {
          // The request is kept, so the next call polls it and tries for the lease again.
          if (lease.error() == ResourceError::Busy) break;
          return std::unexpected(lease.error());
        }
        // The lease is taken before the request is forgotten, so the sound is held by one or the
        // other throughout. If forgetting fails, the new lease is given back and the request stays
        // recorded.
        if (auto r = session.forget(*asset.request); !r) {
          (void)session.release(*lease);
          return std::unexpected(r.error());
        }
        asset.request.reset();
        asset.lease = *lease;
        break;
      }
      // Any other state means the sound is still on its way; the request waits for the next call.
      default:
        break;
    }
  }
  return {};
}

// True only with a lease in hand, so a sound still loading is not playable yet.
bool AudioDemand::playable(std::string_view asset) const {
  if (silent()) return false;
  const auto it = assets_.find(asset);
  return it != assets_.end() && it->second.error == kNoError && it->second.lease.has_value();
}

// Separates sounds that cannot be had (silent, unknown or failed) from those not loaded yet, which
// get the default state. Only a resident sound carries its lease.
AudioResidencyState AudioDemand::state_of(std::string_view asset) const {
  const auto it = assets_.find(asset);
  if (silent() || it == assets_.end() || it->second.error != kNoError) return {AudioStanding::Unavailable, {}};
  if (!it->second.lease) return {};
  return {AudioStanding::Resident, it->second.lease};
}

}  // namespace qorv_game_product::model_residency
