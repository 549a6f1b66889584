// The line every start-up refusal prints before its code reaches the entry:
// what was refused and why, from the refusing step or, when it left nothing,
// from what its code stands for at that stage of the start-up.
#include <span>
#include <string_view>

#include "../application_steps.h"
#include "qorv_game_product/game_application.h"

namespace qorv_game_product {
namespace {

struct CodeMeaning {
  std::uint32_t code;
  std::string_view what;
  std::string_view why;
};

// The initialize codes of the client.
constexpr CodeMeaning kInitializeCodes[] = {
    {70, "tooling-launch", "the tooling half of the launch plan is invalid"},
    {74, "loading-frame", "the start-up loading frame could not be published"},
    {79, "network-observers", "a network observer or explosion fixture switch is invalid"},
    {81, "network-launch", "the network half of the launch plan was refused or could not be applied"},
    {84, "scenario-switches", "a verification scenario switch is invalid or armed without what it needs"},
    {85, "player-profile", "the player profile could not be read"},
    {90, "model-residency", "the model residency could not be opened or its catalogue worker started"},
};

// The start-up pipeline's codes.
constexpr CodeMeaning kPipelineCodes[] = {
    {61, "loading-music", "the game music's sources could not join the loading frame's audio"},
    {66, "loading-music", "a music event line could not be written"},
    {70, "arena-launch", "the arena launch document could not be read"},
    {71, "arena-catalogue", "the catalogue read grant was refused or the catalogue could not be read"},
    {72, "arena-launch", "the arena launch document is invalid or the catalogue worker failed"},
    {73, "arena-catalogue", "the packaged arena catalogue is invalid"},
    {74, "initial-arena", "the loading frame, the input, the exit service or the initial arena failed"},
    {75, "arena-catalogue", "a packaged arena could not be granted or its line written"},
    {90, "model-residency", "the model residency's bootstrap, retirement or report failed"},
};

}  // namespace

std::unexpected<std::uint32_t> refuse_startup(GameApplication& app, std::uint32_t code, std::string what,
                                              std::string why) {
  app.startup_refusal = GameApplication::StartupRefusal{std::move(what), std::move(why)};
  return std::unexpected(code);
}

void write_startup_refusal(GameApplication& app, qorv_host_api::LogSink& log, std::uint32_t code,
                           StartupStage stage) {
  std::string what = "start-up";
  std::string why = "a start-up step failed";
  if (app.startup_refusal) {
    what = std::move(app.startup_refusal->what);
    why = std::move(app.startup_refusal->why);
  } else {
    for (const CodeMeaning& meaning : stage == StartupStage::Initialize ? std::span<const CodeMeaning>(kInitializeCodes)
                                                                        : std::span<const CodeMeaning>(kPipelineCodes)) {
      if (meaning.code != code) continue;
      what = meaning.what;
      why = meaning.why;
      break;
    }
  }
  app.startup_refusal.reset();
  (void)write_line(log, qorv_host_api::kLogError, "startup",
                   "[startup-error] refused=" + what + " reason=" + why + " code=" + std::to_string(code));
}

}  // namespace qorv_game_product
