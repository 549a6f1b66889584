#pragma once
// What world-probe prints: the lines of a run gathered in order (numbers and
// the publication's lines as presentation_lines.h writes them).
#include <string>
#include <string_view>
#include <utility>

#include "presentation_lines.h"

namespace world_probe {

// The probe's standard output; lines end with '\n'.
class Output {
 public:
  void line(std::string_view text) {
    text_.append(text);
    text_.push_back('\n');
  }
  const std::string& text() const { return text_; }
  // Hands back what was gathered and starts empty.
  std::string take() { return std::exchange(text_, {}); }

 private:
  std::string text_;
};

}  // namespace world_probe
