// The ping and diagnostics reports of a cluster opened in the foreground with one bucket, against
// a test cluster of three nodes.

#include "cluster_harness.hxx"

#include "core/diag/diagnostics_report.hxx"
#include "core/diag/ping_report.hxx"
#include "core/error_codes.hxx"
#include "core/io/http_session_manager.hxx"
#include "core/meta/version.hxx"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {
using namespace tarnwick;
using namespace tarnwick::test;
using namespace tarnwick::test::cluster;
using namespace std::chrono_literals;

// The HTTP services of every node of the test cluster, with their map keys.
const std::vector<std::pair<core::service_type, std::string>> http_services{
  { core::service_type::query, "qryx" },
  { core::service_type::analytics, "tzan" },
  { core::service_type::search, "fts" },
  { core::service_type::views, "tapi" },
  { core::service_type::eventing, "eventingAdminPort" },
  { core::service_type::mgmt, "mgmt" },
};

template<typename Report>
struct report_answer
{
  Report report;
  std::thread::id thread;
};

// Live key-value connections of one node, as the test cluster counts them.
int
live_kv(const test_cluster& cluster, std::size_t node)
{
  const auto live = http::control(cluster, "stats").at("liveConnections").at(node);
  return live.contains("kv") ? live.at("kv").get<int>() : 0;
}

class ClusterDiagnosticsTest : public cluster_suite<3>
{
protected:
  // Opens in the foreground through node 0 and opens the test cluster's bucket.
  static void open_with_bucket(cluster_runner& runner)
  {
    http::once_probe<std::error_code> opened;
    runner.cluster().open(origin_of(*cluster_, { 0 }), [&opened](std::error_code ec) { opened.set(ec); });
    ASSERT_EQ(opened.wait(), std::error_code{});
    http::once_probe<std::error_code> bucket;
    runner.cluster().open_bucket(bucket_name(), [&bucket](std::error_code ec) { bucket.set(ec); });
    ASSERT_EQ(bucket.wait(), std::error_code{});
    // the cluster's session on node 0 and the bucket's on every node, each bootstrapped (the
    // server counts a connection before the client has finished its handshake)
    ASSERT_TRUE(http::eventually(
      []() { return live_kv(*cluster_, 0) == 2 && live_kv(*cluster_, 1) == 1 && live_kv(*cluster_, 2) == 1; }));
    ASSERT_TRUE(http::eventually([&runner]() {
      const auto kv = diagnostics(runner, std::nullopt).report.services[core::service_type::kv];
      return kv.size() == 4 && std::all_of(kv.begin(), kv.end(), [](const auto& record) {
               return record.state == core::io::endpoint_state::connected;
             });
    }));
  }

  static std::string bucket_name() { return cluster_->buckets().at(0); }

  static report_answer<core::diag::ping_report> ping(cluster_runner& runner,
                                                     std::optional<std::string> id,
                                                     std::optional<std::string> bucket,
                                                     std::set<core::service_type> services,
                                                     std::optional<std::chrono::milliseconds> timeout = 5s)
  {
    http::once_probe<report_answer<core::diag::ping_report>> probe;
    runner.cluster().ping_services(
      std::move(id), std::move(bucket), std::move(services), timeout, [&probe](core::diag::ping_report report) {
        probe.set({ std::move(report), std::this_thread::get_id() });
      });
    auto answer = probe.wait(30s);
    EXPECT_TRUE(answer.has_value()) << "the ping did not answer";
    EXPECT_EQ(probe.calls(), answer ? 1 : 0);
    return answer.value_or(report_answer<core::diag::ping_report>{});
  }

  static report_answer<core::diag::diagnostics_report> diagnostics(cluster_runner& runner,
                                                                   std::optional<std::string> id)
  {
    http::once_probe<report_answer<core::diag::diagnostics_report>> probe;
    runner.cluster().build_diagnostics_report(std::move(id), [&probe](core::diag::diagnostics_report report) {
      probe.set({ std::move(report), std::this_thread::get_id() });
    });
    auto answer = probe.wait(30s);
    EXPECT_TRUE(answer.has_value()) << "the diagnostics report did not answer";
    return answer.value_or(report_answer<core::diag::diagnostics_report>{});
  }

  static std::string port_suffix(std::size_t node, const std::string& key)
  {
    return ":" + std::to_string(cluster_->port(node, key));
  }

