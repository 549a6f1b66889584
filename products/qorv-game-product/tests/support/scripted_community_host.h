#pragma once
// A ProductHost with a scripted community HTTP worker. It records every
// request the lobby starts (method, path, body, and whether a bearer token
// came and equals the expected one, without keeping a copy of it), answers
// starts with fresh ids or scripted refusals, and hands out scripted
// responses through the poll: the buffer cleared first, then the body copied
// in, as the native worker does. A scripted body is wiped once copied, so a
// freed-memory scan sees only what the lobby leaves behind.
#include <cstdint>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fake_product_host.h"
#include "qorv_host_api/secret_values.h"

namespace qorv_game_product_testing {

struct StartedRequest {
  std::uint8_t method = 0;
  std::string path;
  std::string body;
  bool bearer = false;          // a bearer token came with the request
  bool bearer_expected = false;  // and it equals ScriptedCommunityHost::expected_bearer
};

struct ScriptedResponse {
  ScriptedResponse(std::int32_t status, std::string text, std::int32_t transport = 0,
                   std::optional<std::uint32_t> id = std::nullopt)
      : http_status(status), body(std::move(text)), transport_result(transport), request_id(id) {}
  std::int32_t http_status = 200;
  std::string body;
  std::int32_t transport_result = 0;
  std::optional<std::uint32_t> request_id;  // none: the last request started
};

class ScriptedCommunityHost : public FakeProductHost {
 public:
  using FakeProductHost::FakeProductHost;

  std::vector<std::string> initialized;  // origins the worker was started with
  bool initialize_fails = false;
  std::uint32_t refused_starts = 0;  // the next this many starts are refused (Busy)
  bool poll_fails = false;
  std::string expected_bearer;
  std::vector<StartedRequest> started;
  std::deque<ScriptedResponse> responses;
  std::uint32_t last_id = 0;

  std::expected<void, qorv_host_api::CommunityHttpError> initialize_community_http(std::string_view origin) override {
    initialized.emplace_back(origin);
    if (initialize_fails) {
      return std::unexpected(qorv_host_api::CommunityHttpError{qorv_host_api::CommunityHttpError::Kind::StartFailed});
    }
    return {};
  }

  std::expected<std::uint32_t, qorv_host_api::CommunityHttpError> start_community_http(
      const qorv_host_api::CommunityHttpRequest& request) override {
    using Kind = qorv_host_api::CommunityHttpError::Kind;
    if (!request.is_valid()) return std::unexpected(qorv_host_api::CommunityHttpError{Kind::InvalidArgument});
    if (refused_starts > 0) {
      --refused_starts;
      return std::unexpected(qorv_host_api::CommunityHttpError{Kind::Busy});
    }
    StartedRequest r;
    r.method = request.method;
    r.path = std::string(request.path);
    r.body.assign(reinterpret_cast<const char*>(request.body.data()), request.body.size());
    r.bearer = request.bearer_token.has_value();
    r.bearer_expected = r.bearer && *request.bearer_token == expected_bearer;
    started.push_back(std::move(r));
    return ++last_id;
  }

  std::expected<std::optional<qorv_host_api::CommunityHttpResponse>, qorv_host_api::CommunityHttpError>
  poll_community_http(qorv_host_api::CommunityHttpResponseBuffer& buffer) override {
    buffer.clear_sensitive();
    if (poll_fails) {
      return std::unexpected(
          qorv_host_api::CommunityHttpError{qorv_host_api::CommunityHttpError::Kind::InvalidHostResponse});
    }
    if (responses.empty()) return std::optional<qorv_host_api::CommunityHttpResponse>{};
    ScriptedResponse next = std::move(responses.front());
    responses.pop_front();
    std::memcpy(buffer.data(), next.body.data(), next.body.size());
    (void)buffer.set_filled(next.body.size());
    qorv_host_api::wipe({reinterpret_cast<std::uint8_t*>(next.body.data()), next.body.size()});
    return std::optional<qorv_host_api::CommunityHttpResponse>(
        qorv_host_api::CommunityHttpResponse{next.request_id.value_or(last_id), next.transport_result,
                                             next.http_status});
  }
};

}  // namespace qorv_game_product_testing
