/*
 * Binds three command-line options to the fields of the caller's SampleTolerance, so that parsing
 * fills them in and an option left out keeps the value already there. The tolerance must therefore
 * live until the command line has been parsed.
 */
#include "tools/modhost/tolerance_options.h"

#include <limits>

#include "tools/modhost/number_options.h"

void addToleranceOptions(CLI::App& command, SampleTolerance& tolerance) {
  command.add_option("--max-abs", tolerance.maxAbs, "let a sample differ by this much (absolute)")
      ->check(numberBetween(0.0, std::numeric_limits<float>::max()));
  // Two floats are at most 2^32 - 2^24 steps apart, so 2^32 lets everything but a NaN through.
  command.add_option("--max-ulp", tolerance.maxUlp, "let a sample differ by this many float32 steps")
      ->check(wholeBetween(0, int64_t{1} << 32));
  command.add_option("--min-snr-db", tolerance.minSnrDb,
                     "the least ratio of the reference's power to the difference's, per channel")
      ->check(numberBetween(0.0, 1000.0));
}
