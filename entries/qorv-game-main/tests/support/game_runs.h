#pragma once
// What Game's tests share: the child process options of a Game run (a clean
// QORV_ and TESSIVAR_ environment and the test's own variables) and the
// packaged layout that build stages beside build/bin/Game, copied beside a
// copy of Game.
#include <chrono>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "qorv_testing/process.h"

namespace game_tests {

using Environment = std::vector<std::pair<std::string, std::string>>;

// The file name of the default arena in the packaged layout.
inline const std::string kArenaFile = "rift-crucible.runtime-arena.json";

// `arguments` run in `directory` with every QORV_ and TESSIVAR_ variable of
// this process removed, OpenAL Soft's null audio back end chosen
// (ALSOFT_DRIVERS=null), the XDG base directories below the HOME that
// `environment` names (qorv_testing::home_environment), then `environment`
// set.
qorv_testing::ProcessOptions game_process(std::vector<std::string> arguments, const std::string& directory,
                                          const Environment& environment);

// OpenAL Soft's wave back end for the run of `options`: a configuration in
// `directory` that writes the mix to `mix`, in place of the null back end.
void write_mix_to(qorv_testing::ProcessOptions& options, const std::filesystem::path& directory,
                  const std::filesystem::path& mix);

// Channel 0 of a written mix and its rate; empty when there is no file.
struct Mix {
  std::vector<float> channel;
  int rate = 0;
};
Mix read_mix(const std::filesystem::path& mix);

// Samples of the mix that carry sound.
std::size_t audible(const std::vector<float>& mix);

// Copies build/bin's packaged layout (catalogue, list, arenas, community
// configuration) into `directory`.
void stage_packaged_layout(const std::filesystem::path& directory);

// The lines of a run's `text` that start with `prefix`, in order.
std::vector<std::string> lines_starting(const std::string& text, const std::string& prefix);

// The last `count` lines of `text`, for failure messages that must stay
// short.
std::string last_lines(const std::string& text, std::size_t count);

// The value of " `key`=" in a log line, up to the next space; empty when the
// line has no such field.
std::string field(const std::string& line, const std::string& key);

// Runs a Skelvarn's simulation ahead: paused, it steps one 1/60 s update a
// loop until its simulated time reaches `seconds` (a second or two of wall
// time for the lobby's and countdown's 18 seconds), then runs on in real
// time. False when it does not get there within `deadline`.
bool fast_forward(qorv_testing::ChildProcess& server, double seconds, std::chrono::seconds deadline);

// Runs a Skelvarn's simulation ahead like fast_forward, but at most `pace`
// times real time (one slice of 30 steps at a time), collecting the output of
// `also` meanwhile, so that a seated client keeps its session: the server
// measures a client's silence in simulated time, and Game's lobby sends only
// its heartbeat, once a second, so a pace of three keeps that silence under
// the five seconds that end a seat.
bool run_ahead(qorv_testing::ChildProcess& server, double seconds, double pace, std::chrono::milliseconds deadline,
               std::initializer_list<qorv_testing::ChildProcess*> also = {});

// What is left of a test's time: every wait of a run takes it from one
// budget, so that the whole run stays inside its case's minute.
class Budget {
 public:
  explicit Budget(std::chrono::seconds total) : until_(std::chrono::steady_clock::now() + total) {}
  std::chrono::milliseconds left() const {
    const auto now = std::chrono::steady_clock::now();
    return now >= until_ ? std::chrono::milliseconds(0)
                         : std::chrono::duration_cast<std::chrono::milliseconds>(until_ - now);
  }

 private:
  std::chrono::steady_clock::time_point until_;
};

using PixelSpots = std::initializer_list<std::pair<unsigned, unsigned>>;

// The exported arena frame: its size, its approved picture (written over
// when QORV_REGENERATE_GOLDENS is set; `regenerate` is the command a
// mismatch prints) and, since the golden's tolerance would pass an empty
// frame, probes: the deck is plainly lit, a cool grey, and the sky sphere above the arena's rim is
// drawn, a blue grey, not the black of an empty background.
void expect_arena_picture(const std::filesystem::path& frame, const std::filesystem::path& golden,
                          const std::string& regenerate, unsigned width, unsigned height, PixelSpots deck,
                          PixelSpots sky);

}  // namespace game_tests
