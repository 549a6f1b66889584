// Any byte string either parses or is refused; a parsed value holds only valid
// UTF-8 and sorted, unique keys.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "qorv_json/json.h"
#include "veva_varu/utf8.h"

namespace {
void check(const qorv_json::Value& v) {
  if (!veva_varu::utf8::is_valid(v.text)) std::abort();
  for (const auto& item : v.items) check(item);
  for (std::size_t i = 0; i < v.members.size(); ++i) {
    if (i > 0 && !(v.members[i - 1].key < v.members[i].key)) std::abort();
    check(v.members[i].value);
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parsed = qorv_json::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (parsed) check(*parsed);
  return 0;
}
