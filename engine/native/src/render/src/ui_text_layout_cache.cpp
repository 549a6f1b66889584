// The interface renderer's cache of finished text layouts: an open-addressed
// table over fixed pools of text bytes, glyphs and lines.
#include "qorv_native/ui_text_layout_cache.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace qorv_native {
namespace {

// A quarter of the slots stays empty, which keeps probing short and guarantees that the search for
// a free slot in store ends.
constexpr std::uint32_t kMostUsed = kUiTextLayoutCacheEntries / 4 * 3;

std::uint64_t mix(std::uint64_t hash, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  // Works byte by byte on the running hash, so chained calls act like one call over the joined
  // bytes.
  for (std::size_t i = 0; i < size; ++i) {
    hash ^= bytes[i];
    hash *= 0x100000001b3ull;
  }
  return hash;
}

// Hashes the raw bytes of the object, so T must have no padding. Parameters meets this with eight
// 4-byte fields.
template <typename T>
std::uint64_t mix_value(std::uint64_t hash, const T& value) {
  return mix(hash, &value, sizeof value);
}

// The key's values other than the text, compared bit for bit (a float key
// is equal only to the same bits, so -0 and 0 are told apart).
struct Parameters {
  std::int32_t width = 0;
  std::int32_t lineLimit = 0;
  std::uint32_t fontSize = 0;
  std::uint32_t lineHeight = 0;
  std::uint32_t letterSpacing = 0;
  std::uint32_t weight = 0;
  std::uint32_t italic = 0;
  std::uint32_t overflowMode = 0;
  bool operator==(const Parameters&) const = default;
};

Parameters parameters_of(const UiTextLayoutKey& key) {
  Parameters p;
  p.width = key.width;
  p.lineLimit = key.lineLimit;
  // Copies the bits of the floats, so equality and hash agree, and a NaN matches itself.
  std::memcpy(&p.fontSize, &key.fontSize, 4);
  std::memcpy(&p.lineHeight, &key.lineHeight, 4);
  std::memcpy(&p.letterSpacing, &key.letterSpacing, 4);
  p.weight = key.weight;
  p.italic = key.italic;
  p.overflowMode = key.overflowMode;
  return p;
}

std::uint64_t hash_of(const UiTextLayoutKey& key, const Parameters& p) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  hash = mix(hash, key.text, key.length);
  hash = mix_value(hash, key.length);
  return mix_value(hash, p);
}

}  // namespace

// Refers to the pools by offset. The entry's text, glyphs and lines are each one contiguous
// stretch there.
struct UiTextLayoutCache::Entry {
  std::uint64_t hash = 0;
  bool used = false;
  Parameters parameters;
  std::uint32_t textOffset = 0;
  std::uint32_t textLength = 0;
  std::uint32_t firstGlyph = 0;
  std::uint32_t firstLine = 0;
  UiTextLayout layout;
};

UiTextLayoutCache::~UiTextLayoutCache() = default;

// Returns null if any allocation fails; the parts already made are freed with the cache object.
std::unique_ptr<UiTextLayoutCache> UiTextLayoutCache::create() {
  std::unique_ptr<UiTextLayoutCache> cache(new (std::nothrow) UiTextLayoutCache);
  if (cache == nullptr) return nullptr;
  cache->entries_.reset(new (std::nothrow) Entry[kUiTextLayoutCacheEntries]);
  cache->bytes_.reset(new (std::nothrow) char[kUiTextLayoutCacheBytes]);
  cache->glyphs_.reset(new (std::nothrow) UiShapedGlyph[kUiTextLayoutCacheGlyphs]);
  cache->lines_.reset(new (std::nothrow) UiTextLine[kUiTextLayoutCacheLines]);
  if (cache->entries_ == nullptr || cache->bytes_ == nullptr || cache->glyphs_ == nullptr ||
      cache->lines_ == nullptr) {
    return nullptr;
  }
  cache->faceSetVersion_ = uiTextFaceSetVersion();
  return cache;
}

void UiTextLayoutCache::clear() {
  // Resets the slots and the fill counts only. Pool contents remain until later stores overwrite
  // them, so views handed out earlier must no longer be used.
  std::fill(entries_.get(), entries_.get() + kUiTextLayoutCacheEntries, Entry{});
  used_ = 0;
  byteCount_ = 0;
  glyphCount_ = 0;
  lineCount_ = 0;
}

