#pragma once

// A bucket opened against the test cluster on an I/O thread of its own, and what the tests observe
// of it: its answers, the maps its listeners receive and the cluster's records of the bucket's
// key-value connections.

#include "../config_tracker/tracker_harness.hxx"

#include "core/bucket.hxx"
#include "core/document_id.hxx"
#include "core/error_codes.hxx"
#include "core/io/mcbp_session.hxx"
#include "core/topology/configuration.hxx"

#include <asio/post.hpp>

#include <future>
#include <map>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace tarnwick::test::bucket {
using namespace std::chrono_literals;

// The test cluster with the buckets the suites open.
inline test_cluster_options
bucket_cluster_options()
{
  test_cluster_options options{};
  options.nodes = 3;
  options.extra_arguments = { "--buckets", "default,tundra" };
  return options;
}

// Open key-value connections per node (by the cluster's current node list) that selected `name`.
inline std::vector<int>
bucket_sessions_per_node(const test_cluster& cluster, const std::string& name)
{
  const auto description = cluster_control(cluster.control_url(), "description");
  std::vector<int> out(description.at("nodes").size(), 0);
  for (const auto& c : kv_connections(cluster)) {
    if (c.at("open").get<bool>() && c.value("bucket", "") == name) {
      out.at(c.at("node").get<std::size_t>()) += 1;
    }
  }
  return out;
}

// Nodes past the end of `expected` (added by an earlier test and out of the map now) count as
// expecting none.
inline bool
bucket_sessions_are(const test_cluster& cluster, const std::string& name, std::vector<int> expected)
{
  return eventually([&] {
    const auto actual = bucket_sessions_per_node(cluster, name);
    expected.resize(std::max(expected.size(), actual.size()), 0);
    return actual == expected;
  });
}

// The nodes of the current map (a node that moved has other ports than at the start).
inline core::origin
current_origin(const test_cluster& cluster)
{
  return tracker_origin(
    cluster, cluster_control(cluster.control_url(), "description").at("connectionString").get<std::string>());
}

// Open key-value connections of every kind, per node.
inline bool
no_live_kv(const test_cluster& cluster)
{
  return eventually([&cluster] {
    const auto live = live_kv_per_node(cluster);
    return std::all_of(live.begin(), live.end(), [](int n) { return n == 0; });
  });
}

// The current key-value port of a node (it changes when the node moves).
inline std::uint16_t
current_kv_port(const test_cluster& cluster, std::size_t node)
{
  return cluster_control(cluster.control_url(), "description").at("nodes").at(node).at("ports").at("kv");
}

struct bootstrap_outcome
{
  std::error_code ec{};
  core::topology::configuration config{};
};

class bucket_under_test
{
public:
  explicit bucket_under_test(core::origin origin, std::string name = "default")
    : bucket_{ std::make_shared<core::bucket>("bucket-test",
                                              io_.ctx(),
                                              tls_,
                                              nullptr,
                                              nullptr,
                                              std::move(name),
                                              std::move(origin),
                                              std::vector<core::protocol::hello_feature>{},
                                              nullptr) }
  {
    bucket_->on_configuration_update(listener_);
  }

  ~bucket_under_test() { close(); }

  bucket_under_test(const bucket_under_test&) = delete;
  bucket_under_test& operator=(const bucket_under_test&) = delete;
  bucket_under_test(bucket_under_test&&) = delete;
  bucket_under_test& operator=(bucket_under_test&&) = delete;

  std::future<bootstrap_outcome> open()
  {
    auto promise = std::make_shared<std::promise<bootstrap_outcome>>();
    auto future = promise->get_future();
    bucket_->bootstrap([promise](std::error_code ec, core::topology::configuration config) {
      promise->set_value({ ec, std::move(config) });
    });
    return future;
  }

  bootstrap_outcome open_and_wait()
  {
    auto future = open();
    if (future.wait_for(20s) != std::future_status::ready) {
      ADD_FAILURE() << "bootstrap did not complete";
      return { errc::common::unambiguous_timeout };
    }
    return future.get();
  }

  // The answer of with_configuration, or unambiguous_timeout when none came within the limit.
  std::pair<std::error_code, std::shared_ptr<const core::topology::configuration>> configuration(
    std::chrono::milliseconds limit = 20s)
  {
    auto promise = std::make_shared<
      std::promise<std::pair<std::error_code, std::shared_ptr<const core::topology::configuration>>>>();
    auto future = promise->get_future();
    bucket_->with_configuration([promise](std::error_code ec, std::shared_ptr<const core::topology::configuration> c) {
      promise->set_value({ ec, std::move(c) });
    });
    if (future.wait_for(limit) != std::future_status::ready) {
      return { errc::common::unambiguous_timeout, nullptr };
    }
    return future.get();
  }

  // Closes on the I/O thread, where the cluster closes its buckets; the handle stays usable.
  void close()
  {
    std::promise<void> closed;
    asio::post(io_.ctx(), [&closed, b = bucket_]() {
      b->close();
      closed.set_value();
    });
    closed.get_future().wait();
  }

  core::bucket& get() { return *bucket_; }

  recording_listener& listener() { return *listener_; }

private:
  io_thread io_{ 2 };
  asio::ssl::context tls_{ asio::ssl::context::tls_client };
  std::shared_ptr<recording_listener> listener_{ std::make_shared<recording_listener>() };
  std::shared_ptr<core::bucket> bucket_;
};
// The suites' fixture: one test cluster of three nodes with the buckets "default" and "tundra"
// per suite, reset before each test; no key-value connection may outlive a test.
class bucket_suite : public ::testing::Test
{
protected:
  static void SetUpTestSuite() { cluster_ = std::make_unique<test_cluster>(bucket_cluster_options()); }
  static void TearDownTestSuite() { cluster_.reset(); }
  void SetUp() override { cluster_control(cluster_->control_url(), "reset"); }
  void TearDown() override { EXPECT_TRUE(no_live_kv(*cluster_)); }

  static core::origin origin() { return current_origin(*cluster_); }

  static nlohmann::json control(const std::string& operation, nlohmann::json arguments = nlohmann::json::object())
  {
    return cluster_control(cluster_->control_url(), operation, std::move(arguments));
  }

  // How often the cluster has seen the opcode (two hexadecimal digits) on key-value connections.
  static int opcode_total(const std::string& opcode)
  {
    int n = 0;
    for (const auto& c : kv_connections(*cluster_)) {
      n += opcode_count(c, opcode);
    }
    return n;
  }

  static inline std::unique_ptr<test_cluster> cluster_{};
};
} // namespace tarnwick::test::bucket
