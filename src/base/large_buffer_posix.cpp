/*
 * Allocates blocks of 2 MiB or more aligned to 2 MiB and advised as huge pages, and smaller ones
 * by malloc; free releases both kinds.
 */
#include <sys/mman.h>

#include <cstdlib>

#include "base/large_buffer.h"

namespace velnor {
namespace {

constexpr size_t HUGE_PAGE = size_t{2} << 20;

}  // namespace

void* allocate_large(size_t bytes) {
  if (bytes < HUGE_PAGE) return std::malloc(bytes == 0 ? 1 : bytes);
  // aligned_alloc needs a size that is a multiple of its alignment, so 3 MiB rounds up to 4 MiB.
  const size_t rounded = (bytes + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
  void* block = std::aligned_alloc(HUGE_PAGE, rounded);
  if (block) (void)madvise(block, rounded, MADV_HUGEPAGE);  // only advice: errors change nothing
  return block;
}

void free_large(void* block) noexcept {
  std::free(block);
}

}  // namespace velnor
