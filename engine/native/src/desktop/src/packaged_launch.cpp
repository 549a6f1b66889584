// The packaged launch of a build that ships no catalogue and no community
// configuration beside its executable.
#include "qorv_native/packaged_launch.h"

namespace qorv_native {

void resetPackagedLaunch() {}

int configurePackagedMapCatalogue(const char*, const char*, PackagedCatalogueOutcome* out) {
  if (out != nullptr) *out = PackagedCatalogueOutcome{};
  return 0;
}

int configurePackagedCommunityLaunch(bool) { return 0; }

int configureExplicitArenaLaunch(const char*) { return 0; }

int runtimeOptionsGetPackagedArenaLaunch(PackagedArenaLaunch*) { return 0; }

bool runtimeOptionsGetPackagedCommunityLaunch(PackagedCommunityLaunch*) { return false; }

}  // namespace qorv_native
