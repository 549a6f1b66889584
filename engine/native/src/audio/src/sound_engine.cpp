// The audio context and the sound handles over it. The process-wide state
// (active effect ids, one-time report flags, counters, the buffer cache) is
// file-local and used from the main thread only.
#include <AL/al.h>
#include <AL/alc.h>
#include <AL/efx.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include <sndfile.h>

#include "qorv_native/audio_context.h"
#include "qorv_native/audio_preparation.h"
#include "qorv_native/audio_promotion.h"
#include "qorv_native/sounds.h"

namespace qorv_native {

// Owns the device, context and effect objects when made by createAudioContext. A lent one has a
// null device and no effects, and its OpenAL context is left open at destruction.
struct AudioContext {
  std::uint64_t references = 1;
  ALCdevice* device = nullptr;  // null for a lent context
  ALCcontext* context = nullptr;
  ALuint reverbEffect = 0;
  ALuint reverbSlot = 0;
  bool reverbEnabled = false;
  ALuint bassTrimFilter = 0;
  bool bassTrimEnabled = false;
};

// Decoded sound shared by the handles that loaded the same path. Either buffer or chunks is
// filled, depending on kind; references counts the handles, and the entry leaves the map with the
// last one.
struct SoundResources {
  std::string path;
  std::uint32_t kind = 0;  // 0 whole, 1 streamed
  ALuint buffer = 0;
  std::vector<ALuint> chunks;
  std::uint64_t references = 0;
};

// A handle holds at most one of file and resident, with one reference on it. A silent handle has
// source 0 and neither of them, so playback calls on it do nothing.
struct PlayableSound {
  ALuint source = 0;
  SoundResources* file = nullptr;
  ResidentAudioResources* resident = nullptr;
  bool silent = false;
  bool reverbSendApplied = false;
  bool bassTrimApplied = false;
  bool distanceFilterApplied = false;
};

namespace {

struct Efx {
  LPALGENEFFECTS genEffects = nullptr;
  LPALDELETEEFFECTS deleteEffects = nullptr;
  LPALEFFECTI effecti = nullptr;
  LPALEFFECTF effectf = nullptr;
  LPALGENAUXILIARYEFFECTSLOTS genSlots = nullptr;
  LPALDELETEAUXILIARYEFFECTSLOTS deleteSlots = nullptr;
  LPALAUXILIARYEFFECTSLOTI sloti = nullptr;
  LPALGENFILTERS genFilters = nullptr;
  LPALDELETEFILTERS deleteFilters = nullptr;
  LPALFILTERI filteri = nullptr;
  LPALFILTERF filterf = nullptr;

  // A partly filled table is treated as no EFX at all: createAudioContext passes the result on as
  // hasEfx, and the setup functions then touch none of these pointers.
  bool load() {
    genEffects = reinterpret_cast<LPALGENEFFECTS>(alGetProcAddress("alGenEffects"));
    deleteEffects = reinterpret_cast<LPALDELETEEFFECTS>(alGetProcAddress("alDeleteEffects"));
    effecti = reinterpret_cast<LPALEFFECTI>(alGetProcAddress("alEffecti"));
    effectf = reinterpret_cast<LPALEFFECTF>(alGetProcAddress("alEffectf"));
    genSlots = reinterpret_cast<LPALGENAUXILIARYEFFECTSLOTS>(alGetProcAddress("alGenAuxiliaryEffectSlots"));
    deleteSlots = reinterpret_cast<LPALDELETEAUXILIARYEFFECTSLOTS>(alGetProcAddress("alDeleteAuxiliaryEffectSlots"));
    sloti = reinterpret_cast<LPALAUXILIARYEFFECTSLOTI>(alGetProcAddress("alAuxiliaryEffectSloti"));
    genFilters = reinterpret_cast<LPALGENFILTERS>(alGetProcAddress("alGenFilters"));
    deleteFilters = reinterpret_cast<LPALDELETEFILTERS>(alGetProcAddress("alDeleteFilters"));
    filteri = reinterpret_cast<LPALFILTERI>(alGetProcAddress("alFilteri"));
    filterf = reinterpret_cast<LPALFILTERF>(alGetProcAddress("alFilterf"));
    return genEffects && deleteEffects && effecti && effectf && genSlots && deleteSlots && sloti && genFilters &&
           deleteFilters && filteri && filterf;
  }
};

Efx efx;
// Effect ids of the context made by createAudioContext; 0 means the effect is off, and sources are
// then left dry or unfiltered. Lent contexts do not change them.
ALuint activeArenaReverbSlot = 0;
ALuint activeEngineBassTrimFilter = 0;
bool distanceFilterAvailable = false;
// Set when alGenSources fails, so later loads go silent without decoding anything. Destroying a
// handle that has a source, or creating a context, clears it.
bool nativeSourceExhausted = false;
bool reportedSourceLimit = false;
bool reportedSourceExhaustion = false;
bool reportedReverbSend = false;
bool reportedBassTrim = false;
bool reportedDistanceFilter = false;
// These two make the setup functions provoke a real AL error so that the fallback path runs. They
// take effect at the next createAudioContext.
bool injectReverbFailure = false;
bool injectBassTrimFailure = false;

// peak keeps the highest live value and does not fall; remove stops at 0, so an extra call cannot
// wrap the unsigned count.
struct Counter {
  std::size_t live = 0;
  std::size_t peak = 0;
  void add() {
    ++live;
    if (live > peak) peak = live;
  }
  void remove() {
    if (live > 0) --live;
  }
};
Counter sounds;
Counter sources;
Counter silents;
std::size_t silentFallbacks = 0;
std::size_t liveEffects = 0;
std::size_t liveSlots = 0;
std::size_t liveFilters = 0;
std::unordered_map<std::string, SoundResources*> soundResourcesMap;
// Returned when a handle cannot be allocated. Several callers may hold it at once, so destroySound
// adjusts the counters for it but must not delete it.
PlayableSound emergencySilentSound{0, nullptr, nullptr, true, false, false, false};

// Set to a non-empty value other than "0" and "false" (any letter case).
bool switched_on(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] == '\0' || std::strcmp(value, "0") == 0) return false;
  return strcasecmp(value, "false") != 0;
}

