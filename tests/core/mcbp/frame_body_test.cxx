#include "core/io/mcbp_frame_body.hxx"
#include "tests/support/mcbp_frame_builder.hxx"

#include <gtest/gtest.h>

#include <utility>

namespace {
using tarnwick::core::io::frame_body;
using tarnwick::test::bytes;

bytes
counting(std::size_t size)
{
  bytes out(size);
  for (std::size_t i = 0; i < size; ++i) {
    out[i] = static_cast<std::byte>(i & 0xffU);
  }
  return out;
}

// Copies, moves and resizes keep the bytes whether a body lives inside the object or in a vector,
// and across the switch between the two.
TEST(FrameBody, BytesSurviveCopiesMovesAndResizes)
{
  constexpr std::size_t inline_size = frame_body::inline_capacity;
  struct resize_case
  {
    std::size_t from;
    std::size_t to;
  };
  for (const auto c : { resize_case{ 10, 20 },
                        resize_case{ 20, 10 },
                        resize_case{ 10, inline_size + 50 },
                        resize_case{ inline_size + 50, 10 },
                        resize_case{ inline_size, inline_size + 1 },
                        resize_case{ 0, 5000 } }) {
    SCOPED_TRACE(std::to_string(c.from) + " -> " + std::to_string(c.to));
    const auto original = counting(c.from);
    frame_body body{ original.data(), original.data() + original.size() };
    EXPECT_EQ(body, original);

    const frame_body copy = body;
    EXPECT_EQ(copy, original);

    body.resize(c.to);
    bytes expected = original;
    expected.resize(c.to);
    EXPECT_EQ(body, expected);
    // the copy has bytes of its own
    EXPECT_EQ(copy, original);

    frame_body moved = std::move(body);
    EXPECT_EQ(moved, expected);
    EXPECT_TRUE(body.empty()); // NOLINT(bugprone-use-after-move): a moved-from body is empty
    frame_body assigned;
    assigned = std::move(moved);
    EXPECT_EQ(assigned, expected);
    EXPECT_TRUE(moved.empty()); // NOLINT(bugprone-use-after-move)
    assigned = copy;
    EXPECT_EQ(assigned, original);
  }

  // a vector is taken over without a copy
  auto large = counting(inline_size * 4);
  const auto* storage = large.data();
  const frame_body adopted{ std::move(large) };
  EXPECT_EQ(adopted.data(), storage);
  EXPECT_EQ(adopted, counting(inline_size * 4));
  EXPECT_EQ(adopted.to_vector(), counting(inline_size * 4));
}
} // namespace
