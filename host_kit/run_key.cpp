/*
 * Draws 16 bytes from the system's random source and spells them in hexadecimal, giving empty text
 * when the source fails. The define has to come before every include, since <stdlib.h> declares
 * rand_s only when it is set.
 */
#if defined(_WIN32)
#define _CRT_RAND_S  // rand_s: the system's own random source, not the C library's generator
#endif
#include "host_kit/run_key.h"

#include <cstdint>
#include <cstdlib>

#if !defined(_WIN32)
#include <sys/random.h>

#include <cerrno>
#endif

namespace {

bool randomBytes(uint8_t* bytes, size_t count) {
#if defined(_WIN32)
  for (size_t k = 0; k < count; k += 4) {
    unsigned int word = 0;
    if (rand_s(&word) != 0) return false;
    for (size_t b = 0; b < 4 && k + b < count; ++b) bytes[k + b] = static_cast<uint8_t>(word >> (8 * b));
  }
  return true;
#else
  // getrandom may be interrupted by a signal or return fewer bytes than asked, so the loop resumes
  // at `got`.
  for (size_t got = 0; got < count;) {
    const ssize_t n = getrandom(bytes + got, count - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
#endif
}

}  // namespace

std::string freshRunKey() {
  uint8_t bytes[16];
  if (!randomBytes(bytes, sizeof bytes)) return "";
  static const char digits[] = "0123456789abcdef";
  std::string key;
  // High half first: 0xa7 becomes "a7".
  for (uint8_t byte : bytes) {
    key += digits[byte >> 4];
    key += digits[byte & 15];
  }
  return key;
}
