// Replaces the global operator new and delete of the bench programs so that a measurement can
// tell how many allocations an operation costs and how many bytes it held at most. Linked into
// every bench executable.

#include "bench/support/allocation_counter.hxx"

#include <atomic>
#include <cstdlib>
#include <malloc.h>
#include <new>

namespace {
// Counts every attempt, as it is raised before the memory is requested, and is never lowered or
// reset, so a caller measures a stretch by subtracting two readings.
std::atomic<std::uint64_t> allocations{ 0 };
// bytes of live allocations made through operator new (as the allocator sized them), and the
// highest value since the last reset
std::atomic<std::int64_t> live_bytes{ 0 };
std::atomic<std::int64_t> peak_bytes{ 0 };

// Expects a non-null block. The size is the allocator's usable size, which may exceed the request;
// release() subtracts the same measure, so the live total balances.
void
track(void* p)
{
  const auto size = static_cast<std::int64_t>(malloc_usable_size(p));
  const auto now = live_bytes.fetch_add(size, std::memory_order_relaxed) + size;
  auto peak = peak_bytes.load(std::memory_order_relaxed);
  // A failed exchange reloads peak, so the loop ends once another thread has published a value at
  // least as high. With now 300 and peak 200, a rival storing 350 makes the exchange fail and the
  // loop stop, leaving 350.
  while (now > peak && !peak_bytes.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
}

void
release(void* p) noexcept
{
  if (p != nullptr) {
    // The size has to be read before the free, since the block may not be inspected afterwards.
    live_bytes.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(p)), std::memory_order_relaxed);
    std::free(p);
  }
}

void*
counted_allocation(std::size_t size)
{
  allocations.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, which would look like exhaustion here, so an empty request asks for
  // one byte.
  if (void* p = std::malloc(size == 0 ? 1 : size); p != nullptr) {
    track(p);
    return p;
  }
  throw std::bad_alloc{};
}

void*
counted_aligned_allocation(std::size_t size, std::align_val_t alignment)
{
  allocations.fetch_add(1, std::memory_order_relaxed);
  // Rounding up works in whole multiples: 20 bytes at alignment 16 give (20 + 15) / 16 * 16 = 32,
  // and an empty request gives 16.
  const auto align = static_cast<std::size_t>(alignment);
  // aligned_alloc wants a size that is a multiple of the alignment
  const std::size_t rounded = ((size == 0 ? 1 : size) + align - 1) / align * align;
  if (void* p = std::aligned_alloc(align, rounded); p != nullptr) {
    track(p);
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

// Starts the peak at the current live total, not zero, and returns that total as the baseline.
std::int64_t
reset_peak_bytes() noexcept
{
  const auto now = live_bytes.load(std::memory_order_relaxed);
  peak_bytes.store(now, std::memory_order_relaxed);
  return now;
}

// Gives an absolute level; the caller subtracts the baseline. With 1000 bytes live at the reset
// and a high of 1600, the stretch held 600 more.
std::int64_t
peak_bytes_since_reset() noexcept
{
  return peak_bytes.load(std::memory_order_relaxed);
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

// The exception has to be turned into null here, because letting it leave a noexcept function
// would terminate the program.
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
  release(p);
}

void
operator delete[](void* p) noexcept
{
  release(p);
}

// The size passed in is ignored: live_bytes was raised by the usable size, so subtracting the
// requested one would make it drift.
void
operator delete(void* p, std::size_t) noexcept
{
  release(p);
}

void
operator delete[](void* p, std::size_t) noexcept
{
  release(p);
}

void
operator delete(void* p, const std::nothrow_t&) noexcept
{
  release(p);
}

void
operator delete[](void* p, const std::nothrow_t&) noexcept
{
  release(p);
}

// The alignment is not needed, as memory from aligned_alloc is returned with plain free, like that
// from malloc.
void
operator delete(void* p, std::align_val_t) noexcept
{
  release(p);
}

void
operator delete[](void* p, std::align_val_t) noexcept
{
  release(p);
}

void
operator delete(void* p, std::size_t, std::align_val_t) noexcept
{
  release(p);
}

void
operator delete[](void* p, std::size_t, std::align_val_t) noexcept
{
  release(p);
}

// The nothrow forms run when a constructor throws inside a nothrow new expression.
void
operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept
{
  release(p);
}

void
operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept
{
  release(p);
}
