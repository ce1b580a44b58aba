// Advice to back large, freshly reserved buffers with huge pages: job-sized grids and program
// texts are touched once from start to end, and 4 KiB page faults would dominate their cost.
#pragma once

#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "internal/platform/parallel.h"

namespace quorvel::gcode {

inline void AdviseHugePages(const void* p, std::size_t bytes) {
  constexpr std::uintptr_t kHuge = 2u << 20;
  const auto begin = (reinterpret_cast<std::uintptr_t>(p) + kHuge - 1) & ~(kHuge - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(p) + bytes) & ~(kHuge - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

// Faults in the pages of a large fresh buffer on several threads before it is written: the
// first touch of fresh memory costs far more than the writes that follow.
inline void PrefaultParallel(void* p, std::size_t bytes) {
  constexpr std::uintptr_t kPart = 8u << 20;
  const auto begin = reinterpret_cast<std::uintptr_t>(p) & ~std::uintptr_t{4095};
  const auto end = reinterpret_cast<std::uintptr_t>(p) + bytes;
  if (end <= begin) return;
  platform::ParallelFor((end - begin + kPart - 1) / kPart, [&](std::size_t i) {
    const std::uintptr_t from = begin + i * kPart;
    const std::uintptr_t to = std::min<std::uintptr_t>(from + kPart, end);
    madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);  // a hint: failures are harmless
  });
}

// Gives back the whole pages of [p, p + bytes), a buffer's capacity that will not be written
// (of a huge page only partly used, the rest): they read as zeros if ever touched again.
inline void ReleasePages(const void* p, std::size_t bytes) {
  constexpr std::uintptr_t kPage = 4096;
  const auto begin = (reinterpret_cast<std::uintptr_t>(p) + kPage - 1) & ~(kPage - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(p) + bytes) & ~(kPage - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
}

// A mapping of `bytes` fresh bytes; one of at least a huge page starts on a huge page, so that
// advice to back it with huge pages covers all of it but its last partial one. Null on failure.
inline void* MapAligned(std::size_t bytes) {
  constexpr std::uintptr_t kHuge = 2u << 20, kPage = 4096;
  if (bytes < kHuge) {
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
  }
  // The kernel places a mapping on page bounds only: a huge page more is mapped and the
  // ends beyond the aligned block are given back.
  const std::size_t mapped = bytes + kHuge;
  void* raw = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const auto from = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t begin = (from + kHuge - 1) & ~(kHuge - 1);
  const std::uintptr_t end = (begin + bytes + kPage - 1) & ~(kPage - 1);
  if (begin > from) munmap(raw, begin - from);
  if (from + mapped > end) munmap(reinterpret_cast<void*>(end), from + mapped - end);
  return reinterpret_cast<void*>(begin);
}

// Allocates every large block as its own mapping: a freed block goes back to the system at
// once instead of staying in a worker thread's malloc arena, and capacity reserved generously
// costs nothing until it is written. Small blocks come from the usual heap.
template <typename T>
struct MappedAllocator {
  using value_type = T;
  static constexpr std::size_t kMappedBytes = 1u << 20;
  MappedAllocator() = default;
  template <typename U>
  explicit MappedAllocator(const MappedAllocator<U>&) {}
  T* allocate(std::size_t n) {
    if (n * sizeof(T) < kMappedBytes) return static_cast<T*>(::operator new(n * sizeof(T)));
    void* p = MapAligned(n * sizeof(T));
    if (!p) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, std::size_t n) {
    if (n * sizeof(T) < kMappedBytes) {
      ::operator delete(p);
    } else {
      munmap(p, n * sizeof(T));
    }
  }
  friend bool operator==(const MappedAllocator&, const MappedAllocator&) { return true; }
};

// Reserves capacity for `extra` more bytes and advises huge pages for the untouched part.
inline void ReserveLarge(std::string& s, std::size_t extra) {
  s.reserve(s.size() + extra);
  AdviseHugePages(s.data() + s.size(), s.capacity() - s.size());
}

// Sizes a vector to n values, advising huge pages before the values are first written.
template <typename T>
void ResizeLarge(std::vector<T>& v, std::size_t n, T value) {
  v.clear();
  v.reserve(n);
  AdviseHugePages(v.data(), n * sizeof(T));
  v.assign(n, value);
}

// A buffer of n bytes for a large reply text, with room for one more (the terminating zero the
// window's reply adds). Fresh pages cost far more on first touch than the writes: huge pages,
// faulted in on the helpers rather than by the zero fill on this thread.
inline std::vector<std::uint8_t> LargeTextBytes(std::size_t n) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(n + 1);
  AdviseHugePages(bytes.data(), n + 1);
  PrefaultParallel(bytes.data(), n + 1);
  bytes.resize(n);
  return bytes;
}

}  // namespace quorvel::gcode