// AL holds an error until it is read, so old ones are drained before a group of calls is checked.
void clear_errors() {
  while (alGetError() != AL_NO_ERROR) {
  }
}

// Only the exact state "enabled" reports wet sources and counts of 1; disabled, unsupported and
// fallback print 0.
void print_environment(const char* state, bool reverbLine) {
  if (reverbLine) {
    const bool enabled = std::strcmp(state, "enabled") == 0;
    std::printf("[audio-environment] arenaReverb=%s profile=metallic-arena-v1 worldSources=%s relativeSources=dry "
                "effects=%d slots=%d\n",
                state, enabled ? "wet" : "dry", enabled ? 1 : 0, enabled ? 1 : 0);
  } else {
    std::printf("[audio-environment] engineBassTrim=%s profile=engine-low-shelf-v1 gain=1.00 gainLF=0.50 "
                "gainHF=1.00 filters=%d\n",
                state, std::strcmp(state, "enabled") == 0 ? 1 : 0);
  }
  std::fflush(stdout);
}

// Builds the effect, then the slot that plays it, and publishes them to the context and the
// globals only when both work. A failure ends in dry audio and a printed state, not in an error
// for the caller.
void setup_reverb(AudioContext* context, bool hasEfx) {
  if (switched_on("QORV_ARENA_REVERB_DISABLED")) return print_environment("disabled", true);
  if (!hasEfx) return print_environment("unsupported", true);
  clear_errors();
  ALuint effect = 0;
  efx.genEffects(1, &effect);
  bool ok = alGetError() == AL_NO_ERROR;
  if (ok) {
    efx.effecti(effect, AL_EFFECT_TYPE, AL_EFFECT_REVERB);
    efx.effectf(effect, AL_REVERB_DENSITY, 0.78f);
    efx.effectf(effect, AL_REVERB_DIFFUSION, 0.68f);
    efx.effectf(effect, AL_REVERB_GAIN, 0.16f);
    efx.effectf(effect, AL_REVERB_GAINHF, 0.55f);
    efx.effectf(effect, AL_REVERB_DECAY_TIME, 1.8f);
    efx.effectf(effect, AL_REVERB_DECAY_HFRATIO, 0.65f);
    efx.effectf(effect, AL_REVERB_REFLECTIONS_GAIN, 0.12f);
    efx.effectf(effect, AL_REVERB_REFLECTIONS_DELAY, 0.018f);
    efx.effectf(effect, AL_REVERB_LATE_REVERB_GAIN, 0.75f);
    efx.effectf(effect, AL_REVERB_LATE_REVERB_DELAY, 0.028f);
    efx.effectf(effect, AL_REVERB_AIR_ABSORPTION_GAINHF, 0.994f);
    efx.effectf(effect, AL_REVERB_ROOM_ROLLOFF_FACTOR, 0.0f);
    efx.effecti(effect, AL_REVERB_DECAY_HFLIMIT, AL_TRUE);
    if (injectReverbFailure) efx.effectf(effect, AL_REVERB_DENSITY, -1.0f);  // out of range: AL_INVALID_VALUE
    // One check covers the whole run of settings, because AL keeps the first error until
    // alGetError reads it.
    ok = alGetError() == AL_NO_ERROR;
  }
  ALuint slot = 0;
  if (ok) {
    efx.genSlots(1, &slot);
    ok = alGetError() == AL_NO_ERROR;
    if (ok) {
      efx.sloti(slot, AL_EFFECTSLOT_EFFECT, static_cast<ALint>(effect));
      ok = alGetError() == AL_NO_ERROR;
    }
  }
  // An id still at 0 was not generated, so a failure at either stage removes just what exists.
  if (!ok) {
    if (slot != 0) efx.deleteSlots(1, &slot);
    if (effect != 0) efx.deleteEffects(1, &effect);
    clear_errors();
    return print_environment("fallback", true);
  }
  context->reverbEffect = effect;
  context->reverbSlot = slot;
  context->reverbEnabled = true;
  ++liveEffects;
  ++liveSlots;
  activeArenaReverbSlot = slot;
  print_environment("enabled", true);
}

