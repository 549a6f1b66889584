// The content server a LAN host runs for its peers: the server's shared
// RenderedContentServer behind the application's record of it.
#include "qorv_game_product/game_application.h"
#include "qorv_game_product/session/session_steps.h"

namespace qorv_game_product {
namespace {

namespace ra = qorv_server::rendered_authority;

// The configuration carries the package's size as its identifier.
ra::ContentServerSource shared_source(const ContentServerSource& source) {
  return {source.package, source.digest, source.identifier, source.identifier};
}

// Every error kind other than Configuration is folded into Authority, so callers can't tell those
// apart.
GameNetworkError network_error(ra::ContentServerError error) {
  return error == ra::ContentServerError::Configuration ? GameNetworkError::Configuration
                                                        : GameNetworkError::Authority;
}

// Gives null while the app has no authority; replace and pump hand that null on to content_
// unchecked.
ra::RenderedServerAuthority* server_of(GameApplication& app) {
  return app.authority ? app.authority->server() : nullptr;
}

}  // namespace

void SessionSteps::stop_content_server(GameApplication& app, qorv_host_api::ProductHost& host) {
  if (content_.running()) {
    content_.stop(host);
  } else if (app.content_server) {
    // The app still records a server that content_ is not running, so the stop goes straight to
    // the host.
    host.stop_content_server();
  }
  app.content_server.reset();
  app.content_server_failures = 0;
}

std::expected<void, GameNetworkError> SessionSteps::replace_content_server(
    GameApplication& app, qorv_host_api::ProductHost& host, const std::optional<ContentServerSource>& source) {
  // Stopping first clears the record and failure count, so a failed replacement does not bring the
  // earlier record back.
  stop_content_server(app, host);
  std::optional<ra::ContentServerSource> shared;
  if (source) shared = shared_source(*source);
  const auto replaced = content_.replace(host, server_of(app), shared);
  // The record follows running(), not the result, and is set before an error is returned.
  if (content_.running()) app.content_server = ActiveContentServer{*source, content_.port()};
  if (!replaced) return std::unexpected(network_error(replaced.error()));
  return {};
}

bool SessionSteps::pump_content_server(GameApplication& app, qorv_host_api::ProductHost& host) {
  const auto pumped = content_.pump(host, server_of(app));
  app.content_server_failures = content_.failures();
  // Drops the record once content_ has stopped, even when the pump itself reported no error.
  if (!content_.running()) app.content_server.reset();
  return pumped.has_value();
}

}  // namespace qorv_game_product
