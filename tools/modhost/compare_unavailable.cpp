// `compare` and `render --expect` in a build without libsndfile, which reads the files.
#include <cstdio>

#include "tools/modhost/render_request.h"
#include "tools/modhost/sound_comparison.h"

int runCompare(const std::string&, const std::string&, const SampleTolerance&) {
  std::fprintf(stderr, "modhost: compare needs libsndfile, which this build of modhost does not have\n");
  return 2;
}

int runRenderExpecting(const RenderRequest& request) { return runRender(request); }
