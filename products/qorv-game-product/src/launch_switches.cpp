#include "qorv_game_product/launch_switches.h"

#include <array>
#include <cstdlib>
#include <utility>

#include "veva_varu/hex.h"

namespace qorv_game_product {
namespace {

std::optional<std::string_view> variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string_view(value);
}

constexpr std::array<std::pair<std::string_view, ExplosionFixture>, 8> kExplosionFixtures = {{
    {"kinetic", ExplosionFixture::Kinetic},
    {"emp", ExplosionFixture::Emp},
    {"ship", ExplosionFixture::Ship},
    {"structure", ExplosionFixture::Structure},
    {"spread-16", ExplosionFixture::Spread16},
    {"spread-64", ExplosionFixture::Spread64},
    {"overlap-64", ExplosionFixture::Overlap64},
    {"overflow-65", ExplosionFixture::Overflow65},
}};

}  // namespace

namespace launch_switches {

std::expected<ProgressiveLodScene, SwitchRefusal> read_progressive_lod_scene() {
  const auto value = variable("QORV_PROGRESSIVE_LOD_SCENE");
  if (!value) return ProgressiveLodScene::Off;
  if (*value == "dense-v1") return ProgressiveLodScene::Dense;
  if (*value == "moving-v1") return ProgressiveLodScene::Moving;
  return std::unexpected(SwitchRefusal{kProgressiveSwitchError, "QORV_PROGRESSIVE_LOD_SCENE",
                                       "it must be dense-v1 or moving-v1"});
}

std::expected<NetworkObservers, SwitchRefusal> read_network_observers() {
  const auto refused = [](const char* name, const char* why) {
    return std::unexpected(SwitchRefusal{kObserverSwitchError, name, why});
  };
  NetworkObservers out;
  if (const auto ramming = variable("QORV_NETWORK_RAMMING_SCENARIO")) {
    if (*ramming != "ram-reconciliation-v1") {
      return refused("QORV_NETWORK_RAMMING_SCENARIO", "it must be ram-reconciliation-v1");
    }
    out.ramming = true;
  }
  if (const auto beam = variable("QORV_NETWORK_BEAM_SCENARIO")) {
    if (*beam != "owner-contact-v1") return refused("QORV_NETWORK_BEAM_SCENARIO", "it must be owner-contact-v1");
    if (variable("QORV_HEADLESS_SCRIPTED_PILOT_WEAPON_POLICY") != "network-beam-contact") {
      return refused("QORV_HEADLESS_SCRIPTED_PILOT_WEAPON_POLICY",
                     "the network beam observer needs it to be network-beam-contact");
    }
    const auto start_id = variable("QORV_HEADLESS_SCRIPTED_PILOT_START_ID");
    if (!start_id || !network_beam_observer::is_lower_hex_run_id(*start_id)) {
      return refused("QORV_HEADLESS_SCRIPTED_PILOT_START_ID",
                     "the network beam observer needs a run id of 32 lower-case hexadecimal characters");
    }
    out.beam = true;
    out.beam_pilot_start_id = std::string(*start_id);
  }
  if (out.ramming && out.beam) {
    return refused("QORV_NETWORK_BEAM_SCENARIO", "it cannot be set together with QORV_NETWORK_RAMMING_SCENARIO");
  }
  return out;
}

bool read_candidate() { return variable("TESSIVAR_CANDIDATE") == "1"; }

std::expected<std::optional<ExplosionFixture>, SwitchRefusal> read_explosion_fixture(bool candidate) {
  const auto value = variable("QORV_EXPLOSION_VISUAL_FIXTURE");
  if (!value) return std::optional<ExplosionFixture>();
  if (!candidate) {
    return std::unexpected(SwitchRefusal{kObserverSwitchError, "QORV_EXPLOSION_VISUAL_FIXTURE",
                                         "it is honoured only with TESSIVAR_CANDIDATE=1"});
  }
  for (const auto& [text, fixture] : kExplosionFixtures) {
    if (*value == text) return std::optional<ExplosionFixture>(fixture);
  }
  return std::unexpected(SwitchRefusal{kObserverSwitchError, "QORV_EXPLOSION_VISUAL_FIXTURE",
                                       "it must be kinetic, emp, ship, structure, spread-16, spread-64, "
                                       "overlap-64 or overflow-65"});
}

}  // namespace launch_switches

namespace network_beam_observer {

bool is_lower_hex_run_id(std::string_view text) { return veva_varu::hex::is_lower_hex(text, 32); }

}  // namespace network_beam_observer

}  // namespace qorv_game_product
