// Replaces the global operator new and delete of the bench programs so that a measurement can
// tell how many allocations an operation costs. Linked into every bench executable.

#include "bench/support/allocation_counter.hxx"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<std::uint64_t> allocations{ 0 };

void*
counted_allocation(std::size_t size)
{
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size); p != nullptr) {
    return p;
  }
  throw std::bad_alloc{};
}

void*
counted_aligned_allocation(std::size_t size, std::align_val_t alignment)
{
  allocations.fetch_add(1, std::memory_order_relaxed);
  const auto align = static_cast<std::size_t>(alignment);
  // aligned_alloc wants a size that is a multiple of the alignment
  const std::size_t rounded = ((size == 0 ? 1 : size) + align - 1) / align * align;
  if (void* p = std::aligned_alloc(align, rounded); p != nullptr) {
    return p;
  }
  throw std::bad_alloc{};
}
} // namespace

namespace tarnwick::bench {
std::uint64_t
allocation_count() noexcept
{
  return allocations.load(std::memory_order_relaxed);
}
} // namespace tarnwick::bench

void*
operator new(std::size_t size)
{
  return counted_allocation(size);
}

void*
operator new[](std::size_t size)
{
  return counted_allocation(size);
}

void*
operator new(std::size_t size, const std::nothrow_t&) noexcept
{
  try {
    return counted_allocation(size);
  } catch (...) {
    return nullptr;
  }
}

void*
operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
  try {
    return counted_allocation(size);
  } catch (...) {
    return nullptr;
  }
}

void*
operator new(std::size_t size, std::align_val_t alignment)
{
  return counted_aligned_allocation(size, alignment);
}

void*
operator new[](std::size_t size, std::align_val_t alignment)
{
  return counted_aligned_allocation(size, alignment);
}

void*
operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
  try {
    return counted_aligned_allocation(size, alignment);
  } catch (...) {
    return nullptr;
  }
}

void*
operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
  try {
    return counted_aligned_allocation(size, alignment);
  } catch (...) {
    return nullptr;
  }
}

void
operator delete(void* p) noexcept
{
  std::free(p);
}

void
operator delete[](void* p) noexcept
{
  std::free(p);
}

void
operator delete(void* p, std::size_t) noexcept
{
  std::free(p);
}

void
operator delete[](void* p, std::size_t) noexcept
{
  std::free(p);
}

void
operator delete(void* p, const std::nothrow_t&) noexcept
{
  std::free(p);
}

void
operator delete[](void* p, const std::nothrow_t&) noexcept
{
  std::free(p);
}

void
operator delete(void* p, std::align_val_t) noexcept
{
  std::free(p);
}

void
operator delete[](void* p, std::align_val_t) noexcept
{
  std::free(p);
}

void
operator delete(void* p, std::size_t, std::align_val_t) noexcept
{
  std::free(p);
}

void
operator delete[](void* p, std::size_t, std::align_val_t) noexcept
{
  std::free(p);
}

void
operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept
{
  std::free(p);
}

void
operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept
{
  std::free(p);
}
