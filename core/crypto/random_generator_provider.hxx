#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

namespace tarnwick::core {
// The process-wide source of cryptographically strong random bytes. Created on the first
// instance() call, kept until process exit; every draw is serialised by the provider's mutex.
class RandomGeneratorProvider
{
public:
  // What the provider asks of the operating system. The default one is the kernel's random
  // source (getrandom); tests put their own in place to reach the failure paths.
  class platform
  {
  public:
    virtual ~platform() = default;
    // Makes the source ready for use; returns 0, or the system error number that explains
    // why it is not available.
    virtual int open() = 0;
    // Writes `size` random bytes to `destination`; true when all of them were written.
    virtual bool fill(void* destination, std::uint32_t size) = 0;
  };

  // The provider, created on first use. When the platform's source cannot be opened this
  // throws std::system_error (system category) "RandomGeneratorProvider::Failed to initialize
  // random generator", and the next call tries again.
  static RandomGeneratorProvider& instance();

  // Fills `destination` with `size` random bytes; false when the platform did not deliver them
  // (nothing else is tried).
  bool getBytes(void* destination, std::uint32_t size);

  // Eight random bytes as one number; the steady clock in nanoseconds when the platform fails.
  std::uint64_t next();

  // Seam for tests: the platform that providers are created over from now on (null restores
  // the kernel's source). Discards the current provider, so the next instance() creates a new
  // one; no other thread may be using the provider while this runs.
  static void setPlatformForTesting(std::shared_ptr<platform> replacement);

  // A draw for ids and jitter, which must go out even without a kernel source: next() of the
  // provider, or the steady clock in nanoseconds when the provider cannot be created.
  static std::uint64_t next_or_clock() noexcept;

  virtual ~RandomGeneratorProvider() = default;
  RandomGeneratorProvider(const RandomGeneratorProvider&) = delete;
  RandomGeneratorProvider& operator=(const RandomGeneratorProvider&) = delete;
  RandomGeneratorProvider(RandomGeneratorProvider&&) = delete;
  RandomGeneratorProvider& operator=(RandomGeneratorProvider&&) = delete;

private:
  explicit RandomGeneratorProvider(std::shared_ptr<platform> source);

  std::shared_ptr<platform> source_;
  std::mutex mutex_;
};
} // namespace tarnwick::core
