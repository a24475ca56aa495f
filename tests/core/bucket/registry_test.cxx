// The cluster's bucket registry against the test cluster: one bucket per name however many opens
// race, a failed open that ends what waits on the bucket, release, configuration access that
// opens the bucket, the snapshot order, the pre-encoded path's argument check, and the close.

#include "bucket_harness.hxx"

#include "tests/core/cluster/cluster_harness.hxx"

#include "core/bucket.hxx"
#include "core/cluster.hxx"
#include "core/mcbp/queue_request.hxx"
#include "core/protocol/client_opcode.hxx"
#include "core/protocol/magic.hxx"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace tarnwick;
using namespace tarnwick::test::bucket;

namespace {
using open_probe = std::shared_ptr<std::promise<std::error_code>>;

class BucketRegistry : public bucket_suite
{
protected:
  void SetUp() override
  {
    bucket_suite::SetUp();
    auto options = test::cluster::test_options();
    options.config_poll_interval = 100ms;
    ASSERT_EQ(runner_.open(test::cluster::origin_of(*cluster_, { 0, 1, 2 }, options)), std::error_code{});
  }
  void TearDown() override
  {
    EXPECT_TRUE(runner_.close_and_wait());
    bucket_suite::TearDown();
  }

  std::future<std::error_code> open(const std::string& name)
  {
    auto probe = std::make_shared<std::promise<std::error_code>>();
    auto future = probe->get_future();
    runner_.cluster().open_bucket(name, [probe](std::error_code ec) { probe->set_value(ec); });
    return future;
  }

  std::future<std::pair<std::error_code, std::shared_ptr<const core::topology::configuration>>> configuration(
    const std::string& name)
  {
    auto probe = std::make_shared<
      std::promise<std::pair<std::error_code, std::shared_ptr<const core::topology::configuration>>>>();
    auto future = probe->get_future();
    runner_.cluster().with_bucket_configuration(
      name, [probe](std::error_code ec, std::shared_ptr<const core::topology::configuration> config) {
        probe->set_value({ ec, std::move(config) });
      });
    return future;
  }

