/*
 * Remembers descriptors above 2 by device and inode, and later closes those whose number still
 * leads to that pair. The table is static, so a forked child gets it as a copy, provided noting
 * came before the fork.
 */
#include "host_kit/inherited_descriptors.h"

#if !defined(_WIN32)
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace {

struct Noted {
  int fd;
  dev_t device;
  ino_t inode;
};

// Fixed room, so that noting and closing allocate nothing (the closing runs in a forked child).
constexpr int mostNoted = 256;
Noted noted[mostNoted];
int notedCount = 0;

}  // namespace

void noteInheritedDescriptors() {
  DIR* open = opendir("/proc/self/fd");
  if (open == nullptr) open = opendir("/dev/fd");
  if (open == nullptr) return;
  const int listing = dirfd(open);
  while (const dirent* entry = readdir(open)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    const int fd = std::atoi(entry->d_name);
    struct stat file{};
    // The listing's own descriptor is skipped because closedir ends it. Once 256 are noted, the
    // rest are passed over.
    if (fd <= 2 || fd == listing || fstat(fd, &file) != 0 || notedCount == mostNoted) continue;
    noted[notedCount++] = {fd, file.st_dev, file.st_ino};
  }
  closedir(open);
}

void closeInheritedDescriptors() {
  for (int k = 0; k < notedCount; ++k) {
    struct stat file{};
    if (fstat(noted[k].fd, &file) == 0 && file.st_dev == noted[k].device && file.st_ino == noted[k].inode)
      close(noted[k].fd);
  }
}

#else

void noteInheritedDescriptors() {}
void closeInheritedDescriptors() {}

#endif
