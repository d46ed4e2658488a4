/*
 * Places a run of samples between guards of a known bit pattern, on plain memory or on pages of
 * its own, and tells afterwards which samples a call changed. Both constructors find the storage,
 * settle where the samples start and finish by filling everything with the sentinel. An output
 * goes through fillSentinel, the call and then describeStrayWrites; an input goes through fill,
 * the call and then describeChanges, which compares with the copy kept in `filled`. Where pages
 * are closed, openNeighbours must come before those checks, since they read the same memory.
 */
#include "validator/guarded_buffer.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <new>

#include "host_kit/pin_buffer_alignment.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace {

constexpr size_t alignmentBytes = static_cast<size_t>(pinBufferAlignment);

// Every sample outside a call's range is written and compared at every call: against a run of
// sentinels, with memcpy and memcmp, which the C library does many bytes at a time; the loops
// that say what differed run only once something has.
constexpr int32_t sentinelRun = 1024;

// Built once, at the first use. The pattern is kept as integers, so no floating-point move can
// turn the signalling NaN into a quiet one with other bits.
const uint32_t* sentinels() {
  static const std::array<uint32_t, sentinelRun> run = [] {
    std::array<uint32_t, sentinelRun> values;
    values.fill(GuardedBuffer::sentinelBits);
    return values;
  }();
  return run.data();
}

// Goes in steps of at most one run: 2500 samples are written as 1024, 1024 and 452. A count of 0
// writes nothing.
void writeSentinel(void* from, int32_t samples) {
  auto* at = static_cast<char*>(from);
  for (int32_t left = samples; left > 0; left -= sentinelRun) {
    const size_t bytes = sizeof(uint32_t) * static_cast<size_t>(std::min(left, sentinelRun));
    std::memcpy(at, sentinels(), bytes);
    at += bytes;
  }
}

// Compares bytes, because a NaN compared as a float is unequal even to itself. An empty stretch
// holds the sentinel, which lets callers pass a guard of length 0.
bool holdsSentinel(const void* from, int32_t samples) {
  const auto* at = static_cast<const char*>(from);
  for (int32_t left = samples; left > 0; left -= sentinelRun) {
    const size_t bytes = sizeof(uint32_t) * static_cast<size_t>(std::min(left, sentinelRun));
    if (std::memcmp(at, sentinels(), bytes) != 0) return false;
    at += bytes;
  }
  return true;
}

// Distances count from 1 on both sides: with 1024 samples, offset -1 is 1 before the buffer and
// offset 1024 is 1 past its end.
std::string where(int32_t offset, int32_t samples) {
  if (offset < 0) return std::to_string(-offset) + " samples before the buffer";
  if (offset >= samples) return std::to_string(offset - samples + 1) + " samples past the buffer end";
  return "sample " + std::to_string(offset);
}

size_t pageBytes() {
#if defined(_WIN32)
  SYSTEM_INFO system;
  GetSystemInfo(&system);
  return system.dwPageSize;
#else
  return static_cast<size_t>(sysconf(_SC_PAGESIZE));
#endif
}

void* mapReadWrite(size_t bytes) {
#if defined(_WIN32)
  return VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
#else
  void* region = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  // mmap reports failure with MAP_FAILED, which is not null; callers test for null on both
  // systems.
  return region == MAP_FAILED ? nullptr : region;
#endif
}

// Whole pages made untouchable (neither read nor write) or open again; false when the system
// refuses.
bool setPagesOpen(void* at, size_t bytes, bool open) {
#if defined(_WIN32)
  // VirtualProtect fails without somewhere to put the old protection, though nothing here uses it.
  DWORD previous = 0;
  return VirtualProtect(at, bytes, open ? PAGE_READWRITE : PAGE_NOACCESS, &previous) != 0;
#else
  return mprotect(at, bytes, open ? PROT_READ | PROT_WRITE : PROT_NONE) == 0;
#endif
}

void unmap(void* region, size_t bytes);

