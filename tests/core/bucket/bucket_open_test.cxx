// Opening a bucket against the test cluster: one session per data node once the first session
// is up, an unknown bucket, a bucket that is not ready yet, configuration access before the map
// and at close, and a close that leaves nothing behind.

#include "bucket_harness.hxx"

#include "core/diag/endpoint_diag_info.hxx"
#include "core/diag/ping_reporter.hxx"
#include "core/topology/service_type.hxx"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

using namespace tarnwick;
using namespace tarnwick::test::bucket;

namespace {
class BucketOpen : public bucket_suite
{
protected:
  static int select_bucket_attempts() { return opcode_total("0x89"); }
};

TEST_F(BucketOpen, OpensOneSessionPerDataNodeAndServesItsMap)
{
  bucket_under_test b(origin());
  const auto outcome = b.open_and_wait();
  ASSERT_FALSE(outcome.ec) << outcome.ec.message();
  EXPECT_EQ(outcome.config.bucket, "default");
  EXPECT_TRUE(bucket_sessions_are(*cluster_, "default", { 1, 1, 1 }));
  EXPECT_TRUE(b.get().is_configured());

  const auto [ec, config] = b.configuration();
  ASSERT_FALSE(ec) << ec.message();
  ASSERT_TRUE(config);
  ASSERT_TRUE(config->vbmap);
  EXPECT_EQ(config->nodes.size(), 3U);
  const auto rev = control("stats").at("rev").get<std::int64_t>();
  EXPECT_EQ(b.get().config_rev(), fmt::format("1:{}", rev));
  EXPECT_EQ(b.listener().revisions(), std::vector<std::string>{ b.get().config_rev() });

  // keys map onto the map's partitions, and each node index has its session
  const auto [partition, node] = b.get().map_id(core::document_id{ "default", "a-key" });
  EXPECT_LT(partition, config->vbmap->size());
  ASSERT_TRUE(node);
  const auto session = b.get().find_session_by_index(*node);
  ASSERT_TRUE(session);
  EXPECT_EQ(session->bootstrap_port_number(), current_kv_port(*cluster_, *node));
  std::set<std::uint16_t> ports{};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto s = b.get().find_session_by_index(i);
    ASSERT_TRUE(s) << i;
    ports.insert(s->bootstrap_port_number());
  }
  EXPECT_EQ(ports.size(), 3U);
  EXPECT_FALSE(b.get().find_session_by_index(3));
}

// Calls back into the bucket from its notification, as a listener that sends a request would.
class reentrant_listener : public core::config_listener
{
public:
  explicit reentrant_listener(core::bucket& b)
    : bucket_{ b }
  {
  }

  void update_config(core::topology::configuration config) override
  {
    std::string seen = bucket_.config_rev();
    bucket_.with_configuration([&seen](std::error_code ec, std::shared_ptr<const core::topology::configuration> c) {
      seen += ec ? " no map" : " " + c->rev_str();
    });
    static_cast<void>(bucket_.map_id(core::document_id{ "default", "k" }));
    const std::scoped_lock lock(mutex_);
    seen_.push_back(seen + " for " + config.rev_str());
  }

  [[nodiscard]] std::vector<std::string> seen() const
  {
    const std::scoped_lock lock(mutex_);
    return seen_;
  }

private:
  core::bucket& bucket_;
  mutable std::mutex mutex_{};
  std::vector<std::string> seen_{};
};

TEST_F(BucketOpen, ListenerMayCallBackIntoTheBucket)
{
  bucket_under_test b(origin());
  auto listener = std::make_shared<reentrant_listener>(b.get());
  b.get().on_configuration_update(listener);
  ASSERT_FALSE(b.open_and_wait().ec);
  const auto rev = b.get().config_rev();
  EXPECT_EQ(listener->seen(), std::vector<std::string>{ rev + " " + rev + " for " + rev });
}

// Counts the reports of the reporters it hands out.
class ping_collector
{
public:
  class reporter : public core::diag::ping_reporter
  {
  public:
    explicit reporter(ping_collector& owner)
      : owner_{ owner }
    {
    }
    void report(core::diag::endpoint_ping_info&& info) override
    {
      const std::scoped_lock lock(owner_.mutex_);
      owner_.reports_.push_back(std::move(info));
    }

  private:
    ping_collector& owner_;
  };

  std::shared_ptr<core::diag::ping_reporter> build_reporter()
  {
    const std::scoped_lock lock(mutex_);
    ++built_;
    return std::make_shared<reporter>(*this);
  }

  [[nodiscard]] std::pair<std::size_t, std::vector<core::diag::endpoint_ping_info>> state() const
  {
    const std::scoped_lock lock(mutex_);
    return { built_, reports_ };
  }

private:
  mutable std::mutex mutex_{};
  std::size_t built_{ 0 };
  std::vector<core::diag::endpoint_ping_info> reports_{};
};

