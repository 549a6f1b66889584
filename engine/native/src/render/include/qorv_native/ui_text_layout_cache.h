#pragma once
// The interface renderer's cache of finished text layouts: the glyphs and
// lines of a text command after wrapping and ellipsis, keyed by its bytes
// and every value that shapes it (box width, line limit, size, line height,
// letter spacing, weight, italic, overflow mode), so a rebuild lays out only
// the texts that changed. Where the text is drawn (position, alignment,
// colour, clip) is not part of the key. All storage is made with the cache;
// when a new layout does not fit, the cache starts over, and a change of the
// text engine's faces empties it. Main thread only.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "qorv_native/ui_text.h"

namespace qorv_native {

inline constexpr std::uint32_t kUiTextLayoutCacheEntries = 2048;  // at most 3/4 of them used
inline constexpr std::uint32_t kUiTextLayoutCacheBytes = 131'072;
inline constexpr std::uint32_t kUiTextLayoutCacheGlyphs = 32'768;
inline constexpr std::uint32_t kUiTextLayoutCacheLines = 4096;

// What shapes one text command's layout.
struct UiTextLayoutKey {
  const char* text = nullptr;
  std::uint32_t length = 0;
  std::int32_t width = 0;
  std::int32_t lineLimit = 0;
  float fontSize = 0.0f;
  float lineHeight = 0.0f;
  float letterSpacing = 0.0f;
  std::uint32_t weight = 0;
  std::uint32_t italic = 0;
  std::uint32_t overflowMode = 0;
};

// A finished layout: `layout.glyphCount` glyphs and `layout.lineCount`
// lines, the lines' glyph ranges relative to `glyphs`.
struct UiTextLayoutView {
  const UiShapedGlyph* glyphs = nullptr;
  const UiTextLine* lines = nullptr;
  UiTextLayout layout;
};

struct UiTextLayoutCacheCounters {
  std::uint64_t hits = 0;
  std::uint64_t misses = 0;
  std::uint64_t restarts = 0;  // the cache was emptied to make room or after a change of faces
};

class UiTextLayoutCache {
 public:
  // Null when its storage cannot be allocated.
  static std::unique_ptr<UiTextLayoutCache> create();
  ~UiTextLayoutCache();

  // The layout stored for `key`, or nothing.
  bool find(const UiTextLayoutKey& key, UiTextLayoutView* out);
  // Stores a copy of a finished layout; a layout too large for the cache is
  // not kept (the caller draws its own copy either way).
  void store(const UiTextLayoutKey& key, const UiTextLayoutView& layout);
  void clear();
  const UiTextLayoutCacheCounters& counters() const { return counters_; }

 private:
  struct Entry;
  UiTextLayoutCache() = default;
  // Empties the cache when the text engine's faces changed since it filled.
  void follow_faces();

  std::unique_ptr<Entry[]> entries_;
  std::unique_ptr<char[]> bytes_;
  std::unique_ptr<UiShapedGlyph[]> glyphs_;
  std::unique_ptr<UiTextLine[]> lines_;
  std::uint32_t used_ = 0;
  std::uint32_t byteCount_ = 0;
  std::uint32_t glyphCount_ = 0;
  std::uint32_t lineCount_ = 0;
  std::uint64_t faceSetVersion_ = 0;
  UiTextLayoutCacheCounters counters_;
};

}  // namespace qorv_native
