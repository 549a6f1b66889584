// Arbitrary bytes as the 2,360-byte recording snapshot record (zero-filled
// when shorter): the decoder either refuses it or gives a snapshot whose
// state is one of the six, whose elapsed time is finite and not negative, and
// whose texts are UTF-8 without NUL that fit their fields with a terminator.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "qorv_entry_abi/gameplay_recording_record.h"
#include "veva_varu/utf8.h"

namespace {

namespace rr = qorv_entry_abi::recording_record;

void check_text(const std::string& text, std::size_t field) {
  if (text.size() >= field || text.find('\0') != std::string::npos || !veva_varu::utf8::is_valid(text)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  rr::RecordBytes record{};
  std::copy_n(data, std::min(size, record.size()), record.begin());
  const auto snapshot = rr::decode(record);
  if (!snapshot) return 0;
  if (static_cast<std::uint32_t>(snapshot->state) > 5) std::abort();
  if (!std::isfinite(snapshot->elapsed_seconds) || snapshot->elapsed_seconds < 0.0) std::abort();
  check_text(snapshot->latest_clip_path, rr::kPathBytes);
  check_text(snapshot->library_path, rr::kPathBytes);
  check_text(snapshot->last_error, rr::kErrorBytes);
  return 0;
}