// Readable pages followed by one that is not; null when the system refuses.
void* mapWithUnreadableLastPage(size_t bytes, size_t page) {
  // `bytes` has to be a whole number of pages, or the start of the protected stretch would not
  // fall on a page.
  void* region = mapReadWrite(bytes);
  if (region != nullptr && !setPagesOpen(static_cast<char*>(region) + bytes - page, page, false)) {
    unmap(region, bytes);
    return nullptr;
  }
  return region;
}

// Rounds up: with pages of 4096 bytes, 5000 becomes 8192, while 4096 and 0 stay as they are.
size_t wholePages(size_t bytes, size_t page) { return (bytes + page - 1) / page * page; }

void unmap(void* region, size_t bytes) {
#if defined(_WIN32)
  (void)bytes;
  // MEM_RELEASE demands a size of 0 and frees the whole reservation; munmap needs the length that
  // was mapped.
  VirtualFree(region, 0, MEM_RELEASE);
#else
  munmap(region, bytes);
#endif
}

}  // namespace

GuardedBuffer::GuardedBuffer(int32_t samples, int32_t offsetBytes, Placement placement)
    : sampleCount(samples), guardAfter(guardSamples), filled(static_cast<size_t>(samples)) {
  const size_t sampleBytes = sizeof(float) * static_cast<size_t>(samples);
  const size_t guardBytes = sizeof(float) * guardSamples;
  if (placement == Placement::EndsAtUnreadablePage) {
    const size_t page = pageBytes();
    // 1024 samples and their front guard take 5120 bytes, so with pages of 4096 the readable part
    // is 8192 and the region 12288. The samples then start at byte 4096 and end exactly at 8192,
    // where the unreadable page begins.
    const size_t readable = (guardBytes + sampleBytes + page - 1) / page * page;
    storageBytes = readable + page;
    if (void* region = mapWithUnreadableLastPage(storageBytes, page)) {
      mapped = true;
      storage = static_cast<float*>(region);
      // Has to be 0 before fillSentinel runs, which would otherwise write into the unreadable page
      // and end the validator itself.
      guardAfter = 0;
      samplesStart = reinterpret_cast<float*>(static_cast<char*>(region) + readable - sampleBytes);
      fillSentinel();
      return;
    }
    // Without pages of its own the buffer is a guarded one: reads past the end go unseen.
  }
  // The guard is a whole number of aligned steps long, so aligning it aligns the samples.
  static_assert(guardSamples * sizeof(float) % alignmentBytes == 0);
  // The two extra steps make room for the slack below: less than one step to reach alignment, and
  // the rest for `offsetBytes`.
  storageBytes = 2 * guardBytes + sampleBytes + 2 * alignmentBytes;
  storage = static_cast<float*>(std::malloc(storageBytes));
  if (storage == nullptr) throw std::bad_alloc();
  const auto address = reinterpret_cast<uintptr_t>(storage);
  // The outer remainder keeps an address that is already aligned from being moved a whole step.
  // For a step of 64, an address 16 past it moves by 48 and one 0 past it by 0, each then by
  // `offsetBytes`.
  const size_t slack = (alignmentBytes - address % alignmentBytes) % alignmentBytes + static_cast<size_t>(offsetBytes);
  samplesStart = reinterpret_cast<float*>(reinterpret_cast<char*>(storage) + slack + guardBytes);
  fillSentinel();
}

GuardedBuffer::GuardedBuffer(int32_t samples, PageBoundaryAt at)
    : sampleCount(samples), guardAfter(guardSamples), filled(static_cast<size_t>(samples)) {
  const size_t page = pageBytes();
  // The two sides of the boundary are rounded to pages separately. With 1024 samples, the boundary
  // at sample 256 and pages of 4096 bytes, 2048 bytes before it and 4096 after it take one page
  // each; the samples start at byte 3072, so that sample 256 lands on byte 4096.
  const auto before = static_cast<size_t>(guardSamples + at.sample) * sizeof(float);
  const auto after = static_cast<size_t>(samples - at.sample + guardSamples) * sizeof(float);
  storageBytes = wholePages(before, page) + wholePages(after, page);
  if (void* region = mapReadWrite(storageBytes)) {
    mapped = true;
    storage = static_cast<float*>(region);
    boundary = static_cast<char*>(region) + wholePages(before, page);
    samplesStart = reinterpret_cast<float*>(boundary) - at.sample;
    fillSentinel();
    return;
  }
  // Without pages of its own the buffer is a guarded one, and closes no pages.
  storageBytes = 2 * sizeof(float) * guardSamples + sizeof(float) * static_cast<size_t>(samples);
  // `boundary` stays null on this path, which makes chooseClosedSide settle on None.
  storage = static_cast<float*>(std::malloc(storageBytes));
  if (storage == nullptr) throw std::bad_alloc();
  samplesStart = storage + guardSamples;
  fillSentinel();
}

