// Which maps the tracker accepts: (epoch, rev) order with absent members first, forced maps, and
// the log line of each decision. The maps have no nodes, so no session is opened.

#include "tracker_harness.hxx"

#include <gtest/gtest.h>

#include <optional>

using namespace tarnwick;

namespace {
// Rows write it as { epoch, rev, force }. An empty member means absent, which is not 0: { {}, 5 }
// logs as "5", { 0, 1 } as "0:1".
struct revision
{
  std::optional<std::int64_t> epoch{};
  std::optional<std::int64_t> rev{};
  bool force{ false };
};

// Also gives the expected text through rev_str(), so both sides of the comparison are formatted
// alike.
core::topology::configuration
map_of(const revision& r)
{
  core::topology::configuration config{};
  config.epoch = r.epoch;
  config.rev = r.rev;
  config.force = r.force;
  return config;
}

TEST(ConfigTrackerRevisions, NewerOrForcedMapsAreAccepted)
{
  struct row
  {
    const char* name;
    std::vector<revision> before; // accepted in turn, the last one is current
    revision next;
    // the tracker's log line for `next`; empty: rejected without a line
    std::string line;
  };
  const std::string prefix = "[tracker-test/-] ";
  // Epoch decides first and rev only within equal epochs: 2:1 beats 1:99. Comparison is with the
  // current map, not the highest seen: once 0:0 is forced over 5:200, 0:1 is accepted, while a map
  // with no epoch and rev 1000 still sorts before epoch 0.
  const std::vector<row> rows{
    { "first map", {}, { 1, 5 }, prefix + "initialize configuration rev=1:5" },
    { "first map without revision", {}, {}, prefix + "initialize configuration rev=(none)" },
    { "higher rev, same epoch", { { 1, 5 } }, { 1, 6 }, prefix + "will update the configuration old=1:5 -> new=1:6" },
    { "higher epoch, lower rev",
      { { 1, 99 } },
      { 2, 1 },
      prefix + "will update the configuration old=1:99 -> new=2:1" },
    { "same epoch and rev", { { 1, 5 } }, { 1, 5 }, "" },
    { "same epoch, lower rev", { { 1, 5 } }, { 1, 4 }, "" },
    { "lower epoch, higher rev", { { 2, 1 } }, { 1, 100 }, "" },
    { "epoch 0 after none", { { {}, 5 } }, { 0, 1 }, prefix + "will update the configuration old=5 -> new=0:1" },
    { "no epoch after an epoch", { { 1, 5 } }, { {}, 6 }, "" },
    { "no epochs: higher rev", { { {}, 5 } }, { {}, 6 }, prefix + "will update the configuration old=5 -> new=6" },
    { "no epochs: lower rev", { { {}, 5 } }, { {}, 4 }, "" },
    { "no rev after a rev", { { {}, 5 } }, {}, "" },
    { "forced older map", { { 5, 200 } }, { 0, 0, true }, prefix + "forced to accept configuration rev=0:0" },
    { "forced same map", { { 5, 200 } }, { 5, 200, true }, prefix + "forced to accept configuration rev=5:200" },
    { "after a forced map: no epoch", { { 5, 200 }, { 0, 0, true } }, { {}, 1000 }, "" },
    { "after a forced map: same revision", { { 5, 200 }, { 0, 0, true } }, { 0, 0 }, "" },
    { "after a forced map: higher rev",
      { { 5, 200 }, { 0, 0, true } },
      { 0, 1 },
      prefix + "will update the configuration old=0:0 -> new=0:1" },
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    test::log_capture logs;
    // A fresh tracker per row, so no revision carries over from the row before.
    test::tracker_under_test t(core::origin{ {}, "127.0.0.1", std::uint16_t{ 1 }, {} });
    auto listener = std::make_shared<test::recording_listener>();
    // Registered by hand because the harness adds its own listener only in the create_sessions
    // handler, and this test never opens the tracker.
    t.tracker().register_config_listener(listener);
    for (const auto& b : r.before) {
      t.tracker().update_config(map_of(b));
    }
    const auto current = t.tracker().config();
    // Maps in `before` may have reached the listener too, so the check below is on the increase.
    const auto received = listener->revisions().size();
    // Drops the lines logged for `before`, leaving those of `next`.
    logs.take();

    t.tracker().update_config(map_of(r.next));

    std::vector<std::string> lines{};
    for (const auto& record : logs.take()) {
      // rfind from position 0 matches only at the start, so lines without the tracker's prefix are
      // ignored.
      if (record.message.rfind(prefix, 0) == 0) {
        EXPECT_EQ(record.level, core::logger::level::debug) << record.message;
        lines.push_back(record.message);
      }
    }
    // The log line alone marks a row as accepted; the expected revision and listener count follow
    // from it.
    const bool accepted = !r.line.empty();
    // Comparing whole vectors also fails on an extra line, or on any line for a rejected map.
    EXPECT_EQ(lines, accepted ? std::vector<std::string>{ r.line } : std::vector<std::string>{});
    ASSERT_TRUE(t.tracker().config().has_value());
    // `current` is empty in the first-map rows, but those are accepted, so it is not dereferenced
    // there.
    const auto expected_current = accepted ? map_of(r.next).rev_str() : current->rev_str();
    EXPECT_EQ(t.tracker().config()->rev_str(), expected_current);
    EXPECT_EQ(listener->revisions().size(), received + (accepted ? 1U : 0U));
    if (accepted) {
      EXPECT_EQ(listener->revisions().back(), expected_current);
    }
  }
}
} // namespace
