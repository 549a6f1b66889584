#include "qorv_game_product/frontend/systems_archive_catalogue.h"

#include <array>
#include <vector>

#include "qorv_game_product/frontend/systems_archive.h"

namespace qorv_game_product::frontend {
namespace {

static_assert(kArchiveSubjectCount == archive::kSubjectCount);

// The launch view of the archive's catalogue, built once from it: every
// focus part with the state it brings with it (the first state that names
// the part as its focus), and the state identifiers.
struct LaunchView {
  std::array<std::vector<ArchiveFocusPart>, kArchiveSubjectCount> parts;
  std::array<std::vector<std::string_view>, kArchiveSubjectCount> states;
  std::array<ArchiveSubject, kArchiveSubjectCount> subjects;

  LaunchView() {
    const auto catalogue = archive::subjects();
    for (std::size_t i = 0; i < kArchiveSubjectCount; ++i) {
      const archive::Subject& subject = catalogue[i];
      for (const auto& state : subject.states) states[i].push_back(state.id);
      for (const auto& part : subject.parts) {
        std::optional<std::string_view> preferred;
        for (const auto& state : subject.states) {
          if (state.focus_part == part.id) {
            preferred = state.id;
            break;
          }
        }
        parts[i].push_back({part.id, preferred});
      }
      subjects[i] = {subject.id, parts[i], states[i]};
    }
  }
  LaunchView(const LaunchView&) = delete;
  LaunchView& operator=(const LaunchView&) = delete;
};

const LaunchView& launch_view() {
  static const LaunchView view;
  return view;
}

}  // namespace

std::span<const ArchiveSubject> archive_subjects() { return launch_view().subjects; }

std::optional<std::size_t> archive_subject_index(std::string_view id) {
  const auto subjects = archive_subjects();
  for (std::size_t i = 0; i < subjects.size(); ++i) {
    if (subjects[i].id == id) return i;
  }
  return std::nullopt;
}

}  // namespace qorv_game_product::frontend
