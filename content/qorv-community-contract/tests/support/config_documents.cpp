/*
 * Makes random community configurations as Json trees and writes such trees as canonical text in
 * the plainest way, so that the two can be set against the real codec. generate_config first draws
 * the values that several sections have to agree on, then fills the sections, leaving gameplay and
 * safety to helpers of their own. Every random choice comes from the one generator the caller
 * passes in, so adding, removing or moving a draw changes everything drawn after it.
 * naive_canonical uses no randomness and leaves the tree as it is.
 */
#include "config_documents.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <vector>

namespace community_test {
namespace {

using Rng = std::mt19937_64;

// Both ends are included, and low must not exceed high. Callers that pass size() - 1 therefore
// need a non-empty range.
std::uint64_t between(Rng& rng, std::uint64_t low, std::uint64_t high) {
  return std::uniform_int_distribution<std::uint64_t>(low, high)(rng);
}

std::string pick(Rng& rng, std::initializer_list<const char*> options) {
  return *(options.begin() + between(rng, 0, options.size() - 1));
}

// `length` characters drawn from `alphabet` (one byte each).
std::string draw(Rng& rng, std::string_view alphabet, std::size_t length) {
  // A length of 0 gives an empty string without using the generator. A character that occurs twice
  // in the alphabet is twice as likely.
  std::string out;
  for (std::size_t i = 0; i < length; ++i) out.push_back(alphabet[between(rng, 0, alphabet.size() - 1)]);
  return out;
}

constexpr std::string_view kLower = "abcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::string_view kHex = "0123456789abcdef";

// A lower-case id: first lower-alnum, then lower-alnum and "-".
std::string lower_id(Rng& rng, std::size_t max) {
  // One character and up to max - 1 more give a length of 1 to max, so max must be at least 1.
  return draw(rng, kLower, 1) + draw(rng, "abcdefghijklmnopqrstuvwxyz0123456789-", between(rng, 0, max - 1));
}

// Display text of at most `max_units` UTF-16 units: pieces of ASCII, quotes,
// backslashes, solidi, accented letters and emoji, never white space at
// either end.
std::string display_text(Rng& rng, std::size_t max_units) {
  // Runs parallel to kUnits: entry i there is the UTF-16 length of piece i. A new piece needs its
  // number at the same position; only the emoji counts 2.
  static const char* const kPieces[] = {"a", "Z", "7", " ", "\"", "\\", "/", "é", "·", "—", "漢", "\xF0\x9F\x9A\x80",
                                        "<", "&", "'", "{", "}", ":"};
  static const std::size_t kUnits[] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 1, 1, 1, 1, 1, 1};
  std::string out = "x";
  std::size_t units = 1;
  const std::size_t target = between(rng, 1, max_units - 1);
  while (units < target) {
    const std::size_t i = between(rng, 0, std::size(kPieces) - 1);
    // The 1 is kept for the closing "y". With a limit of 48 and 46 units written, an emoji would
    // give 46 + 2 + 1 = 49, so the text ends early.
    if (units + kUnits[i] + 1 > max_units) break;
    out += kPieces[i];
    units += kUnits[i];
  }
  return out + "y";
}

Json text(std::string_view value) { return Json::string(value); }
Json number(std::uint64_t value) { return Json::number(value); }
Json boolean(bool value) { return Json::literal(value ? "true" : "false"); }

// `ids` must come in empty, as its size drives the loop; it goes out with the ids in the order of
// the maps.
Json generate_maps(Rng& rng, std::vector<std::string>& ids) {
  Json maps = Json::array();
  const std::size_t count = between(rng, 1, 6);
  std::set<std::string> taken;
  while (ids.size() < count) {
    std::string id = lower_id(rng, 12);
    // A repeated id is drawn again, not counted, so the number of maps is still met.
    if (!taken.insert(id).second) continue;
    ids.push_back(id);
    Json map = Json::object();
    map.append("", "id", text(id));
    // Ids hold no slash, so different ids give different files whatever the folder. The arena
    // prefixes begin with different characters, which keeps arena ids distinct too.
    map.append("", "file", text(pick(rng, {"maps/", "", "a/b/"}) + id + ".kelmap"));
    map.append("", "arenaId", text(pick(rng, {"Arena_", "Q-", "z"}) + id));
    map.append("", "gameplaySha256", text(draw(rng, kHex, 64)));
    map.append("", "artifactSha256", text(draw(rng, kHex, 64)));
    maps.items.push_back(std::move(map));
  }
  return maps;
}

Json generate_gameplay(Rng& rng) {
  std::vector<std::string> ids;
  Json maps = generate_maps(rng, ids);
  std::shuffle(ids.begin(), ids.end(), rng);
  // Shuffling and then cutting to at least one leaves a random choice of maps in random order,
  // without repeats. The maps array is already built and keeps its own order.
  ids.resize(between(rng, 1, ids.size()));
  Json rotation = Json::array();
  for (const std::string& id : ids) rotation.items.push_back(text(id));
  Json gameplay = Json::object();
  gameplay.append("", "ranked", boolean(false));
  gameplay.append("", "rulesetId", text("power-grid"));
  gameplay.append("", "rulesetVersion", text(draw(rng, "Pp9", 1) + draw(rng, "abc.XYZ_-19", between(rng, 0, 20))));
  gameplay.append("", "rulesetSha256", text(draw(rng, kHex, 64)));
  gameplay.append("", "contentRoot", text(pick(rng, {"../content/maps", "/srv/maps", "maps", "./a/../b"})));
  gameplay.append("", "maps", std::move(maps));
  gameplay.append("", "rotation", std::move(rotation));
  // Drawn after the cut, so the initial map is in the rotation.
  gameplay.append("", "initialMapId", text(ids[between(rng, 0, ids.size() - 1)]));
  return gameplay;
}

// `sessions` must be the number given to roster.maxHumanSessions, because the rules require the
// two to be equal.
Json generate_safety(Rng& rng, bool invited, std::uint64_t sessions) {
  static const char* const kLimits[] = {
      "receiveMaxDatagramsPerPump", "receiveMaxBytesPerPump", "receiveMaxNanosPerPump", "receivePollBufferBytes",
      "safeDatagramBytes", "maxTrackedEndpoints", "globalBurstDatagrams", "globalDatagramsPerSecond",
      "endpointBurstDatagrams", "endpointDatagramsPerSecond", "newEndpointBurst", "newEndpointsPerSecond",
      "endpointIdleNanos", "authenticatedSessionBurstMessages", "authenticatedSessionMessagesPerSecond",
      "resetResponseBurstMessages", "resetResponsesPerSecond", "handshakeConfigurationRetryMillis"};
  Json safety = Json::object();
  safety.append("", "lanMapTransfer", boolean(!invited && between(rng, 0, 1) == 1));
  safety.append("", "maxActiveSessions", number(sessions));
  for (const char* key : kLimits) {
    // The two nanosecond limits, receiveMaxNanosPerPump and endpointIdleNanos, range over 64 bits,
    // the others over 32. None may be 0, hence the lower end of 1.
    const bool wide = std::string_view(key).ends_with("Nanos") || std::string_view(key).ends_with("NanosPerPump");
    safety.append("", key, number(between(rng, 1, wide ? UINT64_MAX : UINT32_MAX)));
  }
  safety.append("", "rejectionLoggingPolicy", text("power-of-two"));
  Json references = Json::object();
  // Each reference is drawn on its own, so the object may hold none, one or both.
  if (between(rng, 0, 1) == 1) references.append("", "joinTicketKey", text("env:" + draw(rng, "ABC_", 1) + draw(rng, "XYZ_09", between(rng, 0, 40))));
  if (between(rng, 0, 1) == 1) references.append("", "workerCredential", text("env:_" + draw(rng, "W0_", between(rng, 0, 8))));
  safety.append("", "secretReferences", std::move(references));
  return safety;
}

void write_string(std::string_view s, std::string& out) {
  out += '"';
  for (const char c : s) {
    // Where char is signed, the bytes of "é" are negative and would pass for control characters in
    // the test against 0x20.
    const auto b = static_cast<unsigned char>(c);
    if (c == '"') {
      out += "\\\"";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c == '\b') {
      out += "\\b";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\f') {
      out += "\\f";
    } else if (c == '\r') {
      out += "\\r";
    } else if (b < 0x20) {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\u%04x", b);
      out += buffer;
    } else {
      out += c;
    }
  }
  out += '"';
}

// `key` is the member name the value was found under; it is needed only to recognise the maps
// array.
void write_naive(const Json& value, const std::string& key, std::string& out) {
  switch (value.kind) {
    case Json::Kind::Literal: out += value.text; return;
    case Json::Kind::String: write_string(value.text, out); return;
    case Json::Kind::Array: {
      std::vector<const Json*> items;
      for (const Json& item : value.items) items.push_back(&item);
      if (key == "maps") {
        // Maps are ordered by id, while arrays such as the rotation keep their order. Sorting
        // pointers leaves the const tree alone.
        std::sort(items.begin(), items.end(), [](const Json* a, const Json* b) { return a->at("id").text < b->at("id").text; });
      }
      out += '[';
      for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += ',';
        write_naive(*items[i], "", out);
      }
      out += ']';
      return;
    }
    case Json::Kind::Object: {
      // std::map puts the member names in byte order. Of two members with one name, the later
      // would win.
      std::map<std::string, const Json*> sorted;
      for (const auto& [k, v] : value.members) sorted[k] = &v;
      out += '{';
      bool first = true;
      for (const auto& [k, v] : sorted) {
        if (!first) out += ',';
        first = false;
        write_string(k, out);
        out += ':';
        write_naive(*v, k, out);
      }
      out += '}';
      return;
    }
  }
}

}  // namespace