// `mapped` records which allocator the storage came from; neither kind can be released by the
// other's call.
GuardedBuffer::~GuardedBuffer() {
  openNeighbours();
  if (mapped)
    unmap(storage, storageBytes);
  else
    std::free(storage);
}

// While the pages are closed the validator cannot touch them either, so a fill or a check has to
// wait for openNeighbours. A second call before that does nothing.
void GuardedBuffer::closeNeighbours() {
  if (closedSide == ClosedSide::None || neighboursClosed) return;
  // A page the system would not close stays open: the call is then watched by its guards alone.
  char* first = reinterpret_cast<char*>(storage);
  if (closedSide == ClosedSide::FromBoundary)
    neighboursClosed = setPagesOpen(boundary, storageBytes - static_cast<size_t>(boundary - first), false);
  else
    neighboursClosed = boundary > first && setPagesOpen(first, static_cast<size_t>(boundary - first), false);
}

// Works out the pages from `closedSide` again, so the side must not be chosen anew between closing
// and opening.
void GuardedBuffer::openNeighbours() {
  if (!neighboursClosed) return;
  char* first = reinterpret_cast<char*>(storage);
  if (closedSide == ClosedSide::FromBoundary)
    setPagesOpen(boundary, storageBytes - static_cast<size_t>(boundary - first), true);
  else
    setPagesOpen(first, static_cast<size_t>(boundary - first), true);
  neighboursClosed = false;
}

// The closed stretch takes in the guard and the padding up to the page's edge, not just samples.
// Addresses are compared as integers, since the one asked about may belong to no object of ours.
bool GuardedBuffer::closedPageHolds(const void* address) const {
  if (!neighboursClosed) return false;
  const auto at = reinterpret_cast<uintptr_t>(address);
  const auto first = reinterpret_cast<uintptr_t>(storage), middle = reinterpret_cast<uintptr_t>(boundary);
  if (closedSide == ClosedSide::FromBoundary) return at >= middle && at < first + storageBytes;
  return at >= first && at < middle;
}

int64_t GuardedBuffer::sampleOffsetOf(const void* address) const {
  const auto bytes =
      static_cast<int64_t>(reinterpret_cast<intptr_t>(address) - reinterpret_cast<intptr_t>(samplesStart));
  constexpr auto sampleBytes = static_cast<int64_t>(sizeof(float));
  // Plain division would round towards zero and put the byte just before the buffer in sample 0.
  // Here -1 and -4 bytes both give sample -1, and -5 gives -2.
  return bytes >= 0 ? bytes / sampleBytes : -((-bytes + sampleBytes - 1) / sampleBytes);  // rounded down
}

// `filled` gets the sentinel too, so describeChanges finds no difference in a buffer that has had
// no values yet.
void GuardedBuffer::fillSentinel() {
  writeSentinel(samplesStart - guardSamples, guardSamples + sampleCount + guardAfter);
  writeSentinel(filled.data(), sampleCount);
}

