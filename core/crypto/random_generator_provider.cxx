#include "core/crypto/random_generator_provider.hxx"

#include <sys/random.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>

namespace tarnwick::core {
namespace {
class kernel_random_source : public RandomGeneratorProvider::platform
{
public:
  int open() override
  {
    // A zero-length request tells whether the system call exists, and waits until the
    // kernel's pool has been seeded once; after that reads never block.
    char probe = 0;
    while (::getrandom(&probe, 0, 0) < 0) {
      if (errno != EINTR) {
        return errno;
      }
    }
    return 0;
  }

  bool fill(void* destination, std::uint32_t size) override
  {
    auto* out = static_cast<unsigned char*>(destination);
    std::size_t remaining = size;
    // Requests above 256 bytes may be answered in part or interrupted by a signal; keep
    // asking until the whole destination is written or the kernel reports a real error.
    while (remaining > 0) {
      const ssize_t got = ::getrandom(out, remaining, 0);
      if (got < 0) {
        if (errno == EINTR) {
          continue;
        }
        return false;
      }
      out += got;
      remaining -= static_cast<std::size_t>(got);
    }
    return true;
  }
};

std::mutex creation_mutex;
std::atomic<RandomGeneratorProvider*> published{ nullptr };
// Owns the provider until process exit (guarded by creation_mutex).
std::unique_ptr<RandomGeneratorProvider>&
owner()
{
  static std::unique_ptr<RandomGeneratorProvider> provider;
  return provider;
}
// The platform of the next provider; null means the kernel's source (guarded by creation_mutex).
std::shared_ptr<RandomGeneratorProvider::platform>&
next_platform()
{
  static std::shared_ptr<RandomGeneratorProvider::platform> replacement;
  return replacement;
}
} // namespace

RandomGeneratorProvider::RandomGeneratorProvider(std::shared_ptr<platform> source)
  : source_{ std::move(source) }
{
}

RandomGeneratorProvider&
RandomGeneratorProvider::instance()
{
  if (auto* provider = published.load(std::memory_order_acquire); provider != nullptr) {
    return *provider;
  }
  const std::scoped_lock lock(creation_mutex);
  if (auto* provider = published.load(std::memory_order_acquire); provider != nullptr) {
    return *provider;
  }
  std::shared_ptr<platform> source = next_platform();
  if (!source) {
    source = std::make_shared<kernel_random_source>();
  }
  if (const int error = source->open(); error != 0) {
    throw std::system_error(
      error, std::system_category(), "RandomGeneratorProvider::Failed to initialize random generator");
  }
  owner().reset(new RandomGeneratorProvider(std::move(source)));
  published.store(owner().get(), std::memory_order_release);
  return *owner();
}

void
RandomGeneratorProvider::setPlatformForTesting(std::shared_ptr<platform> replacement)
{
  const std::scoped_lock lock(creation_mutex);
  next_platform() = std::move(replacement);
  published.store(nullptr, std::memory_order_release);
  owner().reset();
}

bool
RandomGeneratorProvider::getBytes(void* destination, std::uint32_t size)
{
  const std::scoped_lock lock(mutex_);
  return source_->fill(destination, size);
}

std::uint64_t
RandomGeneratorProvider::next()
{
  std::uint64_t value = 0;
  if (getBytes(&value, sizeof(value))) {
    return value;
  }
  return static_cast<std::uint64_t>(
    std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

std::uint64_t
RandomGeneratorProvider::next_or_clock() noexcept
{
  try {
    return instance().next();
  } catch (...) {
    return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count());
  }
}
} // namespace tarnwick::core
