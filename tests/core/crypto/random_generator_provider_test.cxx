/*
 * Tests the process-wide random generator provider, mostly over a scripted platform that can be
 * told to fail and counts its calls. The fixture installs that platform before each of its tests
 * and removes it afterwards, so the order is install, first instance() call, then draws. Covered
 * are concurrent creation, retry after a failed open, and the clock fallback of next(). The final
 * test draws from the kernel instead.
 */
#include "core/crypto/random_generator_provider.hxx"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

using tarnwick::core::RandomGeneratorProvider;

namespace {
// A platform whose behaviour each test sets; counts how often it is used.
class scripted_platform : public RandomGeneratorProvider::platform
{
public:
  // Returns 0 for success or an errno value. The call is counted before the outcome is known, so
  // failed attempts are included in opens.
  int open() override
  {
    ++opens;
    return open_error.load();
  }
  bool fill(void* destination, std::uint32_t size) override
  {
    ++fills;
    // A failed fill leaves the destination untouched.
    if (!fill_succeeds) {
      return false;
    }
    std::memset(destination, 0xab, size);
    return true;
  }

  // These members are atomic because worker threads can reach the platform while the test thread
  // holds it too.
  std::atomic<int> open_error{ 0 };
  std::atomic<bool> fill_succeeds{ true };
  std::atomic<int> opens{ 0 };
  std::atomic<int> fills{ 0 };
};

class RandomGeneratorProviderTest : public ::testing::Test
{
protected:
  // The tests expect an exact number of opens after this call, so it must leave no provider from
  // an earlier test in use.
  void SetUp() override { RandomGeneratorProvider::setPlatformForTesting(platform); }
  void TearDown() override { RandomGeneratorProvider::setPlatformForTesting(nullptr); }

  std::shared_ptr<scripted_platform> platform = std::make_shared<scripted_platform>();
};

TEST_F(RandomGeneratorProviderTest, ConcurrentFirstUseCreatesOneProvider)
{
  constexpr int threads = 8;
  std::atomic<bool> go{ false };
  std::vector<RandomGeneratorProvider*> seen(threads);
  std::vector<std::thread> workers;
  for (int i = 0; i < threads; ++i) {
    // The workers spin until go is set, so that their first instance() calls overlap. i is
    // captured by value because the loop goes on changing it; each worker writes its own slot of
    // the presized vector, so no lock is needed.
    workers.emplace_back([&, i] {
      while (!go) {
        std::this_thread::yield();
      }
      seen[i] = &RandomGeneratorProvider::instance();
    });
  }
  go = true;
  for (auto& worker : workers) {
    worker.join();
  }
  // A second open would mean that two threads had both created a provider.
  EXPECT_EQ(platform->opens, 1);
  for (auto* provider : seen) {
    EXPECT_EQ(provider, seen[0]);
  }
}

TEST_F(RandomGeneratorProviderTest, UnavailableSourceThrowsAndTheNextCallTriesAgain)
{
  platform->open_error = ENOSYS;
  try {
    RandomGeneratorProvider::instance();
    FAIL() << "created over a source that failed to open";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code(), std::error_code(ENOSYS, std::system_category()));
    EXPECT_NE(std::string(e.what()).find("RandomGeneratorProvider::Failed to initialize random generator"),
              std::string::npos)
      << e.what();
  }
  platform->open_error = 0;
  std::array<unsigned char, 4> bytes{};
  EXPECT_TRUE(RandomGeneratorProvider::instance().getBytes(bytes.data(), bytes.size()));
  // One failed open and one successful retry make 2; a remembered failure would have left it at 1.
  EXPECT_EQ(platform->opens, 2);
  EXPECT_EQ(bytes[3], 0xab);
}

TEST_F(RandomGeneratorProviderTest, FailedDrawIsReportedAndNextFallsBackToTheClock)
{
  // The provider is obtained while opening works, so the failure set next affects only the draws.
  auto& provider = RandomGeneratorProvider::instance();
  platform->fill_succeeds = false;
  std::array<unsigned char, 8> bytes{};
  EXPECT_FALSE(provider.getBytes(bytes.data(), bytes.size()));

  // steady_clock never runs backwards, so a value taken from it in nanoseconds must lie between
  // these two readings.
  const auto before = static_cast<std::uint64_t>(
    std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
  const auto value = provider.next();
  const auto after = static_cast<std::uint64_t>(
    std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
  EXPECT_GE(value, before);
  EXPECT_LE(value, after);

  platform->fill_succeeds = true;
  // Eight bytes of 0xab read the same in either byte order. They also show that the fallback is
  // not permanent.
  EXPECT_EQ(provider.next(), 0xababababababababULL);
}

// The kernel's source: draws fill the whole destination and differ from each other.
TEST(RandomGeneratorProviderKernel, DrawsFillTheDestination)
{
  RandomGeneratorProvider::setPlatformForTesting(nullptr);
  auto& provider = RandomGeneratorProvider::instance();
  // Larger than one getrandom answer is guaranteed to cover.
  std::vector<unsigned char> first(70000, 0);
  std::vector<unsigned char> second(70000, 0);
  ASSERT_TRUE(provider.getBytes(first.data(), static_cast<std::uint32_t>(first.size())));
  ASSERT_TRUE(provider.getBytes(second.data(), static_cast<std::uint32_t>(second.size())));
  EXPECT_NE(first, second);
  // A zero tail would mean a short read was taken for a full one.
  EXPECT_NE(std::vector<unsigned char>(first.end() - 64, first.end()), std::vector<unsigned char>(64, 0));
  // Two equal 64-bit draws are possible but have a chance of only one in 2^64.
  EXPECT_NE(provider.next(), provider.next());
}
} // namespace