  static bool ends_with(const std::string& text, const std::string& suffix)
  {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
  }
};

// With every service asked for and node 2 down (its listeners closed, its connections dropped),
// the report has one record per endpoint: the cluster's own key-value session and the bucket's
// sessions to nodes 0 and 1 answer, as does every HTTP service of nodes 0 and 1, while each HTTP
// service of node 2, and the bucket's session there if it is listed, reports its failure.
TEST_F(ClusterDiagnosticsTest, PingReportAcrossServicesWithANodeDown)
{
  cluster_runner runner;
  open_with_bucket(runner);
  // the cluster's session on node 0 and the bucket's on every node
  http::control(*cluster_, "refuseConnections", { { "node", 2 }, { "refuse", true } });
  ASSERT_TRUE(http::eventually([&]() { return live_kv(*cluster_, 2) == 0; }));

  const auto answer = ping(runner, "ping-1", std::nullopt, {}, 2s);
  const auto& report = answer.report;
  EXPECT_EQ(answer.thread, runner.io_thread_id());
  EXPECT_EQ(report.id, "ping-1");
  EXPECT_EQ(report.sdk, core::meta::sdk_identifier());
  EXPECT_EQ(report.version, 2);

  ASSERT_EQ(report.services.count(core::service_type::kv), 1U);
  std::size_t kv_ok = 0;
  for (const auto& record : report.services.at(core::service_type::kv)) {
    EXPECT_EQ(record.type, core::service_type::kv);
    const bool up = ends_with(record.remote, port_suffix(0, "kv")) || ends_with(record.remote, port_suffix(1, "kv"));
    if (up) {
      EXPECT_EQ(record.state, core::diag::ping_state::ok) << record.remote << " " << record.error.value_or("");
      ++kv_ok;
    } else {
      EXPECT_NE(record.state, core::diag::ping_state::ok) << record.remote;
    }
  }
  EXPECT_EQ(kv_ok, 3U) << "the cluster's session and the bucket's on nodes 0 and 1";

  for (const auto& [type, key] : http_services) {
    SCOPED_TRACE(key);
    ASSERT_EQ(report.services.count(type), 1U);
    const auto& records = report.services.at(type);
    ASSERT_EQ(records.size(), 3U);
    for (std::size_t node = 0; node < 3; ++node) {
      const auto suffix = port_suffix(node, key);
      const auto it =
        std::find_if(records.begin(), records.end(), [&](const auto& r) { return ends_with(r.remote, suffix); });
      ASSERT_NE(it, records.end()) << "node " << node;
      EXPECT_EQ(it->type, type);
      EXPECT_FALSE(it->bucket.has_value());
      if (node == 2) {
        EXPECT_EQ(it->state, core::diag::ping_state::timeout) << it->error.value_or("");
        EXPECT_TRUE(it->error.has_value());
      } else {
        EXPECT_EQ(it->state, core::diag::ping_state::ok) << it->error.value_or("");
        EXPECT_FALSE(it->error.has_value());
      }
    }
  }
  EXPECT_EQ(report.services.size(), 1 + http_services.size());
  http::control(*cluster_, "refuseConnections", { { "node", 2 }, { "refuse", false } });
}

// An endpoint that reports at once (a bucket session that lost its node and is not bootstrapped)
// does not end the ping early: the report still waits for the sessions pinged after it.
TEST_F(ClusterDiagnosticsTest, AnEndpointAnsweringAtOnceDoesNotEndThePing)
{
  cluster_runner runner;
  open_with_bucket(runner);
  // the bucket's first session, to node 0, comes first in its ping
  http::control(*cluster_, "refuseConnections", { { "node", 0 }, { "refuse", true } });
  ASSERT_TRUE(http::eventually([&]() { return live_kv(*cluster_, 0) == 0; }));

  const auto report = ping(runner, std::nullopt, bucket_name(), { core::service_type::kv }).report;
  ASSERT_EQ(report.services.size(), 1U);
  const auto& kv = report.services.at(core::service_type::kv);
  std::size_t ok = 0;
  for (const auto& record : kv) {
    EXPECT_EQ(record.bucket, bucket_name());
    ok += record.state == core::diag::ping_state::ok ? 1 : 0;
  }
  EXPECT_EQ(kv.size(), 3U);
  EXPECT_EQ(ok, 2U);
  http::control(*cluster_, "refuseConnections", { { "node", 0 }, { "refuse", false } });
}