TEST_F(BucketOpen, PingAndDiagnosticsCoverEverySession)
{
  bucket_under_test b(origin());
  ASSERT_FALSE(b.open_and_wait().ec);
  ASSERT_TRUE(bucket_sessions_are(*cluster_, "default", { 1, 1, 1 }));
  ASSERT_TRUE(test::eventually([&b] {
    std::map<core::service_type, std::vector<core::diag::endpoint_diag_info>> result{};
    b.get().export_diag_info(result);
    const auto& records = result[core::service_type::kv];
    return records.size() == 3 && std::all_of(records.begin(), records.end(), [](const auto& r) {
             return r.state == core::io::endpoint_state::connected && r.bucket == "default";
           });
  }));

  ping_collector collector{};
  b.get().ping([&collector] { return collector.build_reporter(); }, 5s);
  ASSERT_TRUE(test::eventually([&collector] { return collector.state().second.size() == 3; }));
  const auto [built, reports] = collector.state();
  EXPECT_EQ(built, 3U);
  std::set<std::string> remotes{};
  for (const auto& r : reports) {
    EXPECT_EQ(r.state, core::diag::ping_state::ok) << r.error.value_or("");
    remotes.insert(r.remote);
  }
  EXPECT_EQ(remotes.size(), 3U);
  EXPECT_GE(opcode_total("0x0a"), 3);
}

TEST_F(BucketOpen, UnknownBucketFailsWithBucketNotFoundAndLeavesNoConnection)
{
  bucket_under_test b(origin(), "nope");
  const auto outcome = b.open_and_wait();
  EXPECT_EQ(outcome.ec, errc::common::bucket_not_found);
  EXPECT_FALSE(b.get().is_configured());
  EXPECT_EQ(b.get().config_rev(), "<no-config>");
  EXPECT_FALSE(b.get().find_session_by_index(0));
  EXPECT_TRUE(no_live_kv(*cluster_));
}

TEST_F(BucketOpen, BucketNotReadyYetIsRetriedUntilItIs)
{
  control("setBucket", { { "name", "tundra" }, { "ready", false } });
  bucket_under_test b(origin(), "tundra");
  auto opened = b.open();
  ASSERT_TRUE(test::eventually([] { return select_bucket_attempts() >= 3; }));
  EXPECT_EQ(opened.wait_for(0s), std::future_status::timeout);

  control("setBucket", { { "name", "tundra" }, { "ready", true } });
  ASSERT_EQ(opened.wait_for(20s), std::future_status::ready);
  const auto outcome = opened.get();
  EXPECT_FALSE(outcome.ec) << outcome.ec.message();
  EXPECT_TRUE(bucket_sessions_are(*cluster_, "tundra", { 1, 1, 1 }));
}

TEST_F(BucketOpen, ConfigurationWaitsForTheFirstMapAndEndsAtClose)
{
  bucket_under_test b(origin());
  // asked before the bootstrap: answered with the first map
  auto waiting = std::async(std::launch::async, [&b] { return b.configuration(); });
  ASSERT_FALSE(b.open_and_wait().ec);
  const auto [ec, config] = waiting.get();
  EXPECT_FALSE(ec) << ec.message();
  ASSERT_TRUE(config);
  EXPECT_EQ(config->bucket, "default");

  // asked of a bucket that never bootstraps: answered at close, with no map
  bucket_under_test never(origin(), "tundra");
  auto pending = std::async(std::launch::async, [&never] { return never.configuration(); });
  never.close();
  const auto [closed_ec, none] = pending.get();
  EXPECT_EQ(closed_ec, errc::network::configuration_not_available);
  EXPECT_FALSE(none);

  b.close();
  EXPECT_TRUE(no_live_kv(*cluster_));
}

TEST_F(BucketOpen, CloseWithSessionsOpenStopsEverythingAndNothingReopens)
{
  std::size_t records_at_close = 0;
  {
    bucket_under_test b(origin());
    ASSERT_FALSE(b.open_and_wait().ec);
    ASSERT_TRUE(bucket_sessions_are(*cluster_, "default", { 1, 1, 1 }));
    // a node that refuses the login leaves a restart waiting when the bucket closes
    control("addKvRule", { { "opcode", 0x21 }, { "node", 1 }, { "status", 0x20 } });
    test::log_capture logs;
    control("killConnections", { { "node", 1 }, { "service", "kv" } });
    ASSERT_TRUE(test::eventually([&logs] { return logs.contains("restart of address="); }));
    const auto [ec, config] = b.configuration();
    ASSERT_FALSE(ec);
    b.close();
    EXPECT_TRUE(no_live_kv(*cluster_));
    EXPECT_TRUE(b.get().is_closed());
    // closing twice is harmless
    b.get().close();
    records_at_close = test::kv_connections(*cluster_).size();

    // a newer map with other nodes after the close changes nothing and opens nothing
    const auto rev = b.get().config_rev();
    auto newer = *config;
    newer.rev = newer.rev.value_or(0) + 10;
    newer.nodes.erase(newer.nodes.begin());
    b.get().update_config(newer);
    EXPECT_EQ(b.get().config_rev(), rev);
    EXPECT_EQ(b.listener().revisions(), std::vector<std::string>{ rev });
    EXPECT_EQ(b.configuration().first, errc::network::configuration_not_available);
    // the bucket's I/O thread ends here: whatever was still queued has run by then
  }
  EXPECT_EQ(test::kv_connections(*cluster_).size(), records_at_close);
  EXPECT_TRUE(no_live_kv(*cluster_));
}
} // namespace
