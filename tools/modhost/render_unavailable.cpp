// `modhost render` in a build without libsndfile, which it needs to read and write audio files.
#include <cstdio>

#include "tools/modhost/render_request.h"

int runRender(const RenderRequest&) {
  std::fprintf(stderr, "modhost: render needs libsndfile, which this build of modhost does not have\n");
  return 1;
}
