/*
 * Decodes a WAV or MP3 held in memory to interleaved 16-bit PCM within a byte budget, asking a
 * cancel callback as it goes. audioPreparationCreate does all the work in one call: the decoder
 * draws its blocks from a list kept in the AudioPreparation, and on success everything but the PCM
 * block is released. The view then lends out that PCM until destroyAudioPreparation frees it. The
 * source bytes and the callback are used only during creation.
 */
#include "qorv_native/audio_preparation.h"

#include <mpg123.h>
#include <sndfile.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <thread>

namespace qorv_native {

namespace {

constexpr std::uint64_t kPieceBytes = 65536;  // the decoders read the source in pieces of at most this
constexpr std::uint64_t kBlockFrames = 2048;
// In stereo this allows 2147483647 / 4 = 536870911 frames.
constexpr std::uint64_t kMostPcmBytes = 2147483647;
constexpr std::uint64_t kMostMp3Samples = 1073741823;

constexpr std::uint32_t kOk = 0;
constexpr std::uint32_t kInvalid = 1;
constexpr std::uint32_t kBudget = 2;
constexpr std::uint32_t kCancelled = 3;

// Header in front of each payload, linking the blocks so that release_all can free them after a
// failure at any point.
struct Block {
  Block* next;
  Block* previous;
  std::uint64_t size;
  std::uint64_t reserved;  // keeps the payload 16-aligned after the 32-byte header
};
static_assert(sizeof(Block) == kAudioBlockHeaderBytes);

}  // namespace

struct AudioPreparation {
  Block* blocks = nullptr;
  // Starts at the cost of the record itself, so the budget covers that as well as the blocks.
  std::uint64_t bytesInUse = kAudioPreparationRecordBytes;
  std::uint64_t peakBytes = kAudioPreparationRecordBytes;
  std::uint64_t budget = 0;
  const std::uint8_t* source = nullptr;
  std::uint64_t length = 0;
  std::uint64_t position = 0;
  AudioCancelFunction cancel = nullptr;
  void* userData = nullptr;
  std::uint32_t status = kOk;
  std::int16_t* pcm = nullptr;
  std::uint64_t sampleCount = 0;
  std::uint32_t channels = 0;
  std::uint32_t sampleRate = 0;
};

namespace {

// Once cancelled, the status sticks and the callback is not asked again.
bool cancelled(AudioPreparation& p) {
  if (p.status == kCancelled) return true;
  if (p.cancel != nullptr && p.cancel(p.userData) != 0) p.status = kCancelled;
  return p.status == kCancelled;
}

// A budgeted block of `size` bytes, or null with status 2.
void* allocate(AudioPreparation& p, std::uint64_t size) {
  const std::uint64_t cost = size + kAudioBlockHeaderBytes;
  // The first test catches overflow of the sum. The second keeps the subtraction from wrapping
  // below zero, so its order matters.
  if (cost < size || p.bytesInUse > p.budget || cost > p.budget - p.bytesInUse) {
    p.status = kBudget;
    return nullptr;
  }
  auto* block = static_cast<Block*>(std::malloc(cost));
  if (block == nullptr) {
    p.status = kBudget;
    return nullptr;
  }
  *block = {p.blocks, nullptr, size, 0};
  if (p.blocks != nullptr) p.blocks->previous = block;
  p.blocks = block;
  p.bytesInUse += cost;
  // Growing a buffer holds old and new together for a moment; the peak records that, bytesInUse
  // after the release does not.
  p.peakBytes = std::max(p.peakBytes, p.bytesInUse);
  return block + 1;
}

// The payload must come from allocate on the same preparation, since the header is found by
// stepping back one Block. Null is ignored.
void release(AudioPreparation& p, void* payload) {
  if (payload == nullptr) return;
  Block* block = static_cast<Block*>(payload) - 1;
  if (block->previous != nullptr) block->previous->next = block->next;
  else p.blocks = block->next;
  if (block->next != nullptr) block->next->previous = block->previous;
  p.bytesInUse -= block->size + kAudioBlockHeaderBytes;
  std::free(block);
}

void release_all(AudioPreparation& p) {
  while (p.blocks != nullptr) release(p, p.blocks + 1);
}

// --- WAV through libsndfile's virtual I/O --------------------------------------

sf_count_t wav_length(void* user) { return static_cast<sf_count_t>(static_cast<AudioPreparation*>(user)->length); }
// A target equal to the length is allowed, as the end of the data; beyond it or below zero fails
// and leaves the position alone.
sf_count_t wav_seek(sf_count_t offset, int whence, void* user) {
  auto& p = *static_cast<AudioPreparation*>(user);
  if (cancelled(p)) return -1;
  const auto base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? static_cast<sf_count_t>(p.position)
                                                                 : static_cast<sf_count_t>(p.length);
  const sf_count_t target = base + offset;
  if (target < 0 || static_cast<std::uint64_t>(target) > p.length) return -1;
  p.position = static_cast<std::uint64_t>(target);
  return target;
}
sf_count_t wav_read(void* to, sf_count_t count, void* user) {
  auto& p = *static_cast<AudioPreparation*>(user);
  if (cancelled(p) || count <= 0) return 0;
  // May return less than asked. A block of 2048 stereo frames at 24 bits is 12288 bytes, well
  // inside one 65536-byte piece.
  const std::uint64_t n = std::min({static_cast<std::uint64_t>(count), kPieceBytes, p.length - p.position});
  std::memcpy(to, p.source + p.position, n);
  p.position += n;
  return static_cast<sf_count_t>(n);
}
sf_count_t wav_write(const void*, sf_count_t, void*) { return 0; }
sf_count_t wav_tell(void* user) { return static_cast<sf_count_t>(static_cast<AudioPreparation*>(user)->position); }

std::uint32_t decode_wav(AudioPreparation& p) {
  // The returned block is not used; it charges a fixed amount for the decoder to the budget until
  // creation finishes.
  if (allocate(p, kWavDecoderStateBytes) == nullptr) return kBudget;
  SF_VIRTUAL_IO io{wav_length, wav_seek, wav_read, wav_write, wav_tell};
  SF_INFO info{};
  SNDFILE* file = sf_open_virtual(&io, SFM_READ, &info, &p);
  // A cancelled read looks to the library like a broken file, so cancellation is asked about
  // before calling the data invalid.
  if (file == nullptr) return cancelled(p) ? kCancelled : kInvalid;
  // Closes the file on each return below, while the preparation its callbacks point to still
  // exists.
  struct Close {
    SNDFILE* f;
    ~Close() { sf_close(f); }
  } close{file};
  const int major = info.format & SF_FORMAT_TYPEMASK;
  const int subtype = info.format & SF_FORMAT_SUBMASK;
  if ((major != SF_FORMAT_WAV && major != SF_FORMAT_WAVEX) || (subtype != SF_FORMAT_PCM_16 && subtype != SF_FORMAT_PCM_24) ||
      info.samplerate <= 0 || (info.channels != 1 && info.channels != 2) || info.frames <= 0) {
    return kInvalid;
  }
  const auto frames = static_cast<std::uint64_t>(info.frames);
  const auto channels = static_cast<std::uint64_t>(info.channels);
  // Dividing the limit instead of multiplying the frame count avoids overflow with a huge count
  // from the header.
  if (frames > kMostPcmBytes / (channels * 2)) return kInvalid;
  auto* pcm = static_cast<std::int16_t*>(allocate(p, frames * channels * 2));
  if (pcm == nullptr) return kBudget;
  for (std::uint64_t done = 0; done < frames;) {
    if (cancelled(p)) return kCancelled;
    const std::uint64_t want = std::min(kBlockFrames, frames - done);
    // The library converts 24-bit samples to 16 bits here. A short read means the file holds less
    // than its header promised and is refused.
    const sf_count_t got = sf_readf_short(file, pcm + done * channels, static_cast<sf_count_t>(want));
    if (cancelled(p)) return kCancelled;
    if (got != static_cast<sf_count_t>(want)) return kInvalid;
    done += want;
  }
  p.pcm = pcm;
  p.sampleCount = frames * channels;
  p.channels = static_cast<std::uint32_t>(channels);
  p.sampleRate = static_cast<std::uint32_t>(info.samplerate);
  return kOk;
}

// --- MP3 through libmpg123's feed interface ------------------------------------

std::uint32_t decode_mp3(AudioPreparation& p) {
  if (allocate(p, kMp3DecoderStateBytes) == nullptr) return kBudget;
  int error = MPG123_OK;
  mpg123_handle* handle = mpg123_new(nullptr, &error);
  if (handle == nullptr) return kBudget;
  struct Delete {
    mpg123_handle* h;
    ~Delete() { mpg123_delete(h); }
  } remove{handle};
  mpg123_param(handle, MPG123_ADD_FLAGS, MPG123_QUIET, 0.0);
  // Clears the accepted formats, so that just the rates listed below, in mono or stereo and 16
  // bits, can come out.
  mpg123_format_none(handle);
  for (const long rate : {8000L, 11025L, 12000L, 16000L, 22050L, 24000L, 32000L, 44100L, 48000L}) {
    mpg123_format(handle, rate, MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
  }
  if (mpg123_open_feed(handle) != MPG123_OK) return kInvalid;
  auto* scratch = static_cast<std::int16_t*>(allocate(p, kBlockFrames * 2 * 2));
  if (scratch == nullptr) return kBudget;
  std::int16_t* pcm = nullptr;
  std::uint64_t capacity = 0;  // samples
  std::uint64_t count = 0;
  std::uint32_t channels = 0;
  long rate = 0;
  for (;;) {
    if (cancelled(p)) return kCancelled;
    // Before the first format report the channel count is unknown and two are assumed: 2048 * 2 *
    // 2 = 8192 bytes, the full scratch size. Mono then uses 4096.
    const std::size_t block_bytes = kBlockFrames * (channels == 0 ? 2 : channels) * 2;
    std::size_t done = 0;
    const int result = mpg123_read(handle, reinterpret_cast<unsigned char*>(scratch), block_bytes, &done);
    if (result == MPG123_NEW_FORMAT) {
      int got_channels = 0;
      int encoding = 0;
      long got_rate = 0;
      mpg123_getformat(handle, &got_rate, &got_channels, &encoding);
      // The first report sets channels and rate; a later one must repeat them, as the PCM has one
      // format for its whole length.
      if ((got_channels != 1 && got_channels != 2) || got_rate <= 0 || encoding != MPG123_ENC_SIGNED_16 ||
          (channels != 0 && (static_cast<std::uint32_t>(got_channels) != channels || got_rate != rate))) {
        return kInvalid;
      }
      channels = static_cast<std::uint32_t>(got_channels);
      rate = got_rate;
    } else if (result != MPG123_OK && result != MPG123_NEED_MORE && result != MPG123_DONE) {
      return kInvalid;
    }
    const std::uint64_t samples = done / 2;
    if (samples != 0) {
      if (count + samples > kMostMp3Samples) return kInvalid;
      if (count + samples > capacity) {
        // Doubles the capacity, with at least 4096 samples to begin with: 4096, 8192, 16384.
        // Capping at the limit still leaves enough room, because count + samples was checked
        // against it above.
        const std::uint64_t grown = std::max<std::uint64_t>(std::max(capacity * 2, count + samples), kBlockFrames * 2);
        auto* next = static_cast<std::int16_t*>(allocate(p, std::min(grown, kMostMp3Samples) * 2));
        if (next == nullptr) return kBudget;
        if (count != 0) std::memcpy(next, pcm, count * 2);
        release(p, pcm);
        pcm = next;
        capacity = std::min(grown, kMostMp3Samples);
      }
      std::memcpy(pcm + count, scratch, samples * 2);
      count += samples;
      // Gives other threads a turn after each full block.
      if (done == block_bytes) std::this_thread::yield();
    }
    // Tested after the copy above, since the last call can deliver samples along with its end
    // result.
    if (result == MPG123_DONE) break;
    if (result == MPG123_NEED_MORE) {
      // The source is used up and the decoder wants more: the normal end of a stream.
      if (p.position >= p.length) break;
      const std::uint64_t piece = std::min(kPieceBytes, p.length - p.position);
      if (mpg123_feed(handle, p.source + p.position, piece) != MPG123_OK) return kInvalid;
      p.position += piece;
    }
  }
  release(p, scratch);
  // Refuses a stream that gave no samples or ended in the middle of a stereo frame.
  if (count == 0 || channels == 0 || count % channels != 0) return kInvalid;
  p.pcm = pcm;
  p.sampleCount = count;
  p.channels = channels;
  p.sampleRate = static_cast<std::uint32_t>(rate);
  return kOk;
}

}  // namespace

// Sets `out` to null first and fills it only on success, so a failed call leaves nothing to
// destroy.
std::uint32_t audioPreparationCreate(const std::uint8_t* bytes, std::uint64_t length, std::uint32_t format,
                                     std::uint64_t budget, AudioCancelFunction cancel, void* userData,
                                     AudioPreparation** out) {
  if (out == nullptr) return kInvalid;
  *out = nullptr;
  if (bytes == nullptr || length == 0 || (format != kAudioFormatWav && format != kAudioFormatMp3)) return kInvalid;
  if (cancel != nullptr && cancel(userData) != 0) return kCancelled;
  if (budget < kAudioPreparationRecordBytes) return kBudget;
  auto* p = new (std::nothrow) AudioPreparation;
  if (p == nullptr) return kBudget;
  p->budget = budget;
  p->source = bytes;
  p->length = length;
  p->cancel = cancel;
  p->userData = userData;
  std::uint32_t status = format == kAudioFormatWav ? decode_wav(*p) : decode_mp3(*p);
  // Asks once more, so a cancellation that arrives after the last block still wins over a finished
  // decode.
  if (status == kOk && cancelled(*p)) status = kCancelled;
  if (status != kOk) {
    // A budget or cancel status recorded on the way is the real cause and replaces the decoder's
    // own result, for example invalid data after a read was cut off.
    if (p->status == kBudget || p->status == kCancelled) status = p->status;
    release_all(*p);
    delete p;
    return status;
  }
  // The decoder state went with the decoder; only the PCM stays.
  for (Block* block = p->blocks; block != nullptr;) {
    // Read before the release, which frees the block holding the link.
    Block* next = block->next;
    if (static_cast<void*>(block + 1) != p->pcm) release(*p, block + 1);
    block = next;
  }
  p->source = nullptr;
  p->length = 0;
  p->position = 0;
  p->cancel = nullptr;
  p->userData = nullptr;
  *out = p;
  return kOk;
}

// The samples are borrowed and stay valid until destroyAudioPreparation. The sample count covers
// all channels: 1000 stereo frames give 2000.
std::uint32_t viewAudioPreparation(const AudioPreparation* p, AudioPreparationView* out) {
  if (p == nullptr || out == nullptr) return kInvalid;
  *out = {p->pcm, p->sampleCount, p->channels, p->sampleRate, p->bytesInUse, p->peakBytes};
  return kOk;
}

void destroyAudioPreparation(AudioPreparation* p) {
  if (p == nullptr) return;
  release_all(*p);
  delete p;
}

}  // namespace qorv_native

extern "C" const qorv_native::AudioPreparationApiV1* qorvAudioPreparationApiV1() {
  // Static, so the returned pointer stays valid for the life of the program and callers need not
  // free it.
  static const qorv_native::AudioPreparationApiV1 table{1, 32, &qorv_native::audioPreparationCreate,
                                                        &qorv_native::viewAudioPreparation,
                                                        &qorv_native::destroyAudioPreparation};
  return &table;
}
