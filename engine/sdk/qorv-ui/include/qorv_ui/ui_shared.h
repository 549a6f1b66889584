#pragma once
// Shared, immutable interface payloads: a text and a list of line segments.
// Copies share one reference-counted block and never change it, so a
// description, the retained node made from it and the paint commands that
// draw it all read the same bytes. Main thread only.
#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qorv_ui {

// UTF-8 text (not checked here); the empty text holds no block.
class UiSharedText {
 public:
  UiSharedText() = default;
  // Copies `text` into a new shared block (none for an empty text).
  explicit UiSharedText(std::string_view text);

  std::string_view as_str() const { return block_ ? std::string_view(*block_) : std::string_view(); }
  std::size_t size() const { return block_ ? block_->size() : 0; }
  bool empty() const { return size() == 0; }
  // True when both copies share one block (false for two empty texts).
  bool shares_block_with(const UiSharedText& other) const { return block_ && block_ == other.block_; }

  // Byte equality.
  friend bool operator==(const UiSharedText& a, const UiSharedText& b) {
    return a.block_ == b.block_ || a.as_str() == b.as_str();
  }

 private:
  std::shared_ptr<const std::string> block_;
};

// One segment of a lines node: both ends as fractions of the content box.
struct UiLineSegment {
  float x0 = 0.0f;
  float y0 = 0.0f;
  float x1 = 0.0f;
  float y1 = 0.0f;
  bool operator==(const UiLineSegment&) const = default;  // floats by value
};

class UiSharedSegments {
 public:
  UiSharedSegments() = default;
  // Copies `segments` into a new shared block (none when empty).
  explicit UiSharedSegments(std::span<const UiLineSegment> segments);

  std::span<const UiLineSegment> items() const {
    return block_ ? std::span<const UiLineSegment>(*block_) : std::span<const UiLineSegment>();
  }
  std::size_t size() const { return block_ ? block_->size() : 0; }
  bool shares_block_with(const UiSharedSegments& other) const { return block_ && block_ == other.block_; }

  // Segment by segment, floats by value.
  friend bool operator==(const UiSharedSegments& a, const UiSharedSegments& b);

 private:
  std::shared_ptr<const std::vector<UiLineSegment>> block_;
};

}  // namespace qorv_ui
