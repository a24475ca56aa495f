#pragma once

// Document reads run through cluster::execute against the test cluster: a cluster opened on an
// I/O thread of its own, documents seeded through the cluster's control interface, and a call
// that waits for one read's response.

#include "tests/core/app_telemetry/prometheus_text.hxx"
#include "tests/core/cluster/cluster_harness.hxx"
#include "tests/core/config_tracker/tracker_harness.hxx"
#include "tests/core/kv_session/cluster_control.hxx"

#include "core/bucket.hxx"
#include "core/cluster.hxx"
#include "core/cluster_execute.hxx"
#include "core/metrics/app_telemetry_meter.hxx"
#include "core/operations/document_get_and_lock.hxx"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace tarnwick::test::kv_reads {
using namespace std::chrono_literals;

inline std::string
text_of(const std::vector<std::byte>& bytes)
{
  return { reinterpret_cast<const char*>(bytes.data()), bytes.size() };
}

// A document of the default collection of "default".
inline core::document_id
id_of(const std::string& key)
{
  return { "default", "_default", "_default", key };
}

// Runs one request and waits for its response (a failed test after 20 s).
template<typename Request>
typename Request::response_type
execute(const core::cluster& cluster, Request request)
{
  using response_type = typename Request::response_type;
  auto promise = std::make_shared<std::promise<response_type>>();
  auto future = promise->get_future();
  cluster.execute(std::move(request), [promise](response_type&& response) { promise->set_value(std::move(response)); });
  if (future.wait_for(20s) != std::future_status::ready) {
    ADD_FAILURE() << "no response in 20 s";
    return {};
  }
  return future.get();
}

// One test cluster per suite, reset before each test, and a cluster opened against it.
class reads_suite : public ::testing::Test
{
protected:
  static void SetUpTestSuite() { cluster_ = std::make_unique<test_cluster>(test_cluster_options{ 1 }); }
  static void TearDownTestSuite() { cluster_.reset(); }

  void SetUp() override
  {
    control("reset");
    auto options = cluster::test_options();
    ASSERT_EQ(runner_->open(cluster::origin_of(*cluster_, { 0 }, options)), std::error_code{});
  }

public:
  static nlohmann::json control(const std::string& operation,
                                const nlohmann::json& arguments = nlohmann::json::object())
  {
    return cluster_control(cluster_->control_url(), operation, arguments);
  }

  // Seeds documents into one collection of "default"; returns the CAS of the first.
  static std::uint64_t seed(const nlohmann::json& documents,
                            const std::string& scope = "_default",
                            const std::string& collection = "_default")
  {
    const auto seeded =
      control("setDocuments", { { "scope", scope }, { "collection", collection }, { "documents", documents } });
    return std::stoull(seeded.at("documents").at(0).at("cas").get<std::string>());
  }

  static nlohmann::json stored(const std::string& key) { return control("getDocument", { { "key", key } }); }

  static int opcode_count(int opcode)
  {
    return control("stats").at("opcodes").value(fmt::format("0x{:02x}", opcode), 0);
  }

  static void add_rule(int opcode, nlohmann::json rule)
  {
    rule["opcode"] = opcode;
    control("addKvRule", rule);
  }

  // Closes the bucket; the next request opens it again.
  void release(const std::string& name = "default")
  {
    auto released = std::make_shared<std::promise<std::error_code>>();
    auto future = released->get_future();
    cluster().release_bucket(name, [released](std::error_code ec) { released->set_value(ec); });
    ASSERT_EQ(future.wait_for(20s), std::future_status::ready);
  }

  // Locks the document through the client; returns the lock's CAS.
  std::uint64_t lock(const std::string& key, std::uint32_t seconds = 15)
  {
    core::operations::get_and_lock_request request{};
    request.id = core::document_id{ "default", "_default", "_default", key };
    request.lock_time = seconds;
    const auto locked = execute(cluster(), request);
    EXPECT_FALSE(locked.ctx.ec()) << locked.ctx.ec().message();
    return locked.cas;
  }

  // The app telemetry of the open bucket's meter since its last report (a failed test without one).
  std::vector<app_telemetry::sample> app_telemetry_report(const std::string& name = "default")
  {
    const auto bucket = cluster().lookup_bucket(name);
    if (!bucket || !bucket->app_telemetry_meter()) {
      ADD_FAILURE() << "no app telemetry meter for " << name;
      return {};
    }
    std::vector<std::byte> out{};
    bucket->app_telemetry_meter()->generate_report(out);
    return app_telemetry::parse_exposition({ reinterpret_cast<const char*>(out.data()), out.size() });
  }

  core::cluster& cluster() { return runner_->cluster(); }

protected:
  static std::unique_ptr<test_cluster> cluster_;
  std::unique_ptr<cluster::cluster_runner> runner_{ std::make_unique<cluster::cluster_runner>() };
};
inline std::unique_ptr<test_cluster> reads_suite::cluster_{};
} // namespace tarnwick::test::kv_reads