// Follows the pattern of setup_reverb with a single filter. The band-pass halves the low
// frequencies with GAINLF 0.5 and leaves the overall and high gains at 1.0.
void setup_bass_trim(AudioContext* context, bool hasEfx) {
  if (switched_on("QORV_ENGINE_BASS_TRIM_DISABLED")) return print_environment("disabled", false);
  if (!hasEfx) return print_environment("unsupported", false);
  clear_errors();
  ALuint filter = 0;
  efx.genFilters(1, &filter);
  bool ok = alGetError() == AL_NO_ERROR;
  if (ok) {
    efx.filteri(filter, AL_FILTER_TYPE, AL_FILTER_BANDPASS);
    efx.filterf(filter, AL_BANDPASS_GAIN, 1.0f);
    efx.filterf(filter, AL_BANDPASS_GAINLF, 0.5f);
    efx.filterf(filter, AL_BANDPASS_GAINHF, 1.0f);
    if (injectBassTrimFailure) efx.filterf(filter, AL_BANDPASS_GAIN, -1.0f);
    ok = alGetError() == AL_NO_ERROR;
  }
  if (!ok) {
    if (filter != 0) efx.deleteFilters(1, &filter);
    clear_errors();
    return print_environment("fallback", false);
  }
  context->bassTrimFilter = filter;
  context->bassTrimEnabled = true;
  ++liveFilters;
  activeEngineBassTrimFilter = filter;
  print_environment("enabled", false);
}

bool context_current() { return alcGetCurrentContext() != nullptr; }

// The early return keeps a handle from being counted twice; destroySound takes back one silent
// count per handle.
void make_silent(PlayableSound* sound) {
  if (sound->silent) return;
  sound->silent = true;
  ++silentFallbacks;
  silents.add();
}

// Returns a handle in every case and counts it in sounds. It comes back already silent when audio
// is switched off, no context is current, AL ran out of sources or the limit is reached, so
// callers test silent before loading anything.
PlayableSound* allocatePlayableSound() {
  PlayableSound* sound = new (std::nothrow) PlayableSound{};
  if (sound == nullptr) {
    std::fputs("Failed to allocate sound; using emergency silent handle\n", stderr);
    sound = &emergencySilentSound;
  }
  sounds.add();
  const std::size_t limit = getSoundSourceLimit();
  bool may = !switched_on("QORV_AUDIO_DISABLED") && context_current() && !nativeSourceExhausted;
  // With a limit of 32, a sound is admitted while 31 sources are live and silenced once 32 are. A
  // limit of 0 silences everything.
  if (may && sources.live >= limit) {
    may = false;
    if (!reportedSourceLimit) {
      reportedSourceLimit = true;
      std::fprintf(stderr, "OpenAL source limit reached (%zu); lower-priority cues will be silent\n", limit);
    }
  }
  // The shared handle is silent from the start, so make_silent would return early and miss the
  // counts.
  if (sound == &emergencySilentSound) {
    ++silentFallbacks;
    silents.add();
  } else if (!may) {
    make_silent(sound);
  }
  return sound;
}

// Drops one handle's reference. The last one removes the map entry, so a later load decodes the
// file again. AL buffers are deleted only while a context is current; the record is freed either
// way.
void release_resources(SoundResources* resources) {
  if (resources == nullptr || --resources->references != 0) return;
  soundResourcesMap.erase(resources->path);
  if (context_current()) {
    if (resources->buffer != 0) alDeleteBuffers(1, &resources->buffer);
    if (!resources->chunks.empty()) alDeleteBuffers(static_cast<ALsizei>(resources->chunks.size()), resources->chunks.data());
  }
  delete resources;
}

// Both releases accept null, so this works for file, resident and empty handles. Clearing the
// pointers means a second call finds nothing to release.
void release_handle_resources(PlayableSound* sound) {
  release_resources(sound->file);
  sound->file = nullptr;
  releaseResidentAudio(sound->resident);
  sound->resident = nullptr;
}