// The diagnostics report lists every session the cluster holds without sending anything: the
// cluster's own key-value session, the bucket's three, and the HTTP sessions that an earlier
// ping left in the idle pools, all connected and each once.
TEST_F(ClusterDiagnosticsTest, DiagnosticsReportOfAllEndpoints)
{
  cluster_runner runner;
  open_with_bucket(runner);
  ping(runner, std::nullopt, std::nullopt, { core::service_type::query, core::service_type::search });
  // each pinged session goes back to the idle pool just after its record
  auto manager = runner.cluster().http_session_manager().second;
  ASSERT_TRUE(manager);
  ASSERT_TRUE(http::eventually([&]() {
    return manager->idle_count(core::service_type::query) == 3 && manager->idle_count(core::service_type::search) == 3;
  }));
  const auto before = http::control(*cluster_, "stats").at("opcodes");

  const auto answer = diagnostics(runner, "diag-1");
  const auto& report = answer.report;
  EXPECT_EQ(answer.thread, runner.io_thread_id());
  EXPECT_EQ(report.id, "diag-1");
  EXPECT_EQ(report.sdk, core::meta::sdk_identifier());
  EXPECT_EQ(report.version, 2);
  const std::map<core::service_type, std::size_t> expected{ { core::service_type::kv, 4 },
                                                            { core::service_type::query, 3 },
                                                            { core::service_type::search, 3 } };
  std::map<core::service_type, std::size_t> listed;
  std::set<std::string> ids;
  for (const auto& [type, records] : report.services) {
    listed[type] = records.size();
    for (const auto& record : records) {
      EXPECT_EQ(record.type, type);
      EXPECT_EQ(record.state, core::io::endpoint_state::connected) << record.remote;
      EXPECT_FALSE(record.remote.empty());
      EXPECT_FALSE(record.local.empty());
      EXPECT_TRUE(ids.insert(record.id).second) << "session " << record.id << " listed twice";
    }
  }
  EXPECT_EQ(listed, expected);
  EXPECT_EQ(http::control(*cluster_, "stats").at("opcodes"), before) << "the report sent nothing";
}

// Reports that reach no endpoint still answer once, with the id and no services: a bucket ping
// without kv, a bucket that cannot be opened, and both reports of a closed cluster (at once, on
// the caller's thread). Without an id each report gets a fresh UUID text.
TEST_F(ClusterDiagnosticsTest, ReportsWithoutEndpoints)
{
  cluster_runner runner;
  open_with_bucket(runner);
  struct empty_case
  {
    std::string name;
    std::optional<std::string> bucket;
    std::set<core::service_type> services;
  };
  for (const auto& c : std::vector<empty_case>{
         { "bucket without kv", bucket_name(), { core::service_type::query } },
         { "bucket that does not exist", std::string{ "no-such-bucket" }, {} },
       }) {
    SCOPED_TRACE(c.name);
    const auto answer = ping(runner, c.name, c.bucket, c.services);
    EXPECT_EQ(answer.report.id, c.name);
    EXPECT_TRUE(answer.report.services.empty());
    EXPECT_EQ(answer.report.version, 2);
  }
  const auto first = ping(runner, std::nullopt, std::nullopt, { core::service_type::kv }).report.id;
  const auto second = diagnostics(runner, std::nullopt).report.id;
  EXPECT_EQ(first.size(), 36U);
  EXPECT_EQ(second.size(), 36U);
  EXPECT_NE(first, second);

  ASSERT_TRUE(runner.close_and_wait());
  const auto closed_ping = ping(runner, "closed", std::nullopt, {});
  EXPECT_EQ(closed_ping.thread, std::this_thread::get_id());
  EXPECT_TRUE(closed_ping.report.services.empty());
  EXPECT_EQ(closed_ping.report.id, "closed");
  const auto closed_diag = diagnostics(runner, "closed");
  EXPECT_EQ(closed_diag.thread, std::this_thread::get_id());
  EXPECT_TRUE(closed_diag.report.services.empty());
  EXPECT_EQ(closed_diag.report.sdk, core::meta::sdk_identifier());
}
} // namespace
