#pragma once
// Game joining a server on loopback the way the match tests drive it: the
// real program windowed at 640 x 360, low tier, exporting its frames, with
// keys sent to its window through xdotool; and what those tests read of an
// exported frame: the match interface's colours, the lobby's ready bar and
// the combat panel's shield meter. The lobby is laid out on the 2048 x 1152
// canvas, fitted to the window (a scale of 0.3125); the live view on the
// window's own 640 x 360 canvas.
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "game_runs.h"
#include "qorv_testing/bmp_image.h"
#include "qorv_testing/environment.h"
#include "qorv_testing/process.h"

namespace game_tests {

using Pixel = std::array<std::uint8_t, 4>;
using Colour = std::array<int, 3>;

// The interface's colours.
inline constexpr Colour kAccent{0x49, 0xe7, 0xc0};
inline constexpr Colour kCrown{0x5c, 0xe8, 0x8f};
inline constexpr Colour kRoots{0xff, 0x5b, 0x6c};

inline constexpr std::chrono::seconds kRunDeadline{60};

bool near(const Pixel& p, const Colour& c, int tolerance = 24);

// The ready bar (28, 110, 1992, 68) in `colour` at its left end, middle and
// right end, clear of its texts.
bool ready_bar(const qorv_testing::RgbaImage& picture, const Colour& colour);

// The combat panel's shield meter (36, max(H - 258, 240) + 29 = 269, full
// width 296 x 7) filled in the accent colour from end to end.
bool full_shield_meter(const qorv_testing::RgbaImage& picture);

// The shield meter drawn with some shield left: its fill in the accent
// colour (or the white of a hit's pulse) from its left end, and the rest of
// its row up to its right end either fill or the dark track behind it.
bool shield_meter(const qorv_testing::RgbaImage& picture);

// The arena lit behind the lobby's translucent screen: the deck below the
// team panels (canvas y 1074 and on), away from the controls, where a camera
// never set left black.
bool arena_behind_lobby(const qorv_testing::RgbaImage& picture);

// The deployment card (664, 992, 720, 138) with its progress fill (680,
// 1085, 5 high) begun: the flyby plays, with the arena lit above the card.
bool flyby_under_way(const qorv_testing::RgbaImage& picture);

struct ConnectedGameOptions {
  std::string title;                   // the window's title, for xdotool
  std::vector<std::string> arguments;  // after --connect's
  Environment environment;
  bool mix = false;  // the sound written to `mix` through OpenAL Soft's wave back end
  // The window's size; the picture helpers above read 640 x 360 frames.
  unsigned width = 640;
  unsigned height = 360;
};

// Game connecting to 127.0.0.1:`port`, exporting every frame it can into
// its scratch home.
class ConnectedGame {
 public:
  ConnectedGame(std::uint16_t port, ConnectedGameOptions options);

  // The first exported frame of the window's size from now that `accepts`,
  // within `deadline`; meanwhile what Game and the processes of `also_read`
  // write is collected.
  std::optional<qorv_testing::RgbaImage> frame_where(
      const std::function<bool(const qorv_testing::RgbaImage&)>& accepts, std::chrono::milliseconds deadline,
      std::initializer_list<qorv_testing::ChildProcess*> also_read = {});

  // Sends an xdotool key action ("key r", "keydown Tab") to the window.
  bool keys(const std::string& action);

  // Holds R until the ready bar turns green (in a 640 x 360 window): the
  // frames are slow on the software device, and a key pressed and released
  // between two of them is never seen.
  std::optional<qorv_testing::RgbaImage> ready_up();

  // SIGINT, then Game's exit.
  qorv_testing::ExitStatus stop();

  qorv_testing::ChildProcess& process() { return *process_; }
  const std::filesystem::path& frame() const { return frame_; }
  const std::filesystem::path& mix() const { return mix_; }

 private:
  std::string title_;
  unsigned width_;
  unsigned height_;
  qorv_testing::ScratchDirectory home_;
  std::filesystem::path frame_ = home_.path() / "frame.bmp";
  std::filesystem::path mix_ = home_.path() / "mix.wav";
  std::unique_ptr<qorv_testing::ChildProcess> process_;
};

}  // namespace game_tests
