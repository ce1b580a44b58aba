#include "internal/gcode/hugepages.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cerrno>
#include <cstdint>

namespace quorvel::gcode {
namespace {

// Whether the page at p is mapped: mincore fails with ENOMEM on an unmapped one.
bool Mapped(const void* p) {
  unsigned char resident = 0;
  void* page = reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(p) & ~std::uintptr_t{4095});
  return mincore(page, 4096, &resident) == 0 || errno != ENOMEM;
}

// Blocks of every size hold all they ask for; those of a huge page or more start on one,
// with the extra mapped to align them given back, and all of a block is unmapped when freed.
TEST(MappedAllocator, LargeBlocksStartOnHugePagesAndHoldAllTheyAsk) {
  constexpr std::uintptr_t kHuge = 2u << 20;
  MappedAllocator<std::int32_t> alloc;
  // 4 bytes each: heap sized, mapped below a huge page, exactly one, one value over, several.
  for (const std::size_t n : {std::size_t{16}, std::size_t{300'000}, std::size_t{524'288},
                              std::size_t{524'289}, std::size_t{1'300'001}}) {
    SCOPED_TRACE(n);
    std::int32_t* p = alloc.allocate(n);
    const std::size_t bytes = n * sizeof(std::int32_t);
    if (bytes >= kHuge) {
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % kHuge, 0u);
      // The mapping ends with the block's last page.
      const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(p) + bytes + 4095) & ~std::uintptr_t{4095};
      EXPECT_FALSE(Mapped(reinterpret_cast<void*>(end)));
    }
    for (std::size_t i = 0; i < n; ++i) p[i] = static_cast<std::int32_t>(i * 7);
    bool same = true;
    for (std::size_t i = 0; i < n; ++i) same = same && p[i] == static_cast<std::int32_t>(i * 7);
    EXPECT_TRUE(same);
    alloc.deallocate(p, n);
    if (bytes >= MappedAllocator<std::int32_t>::kMappedBytes) {
      EXPECT_FALSE(Mapped(p));
      EXPECT_FALSE(Mapped(p + n - 1));
    }
  }
}

}  // namespace
}  // namespace quorvel::gcode
