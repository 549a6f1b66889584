#include "builder.h"

#include <algorithm>
#include <type_traits>


namespace qorv_json::detail {

static_assert(sizeof(Node) == 8 && std::is_trivially_copyable_v<Node>);

Builder::Builder(Document& document, std::string_view input)
    : core_(*(document.core_ = std::make_unique<Core>())) {
  core_.input = input;
}

Node Builder::kept_text(Kind kind, std::string_view text) {
  const std::size_t offset = core_.input.size() + core_.side.size();
  core_.side.append(text);
  return make(kind, false, offset, text.size());
}

Node Builder::close() {
  const Frame frame = frames_.back();
  frames_.pop_back();
  if (frame.object) return close_object(frame.first);
  const auto first = elements_.begin() + static_cast<std::ptrdiff_t>(frame.first);
  const std::size_t count = static_cast<std::size_t>(elements_.end() - first);
  if (count == 0) return empty(Kind::Array);
  const std::size_t at = core_.nodes.size();
  core_.nodes.insert(core_.nodes.end(), first, elements_.end());
  elements_.erase(first, elements_.end());
  return make(Kind::Array, false, at, count);
}

Node Builder::close_object(std::size_t first) {
  const auto begin = members_.begin() + static_cast<std::ptrdiff_t>(first);
  const auto key_less = [this](const Pair& a, const Pair& b) { return core_.text(a.key) < core_.text(b.key); };
  // Documents usually arrive in key order.
  if (!std::is_sorted(begin, members_.end(), key_less)) std::stable_sort(begin, members_.end(), key_less);
  bool repeated = false;
  std::size_t kept = first;
  for (std::size_t i = first; i < members_.size(); ++i) {
    if (kept > first && core_.text(members_[kept - 1].key) == core_.text(members_[i].key)) {
      members_[kept - 1] = members_[i];
      members_[kept - 1].key.bits |= Node::kFlag;
      repeated = true;
    } else {
      members_[kept++] = members_[i];
    }
  }
  const std::size_t count = kept - first;
  if (count == 0) return empty(Kind::Object);
  const std::size_t at = core_.nodes.size();
  for (std::size_t i = first; i < kept; ++i) {
    core_.nodes.push_back(members_[i].key);
    core_.nodes.push_back(members_[i].value);
  }
  members_.erase(begin, members_.end());
  return make(Kind::Object, repeated, at, count);
}

}  // namespace qorv_json::detail