// Turns a handle that already holds its resources into a playable source. It also handles failure:
// without a usable source the resources are released and the handle becomes silent, while a
// refused effect is just left off. The label appears only in messages.
void configurePreparedSound(PlayableSound* sound, const SoundOptions& options, const char* label) {
  clear_errors();
  ALuint source = 0;
  alGenSources(1, &source);
  if (alGetError() != AL_NO_ERROR || source == 0) {
    if (!reportedSourceExhaustion) {
      reportedSourceExhaustion = true;
      std::fprintf(stderr,
                   "OpenAL source allocation exhausted at %zu live sources; lower-priority cues will be silent\n",
                   sources.live);
    }
    nativeSourceExhausted = true;
    release_handle_resources(sound);
    make_silent(sound);
    return;
  }
  if (sound->resident != nullptr) {
    AudioPromotionView view;
    viewResidentAudio(sound->resident, &view);
    // Mode 2 plays its buffers in order as a queue; mode 1 has its one buffer attached directly.
    if (view.mode == 2) {
      alSourceQueueBuffers(source, static_cast<ALsizei>(view.count), view.buffers);
    } else if (view.count > 0) {
      alSourcei(source, AL_BUFFER, static_cast<ALint>(view.buffers[0]));
    }
  } else if (!sound->file->chunks.empty()) {
    alSourceQueueBuffers(source, static_cast<ALsizei>(sound->file->chunks.size()), sound->file->chunks.data());
  } else {
    alSourcei(source, AL_BUFFER, static_cast<ALint>(sound->file->buffer));
  }
  // On a queued source, looping repeats the whole queue and not just the last chunk.
  alSourcei(source, AL_LOOPING, options.looping == 1 ? AL_TRUE : AL_FALSE);
  alSourcei(source, AL_SOURCE_RELATIVE, options.relative == 1 ? AL_TRUE : AL_FALSE);
  // A negative gain here selects the default of 1.0, whereas setSoundGain turns negative values
  // into 0.0.
  alSourcef(source, AL_GAIN, options.gain < 0.0f ? 1.0f : options.gain);
  if (alGetError() != AL_NO_ERROR) {
    std::fprintf(stderr, "Failed to configure OpenAL source for: %s; using silence\n", label);
    // The source must go before the resources, since AL refuses to delete a buffer that a source
    // still uses.
    alDeleteSources(1, &source);
    release_handle_resources(sound);
    make_silent(sound);
    return;
  }
  const bool relative = options.relative == 1;
  // Relative sources stay dry. For engine sounds the bass trim goes on the send as well, or the
  // reverb would bring back bass that the direct filter takes out.
  if (!relative && options.reverbSend == 1 && activeArenaReverbSlot != 0) {
    const bool engine = options.engine == 1 && activeEngineBassTrimFilter != 0;
    clear_errors();
    alSource3i(source, AL_AUXILIARY_SEND_FILTER, static_cast<ALint>(activeArenaReverbSlot), 0,
               engine ? static_cast<ALint>(activeEngineBassTrimFilter) : AL_FILTER_NULL);
    bool ok = alGetError() == AL_NO_ERROR;
    // If the filtered send is refused, an unfiltered one is tried before giving up. Even then the
    // source stays usable without reverb.
    if (!ok && engine) {
      alSource3i(source, AL_AUXILIARY_SEND_FILTER, static_cast<ALint>(activeArenaReverbSlot), 0, AL_FILTER_NULL);
      ok = alGetError() == AL_NO_ERROR;
    }
    if (ok) {
      sound->reverbSendApplied = true;
    } else if (!reportedReverbSend) {
      reportedReverbSend = true;
      std::fputs("OpenAL arena reverb send failed; retaining dry world audio\n", stderr);
    }
  }
  if (options.engine == 1 && activeEngineBassTrimFilter != 0) {
    clear_errors();
    alSourcei(source, AL_DIRECT_FILTER, static_cast<ALint>(activeEngineBassTrimFilter));
    if (alGetError() != AL_NO_ERROR) {
      alSourcei(source, AL_DIRECT_FILTER, AL_FILTER_NULL);
      clear_errors();
      if (!reportedBassTrim) {
        reportedBassTrim = true;
        std::fputs("OpenAL engine bass trim failed; retaining unfiltered engine audio\n", stderr);
      }
    } else {
      sound->bassTrimApplied = true;
    }
  }
  // AL_AIR_ABSORPTION_FACTOR accepts 0 to 10, so larger values are skipped and not clamped; 0 is
  // the AL default and needs no call.
  if (!relative && options.airAbsorption > 0.0f && options.airAbsorption <= 10.0f && distanceFilterAvailable) {
    clear_errors();
    alSourcef(source, AL_AIR_ABSORPTION_FACTOR, options.airAbsorption);
    if (alGetError() != AL_NO_ERROR) {
      if (!reportedDistanceFilter) {
        reportedDistanceFilter = true;
        std::fputs("OpenAL explosion distance filtering failed; retaining ordinary positional attenuation\n", stderr);
      }
    } else {
      sound->distanceFilterApplied = true;
    }
  }
  // Stored last: until here the handle has source 0, so the failure exits above leave nothing for
  // destroySound to delete or uncount.
  sound->source = source;
  sources.add();
}