Json generate_config(Rng& rng) {
  // Decides four later values: invited-alpha turns LAN discovery and LAN map transfer off and is
  // the only case that may be public.
  const bool invited = between(rng, 0, 1) == 1;
  const std::uint64_t players = between(rng, 1, 12);
  // At most twice the team: 12 players allow 1 to 24 sessions.
  const std::uint64_t sessions = between(rng, 1, 2 * players);
  const std::uint64_t port = between(rng, 1024, 65535);
  // State, logs and outbox become separate branches below this one directory, so no path equals or
  // holds another.
  const std::string base = "/" + lower_id(rng, 8);

  Json identity = Json::object();
  identity.append("", "instanceId", text(lower_id(rng, 64)));
  identity.append("", "environment", text(invited ? "invited-alpha" : "private-lan"));
  identity.append("", "displayName", text(display_text(rng, 48)));

  Json roster = Json::object();
  roster.append("", "playersPerTeam", number(players));
  roster.append("", "botFill", boolean(true));
  roster.append("", "joinPolicy", text("replace-bot"));
  roster.append("", "maxHumanSessions", number(sessions));

  Json network = Json::object();
  network.append("", "bindAddress", text(pick(rng, {"0.0.0.0", "::", "fe80::1", "10.1.2.3", "srv-1.example.net"})));
  network.append("", "udpPort", number(port));
  network.append("", "publicHost", text(pick(rng, {"play.example.org", "203.0.113.7", "2001:db8::7", "a"})));
  network.append("", "publicPort", number(port));
  network.append("", "udpExposure", text(invited && between(rng, 0, 1) == 1 ? "public" : "non-public"));
  network.append("", "protocolVersion", number(between(rng, 1, UINT32_MAX)));
  // Quotes, backslashes and control characters are allowed in a buildId and make the writers'
  // escaping work.
  network.append("", "buildId", text(pick(rng, {"qorv-alpha-0.1.7-p18", "b\x01\t\x7f\"\\/é", "\x1f", "x\r\n"})));
  network.append("", "tickRate", number(between(rng, 1, UINT32_MAX)));
  network.append("", "snapshotRate", number(between(rng, 1, UINT32_MAX)));
  network.append("", "lanDiscovery", boolean(!invited && between(rng, 0, 1) == 1));

  Json lifecycle = Json::object();
  lifecycle.append("", "lobbySeconds", number(between(rng, 1, UINT32_MAX)));
  lifecycle.append("", "intermissionSeconds", number(between(rng, 1, UINT32_MAX)));

  Json storage = Json::object();
  storage.append("", "stateRoot", text(base + "/state"));
  storage.append("", "logRoot", text(base + "/logs/" + lower_id(rng, 6)));
  storage.append("", "logRetentionDays", number(between(rng, 1, 365)));

  Json results = Json::object();
  results.append("", "outboxPath", text(base + "/outbox"));
  results.append("", "seasonId", text(draw(rng, kLower, 1) + draw(rng, "abc019._-", between(rng, 0, 30))));

  Json config = Json::object();
  // Members are added in reading order, not sorted: schemaVersion comes before
  // administratorReason, so a canonical writer really has to reorder them.
  config.append("", "schemaVersion", number(1));
  config.append("", "revisionId", text(lower_id(rng, 64)));
  config.append("", "administratorReason", text(display_text(rng, 256)));
  config.append("", "identity", std::move(identity));
  config.append("", "gameplay", generate_gameplay(rng));
  config.append("", "roster", std::move(roster));
  config.append("", "network", std::move(network));
  config.append("", "lifecycle", std::move(lifecycle));
  config.append("", "storage", std::move(storage));
  config.append("", "results", std::move(results));
  config.append("", "safety", generate_safety(rng, invited, sessions));
  return config;
}

std::string naive_canonical(const Json& config) {
  std::string out;
  write_naive(config, "", out);
  return out;
}

}  // namespace community_test
