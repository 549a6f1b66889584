/*
 * Describes community HTTP errors, checks a request's fields against fixed limits, and tracks how
 * much of the response storage is filled.
 */
#include "qorv_host_api/community_http_values.h"

#include <algorithm>

namespace qorv_host_api {

std::string error_text(const CommunityHttpError& error) {
  using K = CommunityHttpError::Kind;
  switch (error.kind) {
    case K::Unsupported: return "community HTTP is not supported";
    case K::Unavailable: return "community HTTP is unavailable";
    case K::InvalidArgument: return "community HTTP argument is invalid";
    case K::Busy: return "community HTTP has no free request slot";
    case K::StartFailed: return "community HTTP failed to start";
    case K::ResponseTooLarge: return "community HTTP response is too large";
    case K::Stopping: return "community HTTP is stopping";
    case K::Rejected: return "community HTTP host rejected status " + std::to_string(error.status);
    case K::InvalidHostResponse: return "community HTTP host returned invalid data";
  }
  return "community HTTP error";
}

bool CommunityHttpRequest::is_valid() const {
  if (path.empty() || path.size() > 1024 || path.front() != '/') return false;
  if (path.find('\0') != std::string_view::npos) return false;
  // A missing token is treated as an empty one and passes both tests below.
  const std::string_view token = bearer_token.value_or(std::string_view{});
  if (token.size() > 512 || token.find('\0') != std::string_view::npos) return false;
  if (body.size() > 16384) return false;
  if (method > kDelete) return false;
  // Only kPost may carry a body: 10 bytes with another method are refused, while an empty body
  // passes with each accepted method.
  return body.empty() || method == kPost;
}

bool CommunityHttpResponseBuffer::set_filled(std::size_t length) {
  // A length equal to the storage size is accepted; a refused length leaves the earlier count in
  // place.
  if (length > storage_.size()) return false;
  filled_ = length;
  return true;
}

void CommunityHttpResponseBuffer::clear_sensitive() {
  // filled_ sets how many bytes are zeroed, so it must be reset only after the fill.
  std::fill_n(storage_.data(), filled_, std::uint8_t{0});
  filled_ = 0;
}

}  // namespace qorv_host_api