bool ends_with_mp3(const std::string& path) {
  if (path.size() < 4) return false;
  return strcasecmp(path.c_str() + path.size() - 4, ".mp3") == 0;
}

// Float reports 32 and unknown encodings 0; decode accepts just 16 and 24, so both are refused.
int wav_bits(int format) {
  switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
      return 8;
    case SF_FORMAT_PCM_16:
      return 16;
    case SF_FORMAT_PCM_24:
      return 24;
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT:
      return 32;
    case SF_FORMAT_DOUBLE:
      return 64;
    default:
      return 0;
  }
}

// Decodes the file into a preparation (16-bit interleaved PCM); null after
// printing why.
AudioPreparation* decode(const std::string& path) {
  const bool mp3 = ends_with_mp3(path);
  if (!mp3) {
    // libsndfile is used only to read the format from the header, and the file is closed again;
    // decoding works on the bytes read below. MP3 files skip this check.
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) {
      std::fprintf(stderr, "Error opening WAV file: %s\n", path.c_str());
      return nullptr;
    }
    sf_close(file);
    const int bits = wav_bits(info.format);
    if ((bits != 16 && bits != 24) || (info.channels != 1 && info.channels != 2)) {
      std::fprintf(stderr, "Unsupported WAV format: %s bits=%d channels=%d\n", path.c_str(), bits, info.channels);
      return nullptr;
    }
  }
  // An unreadable file leaves bytes empty, which takes the same failure path as a decoding error.
  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> bytes;
  if (in) bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  AudioPreparation* preparation = nullptr;
  const std::uint32_t status =
      bytes.empty() ? 1u
                    : audioPreparationCreate(bytes.data(), bytes.size(), mp3 ? kAudioFormatMp3 : kAudioFormatWav,
                                             std::numeric_limits<std::uint64_t>::max(), nullptr, nullptr, &preparation);
  if (status != 0) {
    std::fprintf(stderr, mp3 ? "Error decoding MP3 file: %s\n" : "Error decoding WAV file: %s\n", path.c_str());
    return nullptr;
  }
  return preparation;
}

// Fills buffer for kind 0 and chunks otherwise. On false, the ids generated so far stay recorded
// in resources so that free_unregistered can delete them.
bool upload(SoundResources* resources, const AudioPreparationView& view) {
  const char* path = resources->path.c_str();
  const std::uint64_t bytes = view.sampleCount * 2;
  // The limit applies to the whole sound, so splitting into chunks does not let a streamed one
  // exceed 2147483647 bytes.
  if (bytes > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()) ||
      view.sampleRate > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())) {
    std::fprintf(stderr, "Decoded sound exceeds OpenAL upload limits: %s\n", path);
    return false;
  }
  const ALenum format = view.channels == 2 ? AL_FORMAT_STEREO16 : AL_FORMAT_MONO16;
  const auto rate = static_cast<ALsizei>(view.sampleRate);
  clear_errors();
  if (resources->kind == 0) {
    alGenBuffers(1, &resources->buffer);
    if (alGetError() != AL_NO_ERROR) {
      resources->buffer = 0;
      std::fprintf(stderr, "Failed to generate OpenAL buffer for: %s\n", path);
      return false;
    }
    alBufferData(resources->buffer, format, view.samples, static_cast<ALsizei>(bytes), rate);
    if (alGetError() != AL_NO_ERROR) {
      std::fprintf(stderr, "Failed to upload audio data to OpenAL buffer: %s\n", path);
      return false;
    }
    return true;
  }
  // Whole frames per chunk: 1 MiB is a multiple of 2 and 4 bytes.
  const std::uint64_t count = (bytes + kStreamedChunkBytes - 1) / kStreamedChunkBytes;
  // With the space reserved here, push_back in the loop cannot throw and lose a generated buffer.
  try {
    resources->chunks.reserve(count);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "Failed to allocate queued soundtrack buffers for: %s\n", path);
    return false;
  }
  const auto* pcm = reinterpret_cast<const std::uint8_t*>(view.samples);
  for (std::uint64_t i = 0; i < count; ++i) {
    ALuint buffer = 0;
    alGenBuffers(1, &buffer);
    if (alGetError() != AL_NO_ERROR) {
      std::fprintf(stderr, "Failed to generate queued soundtrack chunk for: %s\n", path);
      return false;
    }
    // Recorded before the upload, so that a failed alBufferData still leaves the id where the
    // cleanup finds it.
    resources->chunks.push_back(buffer);
    const std::uint64_t offset = i * kStreamedChunkBytes;
    // The last chunk takes what is left. With 1 MiB chunks, 2621440 bytes give 3 of them at
    // offsets 0, 1048576 and 2097152, the last holding 524288 bytes.
    const std::uint64_t size = bytes - offset < kStreamedChunkBytes ? bytes - offset : kStreamedChunkBytes;
    alBufferData(buffer, format, pcm + offset, static_cast<ALsizei>(size), rate);
    if (alGetError() != AL_NO_ERROR) {
      std::fprintf(stderr, "Failed to upload queued soundtrack chunk for: %s\n", path);
      return false;
    }
  }
  return true;
}

