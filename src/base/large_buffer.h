// Memory for whole downloads held at once: large blocks are backed by huge
// pages where the kernel offers them, which spares one page fault per 4 KiB
// when the bytes first arrive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

namespace velnor {

void* allocate_large(size_t bytes);  // null when out of memory
void free_large(void* block) noexcept;

template <class T>
struct LargeAllocator {
  using value_type = T;
  LargeAllocator() = default;
  template <class U>
  LargeAllocator(const LargeAllocator<U>&) {}  // NOLINT: allocators convert implicitly
  T* allocate(size_t n) {
    if (void* block = allocate_large(n * sizeof(T))) return static_cast<T*>(block);
    throw std::bad_alloc();
  }
  void deallocate(T* block, size_t) noexcept { free_large(block); }
  template <class U>
  bool operator==(const LargeAllocator<U>&) const {
    return true;
  }
};

using ByteBuffer = std::vector<uint8_t, LargeAllocator<uint8_t>>;

}  // namespace velnor