  test::cluster::cluster_runner runner_{};
};

template<typename T>
T
get_within(std::future<T>& future, std::chrono::seconds limit = 20s)
{
  EXPECT_EQ(future.wait_for(limit), std::future_status::ready);
  return future.get();
}

TEST_F(BucketRegistry, ConcurrentOpensOfOneNameMakeOneBucket)
{
  std::vector<std::future<std::error_code>> opens{};
  for (int i = 0; i < 4; ++i) {
    opens.push_back(std::async(std::launch::async, [this] {
      auto future = open("default");
      return get_within(future);
    }));
  }
  for (auto& o : opens) {
    EXPECT_EQ(o.get(), std::error_code{});
  }
  const auto opened = runner_.cluster().lookup_bucket("default");
  ASSERT_TRUE(opened);
  auto again = open("default");
  EXPECT_EQ(get_within(again), std::error_code{});
  EXPECT_EQ(runner_.cluster().lookup_bucket("default"), opened);
  EXPECT_TRUE(bucket_sessions_are(*cluster_, "default", { 1, 1, 1 }));
}

TEST_F(BucketRegistry, AnOpenOfAPresentBucketAnswersWithoutTheRegistryLocked)
{
  auto first = open("default");
  ASSERT_EQ(get_within(first), std::error_code{});
  // the handler calls back into the registry; were it called under the registry's lock, it would
  // wait on that lock for ever
  auto probe = std::make_shared<std::promise<bool>>();
  auto answered = probe->get_future();
  auto& cluster = runner_.cluster();
  std::thread opener([&cluster, probe] {
    cluster.open_bucket("default", [&cluster, probe](std::error_code ec) {
      probe->set_value(!ec && cluster.lookup_bucket("default") != nullptr);
    });
  });
  const bool ready = answered.wait_for(20s) == std::future_status::ready;
  if (!ready) {
    opener.detach();
    FAIL() << "the open's handler did not return";
  }
  opener.join();
  EXPECT_TRUE(answered.get());
}

TEST_F(BucketRegistry, FailedOpenForgetsTheBucketAndEndsWhatWaitsOnIt)
{
  auto opened = open("nope");
  // held by a caller, so that only the registry can end it; the configuration request finds the
  // bucket still bootstrapping and waits on it
  const auto held = runner_.cluster().lookup_bucket("nope");
  ASSERT_TRUE(held);
  auto waiting = configuration("nope");
  EXPECT_EQ(get_within(opened), errc::common::bucket_not_found);
  const auto [ec, config] = get_within(waiting, 5s);
  EXPECT_EQ(ec, errc::network::configuration_not_available);
  EXPECT_FALSE(config);
  EXPECT_TRUE(held->is_closed());
  EXPECT_FALSE(runner_.cluster().lookup_bucket("nope"));

  // a later open tries again
  auto retried = open("nope");
  EXPECT_EQ(get_within(retried), errc::common::bucket_not_found);
  auto through_configuration = configuration("nope");
  EXPECT_EQ(get_within(through_configuration).first, errc::common::bucket_not_found);
}

TEST_F(BucketRegistry, ReleaseClosesTheBucketAndUnknownNamesAreFine)
{
  auto released_unknown = std::make_shared<std::promise<std::error_code>>();
  runner_.cluster().release_bucket("never-opened",
                                   [released_unknown](std::error_code ec) { released_unknown->set_value(ec); });
  auto unknown = released_unknown->get_future();
  EXPECT_EQ(get_within(unknown), std::error_code{});

  auto opened = open("tundra");
  ASSERT_EQ(get_within(opened), std::error_code{});
  const auto bucket = runner_.cluster().lookup_bucket("tundra");
  ASSERT_TRUE(bucket);
  ASSERT_TRUE(bucket_sessions_are(*cluster_, "tundra", { 1, 1, 1 }));
  auto released = std::make_shared<std::promise<std::error_code>>();
  runner_.cluster().release_bucket("tundra", [released](std::error_code ec) { released->set_value(ec); });
  auto done = released->get_future();
  EXPECT_EQ(get_within(done), std::error_code{});
  EXPECT_TRUE(bucket->is_closed());
  EXPECT_FALSE(runner_.cluster().lookup_bucket("tundra"));
  EXPECT_TRUE(bucket_sessions_are(*cluster_, "tundra", { 0, 0, 0 }));
}

TEST_F(BucketRegistry, ConfigurationOfAnUnopenedBucketOpensIt)
{
  ASSERT_FALSE(runner_.cluster().lookup_bucket("tundra"));
  auto answer = configuration("tundra");
  const auto [ec, config] = get_within(answer);
  ASSERT_EQ(ec, std::error_code{}) << ec.message();
  ASSERT_TRUE(config);
  EXPECT_EQ(config->bucket, "tundra");
  EXPECT_TRUE(runner_.cluster().lookup_bucket("tundra"));
}

TEST_F(BucketRegistry, SnapshotVisitsBucketsInNameOrder)
{
  std::vector<std::string> seen{};
  runner_.cluster().snapshot_buckets([&seen](std::shared_ptr<core::bucket> b) { seen.push_back(b->name()); });
  EXPECT_TRUE(seen.empty());
  auto tundra = open("tundra");
  auto fallback = open("default");
  ASSERT_EQ(get_within(tundra), std::error_code{});
  ASSERT_EQ(get_within(fallback), std::error_code{});
  runner_.cluster().snapshot_buckets([this, &seen](std::shared_ptr<core::bucket> b) {
    // the registry's lock is not held: the handler may call back into the cluster
    EXPECT_EQ(runner_.cluster().lookup_bucket(b->name()), b);
    seen.push_back(b->name());
  });
  EXPECT_EQ(seen, (std::vector<std::string>{ "default", "tundra" }));
}

TEST_F(BucketRegistry, PreEncodedRequestsNeedABucketName)
{
  auto completed = std::make_shared<std::promise<std::error_code>>();
  auto request =
    std::make_shared<core::mcbp::queue_request>(core::protocol::magic::client_request,
                                                core::protocol::client_opcode::get,
                                                [completed](std::shared_ptr<core::mcbp::queue_response>,
                                                            std::shared_ptr<core::mcbp::queue_request>,
                                                            std::error_code ec) { completed->set_value(ec); });
  EXPECT_EQ(runner_.cluster().direct_dispatch("", request), errc::common::invalid_argument);
  EXPECT_EQ(runner_.cluster().direct_re_queue("", request, false), errc::common::invalid_argument);
  EXPECT_FALSE(runner_.cluster().lookup_bucket(""));
  // for an unknown bucket the open's failure ends the request
  EXPECT_EQ(runner_.cluster().direct_dispatch("nope", request), std::error_code{});
  auto outcome = completed->get_future();
  EXPECT_EQ(get_within(outcome), errc::common::bucket_not_found);
}

TEST_F(BucketRegistry, OpensRacingTheCloseLeaveNoBucketOpen)
{
  // opens and releases on another thread until the close turns them away
  auto opener = std::async(std::launch::async, [this] {
    for (int round = 0; round < 10'000; ++round) {
      auto opened = open(round % 2 == 0 ? "default" : "tundra");
      if (opened.wait_for(20s) != std::future_status::ready) {
        return std::error_code{ errc::common::unambiguous_timeout };
      }
      if (const auto ec = opened.get(); ec == errc::network::cluster_closed) {
        return ec;
      }
      if (round % 4 == 3) {
        runner_.cluster().release_bucket("default", [](std::error_code) {});
      }
    }
    return std::error_code{};
  });
  ASSERT_TRUE(test::eventually([] { return opcode_total("0x89") >= 6; }));
  ASSERT_TRUE(runner_.close_and_wait());
  EXPECT_EQ(opener.get(), errc::network::cluster_closed);
  std::size_t left = 0;
  runner_.cluster().snapshot_buckets([&left](const std::shared_ptr<core::bucket>&) { ++left; });
  EXPECT_EQ(left, 0U);
  EXPECT_TRUE(no_live_kv(*cluster_));
}

TEST_F(BucketRegistry, CloseStopsEveryBucketAndRefusesNewOnes)
{
  auto fallback = open("default");
  auto tundra = open("tundra");
  ASSERT_EQ(get_within(fallback), std::error_code{});
  ASSERT_EQ(get_within(tundra), std::error_code{});
  const auto bucket = runner_.cluster().lookup_bucket("default");
  ASSERT_TRUE(bucket_sessions_are(*cluster_, "tundra", { 1, 1, 1 }));
  ASSERT_TRUE(runner_.close_and_wait());
  EXPECT_TRUE(bucket->is_closed());
  EXPECT_TRUE(no_live_kv(*cluster_));
  auto refused = open("default");
  EXPECT_EQ(get_within(refused), errc::network::cluster_closed);
  auto no_configuration = configuration("default");
  EXPECT_EQ(get_within(no_configuration).first, errc::network::cluster_closed);
  EXPECT_EQ(runner_.cluster().direct_dispatch("default", nullptr), errc::network::cluster_closed);
}
} // namespace