// For resources that did not reach the map. release_resources cannot serve here, because
// references is still 0 and decrementing it would wrap.
void free_unregistered(SoundResources* resources) {
  if (context_current()) {
    if (resources->buffer != 0) alDeleteBuffers(1, &resources->buffer);
    if (!resources->chunks.empty()) alDeleteBuffers(static_cast<ALsizei>(resources->chunks.size()), resources->chunks.data());
  }
  delete resources;
}

// The cached or freshly decoded resources of `path` with one more
// reference; null after printing why.
SoundResources* acquire_resources(const std::string& path, std::uint32_t kind) {
  const auto cached = soundResourcesMap.find(path);
  if (cached != soundResourcesMap.end()) {
    // Entries are keyed by path alone. While a path is held as whole, a request for it as streamed
    // gets null, and the reverse; loadSound turns that into a silent handle.
    if (cached->second->kind != kind) return nullptr;
    ++cached->second->references;
    return cached->second;
  }
  AudioPreparation* preparation = decode(path);
  if (preparation == nullptr) return nullptr;
  AudioPreparationView view;
  viewAudioPreparation(preparation, &view);
  auto* resources = new (std::nothrow) SoundResources{};
  if (resources == nullptr) {
    std::fprintf(stderr, "Error allocating sound resources for: %s\n", path.c_str());
    destroyAudioPreparation(preparation);
    return nullptr;
  }
  resources->path = path;
  resources->kind = kind;
  const bool uploaded = upload(resources, view);
  // alBufferData copies the samples, so the decoded PCM can go as soon as the upload is over,
  // whether it worked or not.
  destroyAudioPreparation(preparation);
  if (!uploaded) {
    free_unregistered(resources);
    return nullptr;
  }
  if (!soundResourcesMap.emplace(path, resources).second) {
    std::fprintf(stderr, "Failed to register sound resources: %s\n", path.c_str());
    free_unregistered(resources);
    return nullptr;
  }
  resources->references = 1;
  return resources;
}

}  // namespace

// ---- Context ----

AudioContext* createAudioContext() {
  ALCdevice* device = alcOpenDevice(nullptr);
  if (device == nullptr) {
    std::fputs("Error opening OpenAL device; audio will remain silent\n", stderr);
    return nullptr;
  }
  ALCcontext* openal = alcCreateContext(device, nullptr);
  if (openal == nullptr || alcMakeContextCurrent(openal) == ALC_FALSE) {
    std::fputs("Error creating OpenAL context; audio will remain silent\n", stderr);
    if (openal != nullptr) alcDestroyContext(openal);
    alcCloseDevice(device);
    return nullptr;
  }
  auto* context = new (std::nothrow) AudioContext{};
  if (context == nullptr) {
    std::fputs("Error allocating OpenAL context wrapper; audio will remain silent\n", stderr);
    alcMakeContextCurrent(nullptr);
    alcDestroyContext(openal);
    alcCloseDevice(device);
    return nullptr;
  }
  context->device = device;
  context->context = openal;
  // A new context starts with fresh sources and effects, so the exhaustion mark and the effect
  // warnings are reset. The messages about the source limit and source exhaustion stay once per
  // process.
  nativeSourceExhausted = false;
  reportedReverbSend = false;
  reportedBassTrim = false;
  reportedDistanceFilter = false;
  // Comes after the context is made current and before both setups, which call through the loaded
  // table.
  const bool hasEfx = alcIsExtensionPresent(device, "ALC_EXT_EFX") == ALC_TRUE && efx.load();
  distanceFilterAvailable = hasEfx;
  alDistanceModel(AL_INVERSE_DISTANCE_CLAMPED);
  setup_reverb(context, hasEfx);
  setup_bass_trim(context, hasEfx);
  return context;
}