void GuardedBuffer::fill(const std::vector<float>& values, int32_t at, bool repeat) {
  // A negative `at` puts the first value at sample 0 rather than dropping values; an `at` past the
  // end leaves no room for any.
  const int32_t from = std::clamp(at, 0, sampleCount);
  int32_t to = from;  // the samples [from, to) hold values, every other one the sentinel
  if (!values.empty()) {
    to = from + std::min(sampleCount - from, static_cast<int32_t>(values.size()));
    std::memcpy(samplesStart + from, values.data(), sizeof(float) * static_cast<size_t>(to - from));
    // Repeated by doubling what is there already, a single value included.
    for (const int32_t period = to - from; repeat && to < sampleCount;) {
      // Copies whole periods, so the pattern stays in step. Three values in ten samples: 3 are
      // there, 3 more make 6, then the 4 that still fit make 10. The period is at least 1 whenever
      // this runs, because room for a sample means that one value was placed.
      const int32_t copied = std::min(sampleCount - to, (to - from) / period * period);
      std::memcpy(samplesStart + to, samplesStart + from, sizeof(float) * static_cast<size_t>(copied));
      to += copied;
    }
  }
  writeSentinel(samplesStart - guardSamples, guardSamples + from);
  writeSentinel(samplesStart + to, sampleCount - to + guardAfter);
  // Taken last, so that it also holds the sentinels around the values; a write to those samples
  // shows as a change as well.
  std::memcpy(filled.data(), samplesStart, sizeof(float) * filled.size());
}

bool GuardedBuffer::onlyRangeWritten(int32_t start, int32_t end, bool wholeRange) const {
  // Brings any range within the memory that can be read, and makes one that ends before it starts
  // empty. An empty range leaves two stretches that together cover everything.
  const int32_t from = std::clamp(start, -guardSamples, sampleCount + guardAfter);
  const int32_t to = std::clamp(end, from, sampleCount + guardAfter);
  if (!holdsSentinel(samplesStart - guardSamples, from + guardSamples) ||
      !holdsSentinel(samplesStart + to, sampleCount + guardAfter - to))
    return false;
  // A sample counts as unwritten when its bits equal the sentinel, whatever put them there.
  if (wholeRange)
    for (int32_t offset = from; offset < to; ++offset)
      if (bitsAt(offset) == sentinelBits) return false;
  return true;
}

std::string GuardedBuffer::describeStrayWrites(int32_t start, int32_t count, bool wholeRange) const {
  // A negative start makes the range empty too: no sample may then have changed, and none is
  // missed as unwritten.
  const bool empty = count <= 0 || start < 0;
  const int32_t end = empty ? start : start + count;
  // The usual case ends here; the loop below repeats the search sample by sample to count and
  // place what differed.
  if (onlyRangeWritten(start, end, wholeRange && !empty)) return "";
  int32_t firstStray = INT32_MIN, strays = 0, firstUnwritten = INT32_MIN, unwritten = 0;
  for (int32_t offset = -guardSamples; offset < sampleCount + guardAfter; ++offset) {
    const bool inRange = !empty && offset >= start && offset < end;
    const bool untouched = bitsAt(offset) == sentinelBits;
    if (!inRange && !untouched) {
      if (strays++ == 0) firstStray = offset;
    } else if (inRange && untouched && wholeRange) {
      if (unwritten++ == 0) firstUnwritten = offset;
    }
  }
  std::string text;
  if (strays > 0)
    text = std::to_string(strays) + " samples written outside the range, the first at " +
           where(firstStray, sampleCount);
  if (unwritten > 0) {
    if (!text.empty()) text += "; ";
    text += std::to_string(unwritten) + " samples of the range left unwritten, the first at " +
            where(firstUnwritten, sampleCount);
  }
  return text;
}

// Compares bits, so an input overwritten with the value it already held passes, while 0 replaced
// by -0 does not. Just the first difference is named.
std::string GuardedBuffer::describeChanges() const {
  if (holdsSentinel(samplesStart - guardSamples, guardSamples) &&
      std::memcmp(samplesStart, filled.data(), sizeof(float) * filled.size()) == 0 &&
      holdsSentinel(samplesStart + sampleCount, guardAfter))
    return "";
  for (int32_t offset = -guardSamples; offset < sampleCount + guardAfter; ++offset) {
    const bool inBuffer = offset >= 0 && offset < sampleCount;
    const uint32_t wanted = inBuffer ? filled[static_cast<size_t>(offset)] : sentinelBits;
    if (bitsAt(offset) != wanted) return "input written at " + where(offset, sampleCount);
  }
  return "";
}
