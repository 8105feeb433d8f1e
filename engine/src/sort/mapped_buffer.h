// An allocator for the sort's large buffers that maps them straight from
// the system and unmaps them when they are freed.
//
// Contract: MappedAllocator<T> is a standard allocator.  Blocks of at least
// kMapFrom bytes come from mmap and go back to the system as soon as they
// are freed; smaller ones come from the heap.  The heap keeps large blocks
// it has freed for later (its threshold for mapping rises with the blocks
// it sees), so a spent sort's buffers would otherwise stay in the
// process's memory next to the next phase's: a rebuild's peak memory is
// what its budget says only when freed buffers really go.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <vector>

namespace engine::sort {

template <class T>
struct MappedAllocator {
  using value_type = T;
  static constexpr size_t kMapFrom = size_t{1} << 20;

  MappedAllocator() = default;
  template <class U>
  MappedAllocator(const MappedAllocator<U>&) {}  // NOLINT: allocators convert implicitly

  T* allocate(size_t n) {
    if (n > SIZE_MAX / sizeof(T)) throw std::bad_array_new_length();
    const size_t bytes = n * sizeof(T);
    if (bytes >= kMapFrom) {
      void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (p == MAP_FAILED) throw std::bad_alloc();
      return static_cast<T*>(p);
    }
    if (void* p = std::malloc(bytes > 0 ? bytes : 1)) return static_cast<T*>(p);
    throw std::bad_alloc();
  }
  void deallocate(T* p, size_t n) noexcept {
    const size_t bytes = n * sizeof(T);
    if (bytes >= kMapFrom)
      ::munmap(p, bytes);
    else
      std::free(p);
  }
  template <class U>
  bool operator==(const MappedAllocator<U>&) const {
    return true;
  }
  template <class U>
  bool operator!=(const MappedAllocator<U>&) const {
    return false;
  }
};

// A byte buffer and a vector of any type whose large blocks are mapped.
template <class T>
using MappedVector = std::vector<T, MappedAllocator<T>>;

}  // namespace engine::sort