// Wraps a context opened elsewhere without taking ownership or making it current. No effects are
// set up for it.
AudioContext* lendAudioContext(void* alcContext) {
  if (alcContext == nullptr) return nullptr;
  auto* context = new (std::nothrow) AudioContext{};
  if (context != nullptr) context->context = static_cast<ALCcontext*>(alcContext);
  return context;
}

bool audioContextIsCurrent(const AudioContext* context) {
  return context != nullptr && context->context != nullptr && alcGetCurrentContext() == context->context;
}

// Adds a reference only while this context is the current one. Each success needs its own
// destroyAudioContext.
bool retainAudioContext(AudioContext* context) {
  if (!audioContextIsCurrent(context)) return false;
  ++context->references;
  return true;
}

// The slot lets go of its effect before either is deleted. A second call finds both ids at 0 and
// deletes nothing.
void destroyArenaReverb(AudioContext* context) {
  if (context == nullptr) return;
  if (context->reverbSlot != 0) {
    efx.sloti(context->reverbSlot, AL_EFFECTSLOT_EFFECT, AL_EFFECT_NULL);
    efx.deleteSlots(1, &context->reverbSlot);
    if (liveSlots > 0) --liveSlots;
  }
  if (context->reverbEffect != 0) {
    efx.deleteEffects(1, &context->reverbEffect);
    if (liveEffects > 0) --liveEffects;
  }
  // Compared before reverbSlot is zeroed, or the global would keep naming a deleted slot.
  if (activeArenaReverbSlot == context->reverbSlot) activeArenaReverbSlot = 0;
  context->reverbSlot = 0;
  context->reverbEffect = 0;
  context->reverbEnabled = false;
}

void destroyAudioContext(AudioContext* context) {
  if (context == nullptr || --context->references != 0) return;
  if (context->device == nullptr) {  // lent: its owner closes it
    delete context;
    return;
  }
  // AL deletes act on the current context, so this one is made current for removing its effects
  // and let go again before it is destroyed.
  alcMakeContextCurrent(context->context);
  if (context->bassTrimFilter != 0) {
    efx.deleteFilters(1, &context->bassTrimFilter);
    if (liveFilters > 0) --liveFilters;
  }
  destroyArenaReverb(context);
  activeArenaReverbSlot = 0;
  activeEngineBassTrimFilter = 0;
  alcMakeContextCurrent(nullptr);
  alcDestroyContext(context->context);
  alcCloseDevice(context->device);
  distanceFilterAvailable = false;
  delete context;
}

void* audioContextOpenAL(const AudioContext* context) { return context != nullptr ? context->context : nullptr; }

void setListenerPosition(float x, float y, float z) {
  if (context_current()) alListener3f(AL_POSITION, x, y, z);
}

void injectAudioEffectFailureForTesting(bool reverb, bool bassTrim) {
  injectReverbFailure = reverb;
  injectBassTrimFailure = bassTrim;
}

// ---- Sounds ----

std::size_t parseSoundSourceLimit(const char* value) {
  // Digits only: null, empty text, signs, blanks or letters give the default, so "12a" is not read
  // as 12. "0" is a valid limit.
  if (value == nullptr || value[0] == '\0') return kDefaultSoundSourceLimit;
  std::size_t limit = 0;
  for (const char* c = value; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return kDefaultSoundSourceLimit;
    const auto digit = static_cast<std::size_t>(*c - '0');
    // Tests before multiplying. With a 64-bit size_t, 1844674407370955161 followed by 5 just fits,
    // while a following 6 would pass the maximum and gives the default.
    if (limit > (std::numeric_limits<std::size_t>::max() - digit) / 10) return kDefaultSoundSourceLimit;
    limit = limit * 10 + digit;
  }
  return limit;
}

std::size_t getSoundSourceLimit() { return parseSoundSourceLimit(std::getenv("QORV_AUDIO_MAX_SOURCES")); }

// Does not return null: a failure yields a silent handle, which still has to go to destroySound.
PlayableSound* loadSound(const char* path, const SoundOptions& options) {
  PlayableSound* sound = allocatePlayableSound();
  if (sound->silent) return sound;
  if (path == nullptr || path[0] == '\0') {
    std::fputs("Cannot load an empty sound filename\n", stderr);
    make_silent(sound);
    return sound;
  }
  if (options.streamed > 1) {
    make_silent(sound);
    return sound;
  }
  sound->file = acquire_resources(path, options.streamed);
  if (sound->file == nullptr) {
    make_silent(sound);
    return sound;
  }
  configurePreparedSound(sound, options, path);
  return sound;
}

