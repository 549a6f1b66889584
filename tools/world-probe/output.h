#pragma once
// What world-probe prints: floats in their shortest round-trip form, and the
// lines of a run gathered in order.
#include <array>
#include <string>
#include <string_view>
#include <utility>

namespace world_probe {

// The shortest text that reads back as `value` ("1", "0.271", "-0.5").
std::string number(float value);
// "X,Y,Z", each as `number`.
std::string triple(const std::array<float, 3>& value);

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