// Glyph ids and face indices hold for one set of faces, so a changed version discards all entries.
// A restart is counted only when there was something to lose.
void UiTextLayoutCache::follow_faces() {
  const std::uint64_t version = uiTextFaceSetVersion();
  if (version == faceSetVersion_) return;
  faceSetVersion_ = version;
  if (used_ != 0) {
    clear();
    ++counters_.restarts;
  }
}

// On a hit, the view points into the pools and is good until the cache is cleared. On a miss,
// `out` is left untouched.
bool UiTextLayoutCache::find(const UiTextLayoutKey& key, UiTextLayoutView* out) {
  follow_faces();
  const Parameters p = parameters_of(key);
  const std::uint64_t hash = hash_of(key, p);
  for (std::uint32_t probe = 0; probe < kUiTextLayoutCacheEntries; ++probe) {
    const Entry& e = entries_[(hash + probe) % kUiTextLayoutCacheEntries];
    // Entries are not removed one by one, so an empty slot proves that the key was not placed
    // further along.
    if (!e.used) break;
    // The hash is compared first because it is cheap; the full comparison after it keeps two keys
    // with the same hash apart.
    if (e.hash == hash && e.parameters == p && e.textLength == key.length &&
        (key.length == 0 || std::memcmp(bytes_.get() + e.textOffset, key.text, key.length) == 0)) {
      out->glyphs = glyphs_.get() + e.firstGlyph;
      out->lines = lines_.get() + e.firstLine;
      out->layout = e.layout;
      ++counters_.hits;
      return true;
    }
  }
  ++counters_.misses;
  return false;
}

// Does not look for an existing entry, so it belongs after a miss: storing a key twice uses two
// slots.
void UiTextLayoutCache::store(const UiTextLayoutKey& key, const UiTextLayoutView& view) {
  follow_faces();
  const auto glyphs = static_cast<std::uint32_t>(std::max(view.layout.glyphCount, 0));
  const auto lines = static_cast<std::uint32_t>(std::max(view.layout.lineCount, 0));
  // A layout too large even for empty pools is left out here, before it could cause a pointless
  // clear.
  if (key.length > kUiTextLayoutCacheBytes || glyphs > kUiTextLayoutCacheGlyphs || lines > kUiTextLayoutCacheLines ||
      (glyphs > 0 && view.glyphs == nullptr) || (lines > 0 && view.lines == nullptr)) {
    return;
  }
  // Compares with the room left, which avoids overflow in a sum. When any pool or the table is
  // full, the whole cache starts over.
  if (used_ >= kMostUsed || key.length > kUiTextLayoutCacheBytes - byteCount_ ||
      glyphs > kUiTextLayoutCacheGlyphs - glyphCount_ || lines > kUiTextLayoutCacheLines - lineCount_) {
    clear();
    ++counters_.restarts;
  }
  const Parameters p = parameters_of(key);
  const std::uint64_t hash = hash_of(key, p);
  std::uint32_t slot = static_cast<std::uint32_t>(hash % kUiTextLayoutCacheEntries);
  while (entries_[slot].used) slot = (slot + 1) % kUiTextLayoutCacheEntries;
  Entry& e = entries_[slot];
  e.used = true;
  e.hash = hash;
  e.parameters = p;
  e.textOffset = byteCount_;
  e.textLength = key.length;
  e.firstGlyph = glyphCount_;
  e.firstLine = lineCount_;
  e.layout = view.layout;
  if (key.length > 0) std::memcpy(bytes_.get() + byteCount_, key.text, key.length);
  // Line records are copied unchanged: their glyph indices count from the start of this layout,
  // and find returns a glyph pointer to that same start.
  std::copy(view.glyphs, view.glyphs + glyphs, glyphs_.get() + glyphCount_);
  std::copy(view.lines, view.lines + lines, lines_.get() + lineCount_);
  byteCount_ += key.length;
  glyphCount_ += glyphs;
  lineCount_ += lines;
  ++used_;
}

}  // namespace qorv_native
