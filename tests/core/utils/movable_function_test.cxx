/*
 * Checks movable_function, which can be copied even when the callable it holds can only be moved.
 * Copies then share that one callable, whereas a copyable callable is copied along with its state.
 * The tests also follow when a shared callable is destroyed, what leaves a function empty, and how
 * arguments and results pass through.
 */
#include "core/utils/movable_function.hxx"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>

namespace {
using tarnwick::core::utils::movable_function;

// Counts how often it is destroyed while owning something (moved-from shells don't count).
struct destruction_counter
{
  // The counter is not owned and must outlive this object, whose destructor writes to it.
  explicit destruction_counter(int* count)
    : count_(count)
  {
  }
  // Empties the source, so moves on the way into a function add nothing to the count.
  destruction_counter(destruction_counter&& other) noexcept
    : count_(std::exchange(other.count_, nullptr))
  {
  }
  // Without a copy constructor, a lambda that captures this is move-only too, which is the case
  // where copies share.
  destruction_counter(const destruction_counter&) = delete;
  destruction_counter& operator=(const destruction_counter&) = delete;
  destruction_counter& operator=(destruction_counter&&) = delete;
  ~destruction_counter()
  {
    if (count_ != nullptr) {
      ++*count_;
    }
  }

private:
  int* count_;
};

TEST(MovableFunction, MoveOnlyCallableIsSharedByCopies)
{
  auto state = std::make_unique<int>(0);
  movable_function<int(int)> f = [state = std::move(state)](int step) { return *state += step; };

  // Both names reach the same integer, so the total runs on across them: 1, then 1 + 2 = 3, then 3
  // + 3 = 6.
  movable_function<int(int)> copy = f;
  EXPECT_EQ(f(1), 1);
  EXPECT_EQ(copy(2), 3);
  EXPECT_EQ(f(3), 6);
}

TEST(MovableFunction, SharedCallableIsDestroyedOnceWithTheLastCopy)
{
  int destroyed = 0;
  {
    // Declared outside the inner block so that it outlives f and ends up as the last holder.
    movable_function<void()> moved;
    {
      movable_function<void()> f = [counter = destruction_counter{ &destroyed }] {};
      {
        const movable_function<void()> copy = f;
      }
      EXPECT_EQ(destroyed, 0);
      moved = std::move(f);
    }
    EXPECT_EQ(destroyed, 0) << "the moved-to function owns the callable now";
  }
  EXPECT_EQ(destroyed, 1);
}

TEST(MovableFunction, CopyableCallableIsCopied)
{
  movable_function<int()> f = [n = 0]() mutable { return ++n; };
  EXPECT_EQ(f(), 1);
  // Copied when n is 1, so the copy goes on to 2 and 3 while the original still gives 2 next.
  movable_function<int()> copy = f;
  EXPECT_EQ(copy(), 2);
  EXPECT_EQ(copy(), 3);
  EXPECT_EQ(f(), 2) << "the copy has its own captured state";
}

TEST(MovableFunction, EmptyMovedFromAndResetFunctionsThrowOnCall)
{
  movable_function<void()> empty;
  EXPECT_FALSE(empty);
  EXPECT_THROW(empty(), std::bad_function_call);

  movable_function<void()> f = [] {};
  EXPECT_TRUE(f);
  movable_function<void()> target = std::move(f);
  EXPECT_TRUE(target);
  EXPECT_FALSE(f);
  EXPECT_THROW(f(), std::bad_function_call);

  movable_function<void()> assigned;
  assigned = std::move(target);
  EXPECT_TRUE(assigned);
  EXPECT_FALSE(target);

  assigned = nullptr;
  EXPECT_FALSE(assigned);
  EXPECT_THROW(assigned(), std::bad_function_call);

  // A null pointer or an empty std::function has a callable type but nothing to call; the result
  // must be empty, so that a bool test shows it before any call.
  void (*null_pointer)() = nullptr;
  const movable_function<void()> from_null_pointer = null_pointer;
  EXPECT_FALSE(from_null_pointer);
  const movable_function<void()> from_empty_function = std::function<void()>{};
  EXPECT_FALSE(from_empty_function);
}

TEST(MovableFunction, ForwardsArgumentsAndResults)
{
  // The unique_ptr parameter is taken by value, so this works only if the argument is moved all
  // the way through.
  movable_function<std::string(std::unique_ptr<std::string>, const std::error_code&)> f =
    [](std::unique_ptr<std::string> text, const std::error_code& ec) {
      return *text + ":" + std::to_string(ec.value());
    };
  EXPECT_EQ(f(std::make_unique<std::string>("x"), std::make_error_code(std::errc::io_error)),
            "x:" + std::to_string(static_cast<int>(std::errc::io_error)));

  // A handler that owns another handler, as completions pass themselves along.
  int seen = 0;
  movable_function<void(int)> sink = [&seen](int v) { seen = v; };
  // The inner handler moves into the outer one's capture, and the 7 reaches seen through both.
  movable_function<void()> outer = [handler = std::move(sink)]() mutable { handler(7); };
  outer();
  EXPECT_EQ(seen, 7);

  // Assigning a callable replaces what the function holds.
  movable_function<int()> g = [] { return 1; };
  // The new callable has another type and is move-only, unlike the one it replaces.
  g = [owned = std::make_unique<int>(2)] { return *owned; };
  EXPECT_EQ(g(), 2);
}
} // namespace