// Returns null when the resident cannot be viewed or options.streamed disagrees with its mode;
// once a handle exists, later failures make it silent instead. The caller keeps its own reference
// on resident.
PlayableSound* loadResidentSound(ResidentAudioResources* resident, const SoundOptions& options) {
  AudioPromotionView view;
  if (viewResidentAudio(resident, &view) != 0) return nullptr;
  if ((options.streamed == 1) != (view.mode == 2)) return nullptr;
  PlayableSound* sound = allocatePlayableSound();
  if (sound->silent) return sound;
  // This is the handle's own reference, taken before configuring because a failure in there
  // releases it again.
  if (retainResidentAudio(resident) != 0) {
    make_silent(sound);
    return sound;
  }
  sound->resident = resident;
  configurePreparedSound(sound, options, "<resident audio>");
  return sound;
}

void destroySound(PlayableSound* sound) {
  if (sound == nullptr) return;
  if (sound == &emergencySilentSound) {
    silents.remove();
    sounds.remove();
    return;
  }
  if (sound->source != 0) {
    if (context_current()) {
      // Stopping and detaching come first, so the source no longer uses the buffers when their
      // reference is dropped below.
      alSourceStop(sound->source);
      alSourcei(sound->source, AL_BUFFER, 0);
      alDeleteSources(1, &sound->source);
    }
    // A source has been given back, so the next load may try alGenSources again.
    nativeSourceExhausted = false;
    sources.remove();
  }
  release_handle_resources(sound);
  if (sound->silent) silents.remove();
  sounds.remove();
  delete sound;
}

namespace {
// Gate for the playback calls: null, silent or sourceless handles, and calls without a current
// context, become no-ops.
bool live(const PlayableSound* sound) {
  return sound != nullptr && !sound->silent && sound->source != 0 && context_current();
}
}  // namespace

void playSound(PlayableSound* sound) {
  if (live(sound)) alSourcePlay(sound->source);
}

void stopSound(PlayableSound* sound) {
  if (!live(sound)) return;
  alSourceStop(sound->source);
  // Rewinding returns the source to its initial state, so a later playSound starts from the
  // beginning.
  alSourceRewind(sound->source);
}

bool isSoundPlaying(const PlayableSound* sound) {
  if (!live(sound)) return false;
  ALint state = 0;
  alGetSourcei(sound->source, AL_SOURCE_STATE, &state);
  return state == AL_PLAYING;
}

bool soundHasNativeSource(const PlayableSound* sound) { return sound != nullptr && !sound->silent && sound->source != 0; }

void setSoundGain(PlayableSound* sound, float gain) {
  if (live(sound)) alSourcef(sound->source, AL_GAIN, gain < 0.0f ? 0.0f : gain);
}

void setSoundPitch(PlayableSound* sound, float pitch) {
  if (live(sound)) alSourcef(sound->source, AL_PITCH, pitch);
}

void setSoundPosition(PlayableSound* sound, float x, float y, float z) {
  if (live(sound)) alSource3f(sound->source, AL_POSITION, x, y, z);
}

void setSoundSpatialAttenuation(PlayableSound* sound, float reference, float maximum, float rolloff) {
  if (!live(sound)) return;
  // The floor keeps the reference distance above zero, and the maximum may not fall below it:
  // reference 0 and maximum 0 both become 0.001. A negative rolloff becomes 0.
  const float clamped = reference > 0.001f ? reference : 0.001f;
  alSourcef(sound->source, AL_REFERENCE_DISTANCE, clamped);
  alSourcef(sound->source, AL_MAX_DISTANCE, maximum > clamped ? maximum : clamped);
  alSourcef(sound->source, AL_ROLLOFF_FACTOR, rolloff > 0.0f ? rolloff : 0.0f);
}

std::uint32_t soundSourceId(const PlayableSound* sound) { return sound != nullptr ? sound->source : 0; }
bool soundReverbSendApplied(const PlayableSound* sound) { return sound != nullptr && sound->reverbSendApplied; }
bool soundBassTrimApplied(const PlayableSound* sound) { return sound != nullptr && sound->bassTrimApplied; }

std::size_t getLiveSoundCount() { return sounds.live; }
std::size_t getPeakSoundCount() { return sounds.peak; }
std::size_t getLiveSoundSourceCount() { return sources.live; }
std::size_t getPeakSoundSourceCount() { return sources.peak; }
std::size_t getLiveSilentSoundCount() { return silents.live; }
std::size_t getPeakSilentSoundCount() { return silents.peak; }
std::size_t getSilentSoundFallbackCount() { return silentFallbacks; }
// Counts distinct file paths in the cache, not handles; resident sounds do not appear in it.
std::size_t getSoundResourceEntryCount() { return soundResourcesMap.size(); }

}  // namespace qorv_native
