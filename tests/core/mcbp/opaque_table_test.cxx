#include "core/io/mcbp_opaque_table.hxx"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace {
using tarnwick::core::io::mcbp_opaque_table;
using table = mcbp_opaque_table<std::unique_ptr<std::uint32_t>>;

// Key sets that crowd the table's probe runs: consecutive opaques (a session's own), keys that
// differ only in their high bits, keys spread over the whole range, and keys that wrap around.
struct key_set
{
  const char* name;
  std::uint32_t (*key)(std::uint32_t n);
};

const std::vector<key_set>&
crowded_key_sets()
{
  static const std::vector<key_set> sets{
    { "consecutive", [](std::uint32_t n) { return 1000U + n; } },
    { "high bits", [](std::uint32_t n) { return n << 22U; } },
    { "spread", [](std::uint32_t n) { return n * 2654435761U + 7U; } },
    { "wrapping", [](std::uint32_t n) { return 0xffffff80U + n; } },
  };
  return sets;
}

// The first `count` keys of the set.
std::vector<std::uint32_t>
keys_of(const key_set& set, std::uint32_t count)
{
  std::vector<std::uint32_t> keys{};
  for (std::uint32_t n = 0; n < count; ++n) {
    keys.push_back(set.key(n));
  }
  return keys;
}

// Checks every key of `model` and the keys around them against the table.
void
expect_same(table& t, const std::map<std::uint32_t, std::uint32_t>& model, const std::vector<std::uint32_t>& keys)
{
  ASSERT_EQ(t.size(), model.size());
  for (const auto key : keys) {
    SCOPED_TRACE(key);
    auto* value = t.find(key);
    if (auto it = model.find(key); it != model.end()) {
      ASSERT_NE(value, nullptr);
      ASSERT_NE(*value, nullptr);
      EXPECT_EQ(**value, it->second);
    } else {
      EXPECT_EQ(value, nullptr);
    }
  }
}

// The table against an ordered map over key sets that crowd its probe runs: consecutive opaques
// (a session's own), keys that differ only in their high bits, and keys spread over the whole
// range, added and removed in an interleaved order that fills, grows and drains the array.
TEST(McbpOpaqueTable, BehavesAsAnOrderedMapOverCrowdedKeys)
{
  constexpr std::uint32_t count = 700;
  for (const auto& r : crowded_key_sets()) {
    SCOPED_TRACE(r.name);
    const auto keys = keys_of(r, count);
    table t{};
    std::map<std::uint32_t, std::uint32_t> model{};
    std::uint32_t state = 12345;
    const auto next = [&state]() {
      state = state * 1103515245U + 12345U;
      return state >> 8U;
    };
    for (std::uint32_t step = 0; step < 6 * count; ++step) {
      const auto key = keys[next() % count];
      // more additions than removals at first, more removals towards the end
      const bool add = (next() % 6) < (step < 3 * count ? 4U : 1U);
      if (add) {
        auto value = std::make_unique<std::uint32_t>(step);
        const bool inserted = t.try_emplace(key, std::move(value));
        ASSERT_EQ(inserted, model.count(key) == 0);
        if (inserted) {
          model.emplace(key, step);
        } else {
          // a refused value stays with the caller
          ASSERT_NE(value, nullptr);
        }
      } else {
        t.erase(key);
        model.erase(key);
      }
      if (step % 97 == 0) {
        expect_same(t, model, keys);
      }
    }
    expect_same(t, model, keys);

    const auto entries = t.take_all();
    ASSERT_EQ(entries.size(), model.size());
    auto it = model.begin();
    for (const auto& [key, value] : entries) {
      EXPECT_EQ(key, it->first);
      ASSERT_NE(value, nullptr);
      EXPECT_EQ(*value, it->second);
      ++it;
    }
    EXPECT_TRUE(t.empty());
    expect_same(t, {}, keys);
    // the emptied table takes entries again
    ASSERT_TRUE(t.try_emplace(keys[0], std::make_unique<std::uint32_t>(1)));
    expect_same(t, { { keys[0], 1 } }, keys);
  }
}

// Taking an entry out moves its value to the caller and leaves the rest reachable, as removing it
// does; an entry the caller does not accept stays as it was, value included. Keys that crowd one
// probe run, taken out in an order that leaves holes before and after the survivors.
TEST(McbpOpaqueTable, TakesOutOnlyTheEntriesTheCallerAccepts)
{
  constexpr std::uint32_t count = 300;
  for (const auto& r : crowded_key_sets()) {
    SCOPED_TRACE(r.name);
    const auto keys = keys_of(r, count);
    table t{};
    std::map<std::uint32_t, std::uint32_t> model{};
    for (std::uint32_t n = 0; n < count; ++n) {
      ASSERT_TRUE(t.try_emplace(keys[n], std::make_unique<std::uint32_t>(n)));
      model.emplace(keys[n], n);
    }
    // a key never added: nothing to take, and the predicate is not asked
    std::unique_ptr<std::uint32_t> out{};
    bool asked = false;
    EXPECT_FALSE(t.take_if(r.key(count + 5), out, [&asked](const auto&) {
      asked = true;
      return true;
    }));
    EXPECT_FALSE(asked);
    EXPECT_EQ(out, nullptr);

    for (std::uint32_t stride : { 3U, 2U, 1U }) {
      for (std::uint32_t n = 0; n < count; n += stride) {
        const auto key = keys[n];
        SCOPED_TRACE(key);
        const bool present = model.count(key) != 0;
        // refused first: the entry and its value stay
        out.reset();
        EXPECT_FALSE(t.take_if(key, out, [](const auto&) { return false; }));
        EXPECT_EQ(out, nullptr);
        // then taken, with the value it was added with
        const bool taken = t.take_if(key, out, [&](const std::unique_ptr<std::uint32_t>& value) {
          EXPECT_NE(value, nullptr);
          return value != nullptr && *value == n;
        });
        ASSERT_EQ(taken, present);
        if (taken) {
          ASSERT_NE(out, nullptr);
          EXPECT_EQ(*out, n);
          model.erase(key);
        }
      }
      expect_same(t, model, keys);
    }
    EXPECT_TRUE(t.empty());
  }
}
} // namespace
