// Replies too large to read whole, through cluster::execute against nodes that flood them: a
// bucket listing and a search index listing each meet a "content-length" far past the bound, a
// chunked body that never ends, and a 2 GB JSON array (announced, and framed by the close). Each
// fails at once with protocol_error naming the bound and the service, the process stays within the
// bound, the flooded connection is closed rather than pooled, and the same listing then succeeds.

#include "tests/core/cluster/cluster_harness.hxx"
#include "tests/support/instrumented_build.hxx"
#include "tests/support/resident_memory.hxx"

#include "core/cluster.hxx"
#include "core/cluster_execute.hxx"
#include "core/error_codes.hxx"
#include "core/io/http_message.hxx"
#include "core/operations/management/bucket_get_all.hxx"
#include "core/operations/management/search_index_get_all.hxx"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {
using namespace tarnwick;
using namespace tarnwick::core::operations::management;
using namespace std::chrono_literals;
using test::cluster::cluster_runner;
using test::cluster::run;

struct flood_case
{
  const char* name;
  nlohmann::json flood;
};

const std::vector<flood_case> floods{
  { "content-length 4000000000, then a stream", { { "framing", "length" }, { "contentLength", 4000000000LL } } },
  { "a chunked body that never ends", { { "framing", "chunked" } } },
  { "a 2 GB JSON array, its length announced",
    { { "framing", "length" }, { "content", "array" }, { "bytes", 2147483648LL } } },
  { "a 2 GB JSON array, ended by the close",
    { { "framing", "close" }, { "content", "array" }, { "bytes", 2147483648LL } } },
};

// What one listing answered, how soon, and how far the process grew meanwhile.
struct observed
{
  std::error_code ec{};
  std::string http_body{};
  std::chrono::milliseconds elapsed{};
  long growth_kib{ 0 };
};

class ReplyBoundRoadTest : public test::cluster::cluster_suite<1>
{
protected:
  void SetUp() override
  {
    cluster_suite::SetUp();
    ASSERT_EQ(runner_.open(test::cluster::origin_of(*cluster_, { 0 })), std::error_code{});
    ASSERT_TRUE(test::http::eventually([this]() { return runner_.configured(); }));
  }

  // Runs the request under the flood and checks what every flooded listing must show. The rule
  // floods the listing's own path alone: the app telemetry upgrade is a GET on the management
  // service too, dialled whenever the client gets to it after the first configuration.
  template<typename Request>
  observed flooded(const char* service, const char* path, const flood_case& c, Request request)
  {
    const auto baseline = test::http::last_connection_id(*cluster_);
    const auto answered_before = answered_by_rule(service, path).size();
    test::http::control(
      *cluster_,
      "addHttpRule",
      { { "service", service }, { "method", "GET" }, { "path", path }, { "times", 1 }, { "flood", c.flood } });
    request.timeout = 20s;
    const long before = test::resident_kib();
    const bool peak_known = test::reset_peak_resident();
    const auto start = std::chrono::steady_clock::now();
    auto response = run(runner_.cluster(), request);
    observed seen{ response.ctx.ec,
                   response.ctx.http_body,
                   std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start),
                   peak_known ? test::peak_resident_kib() - before : 0 };
    // the connection that carried the request the rule answered: the flooded one
    const auto answered = answered_by_rule(service, path);
    const std::int64_t flooded_id = answered.size() > answered_before ? answered.back().connection : -1;
    std::printf("[ flooded  ] %s, %s: %s in %lld ms on connection %lld, peak growth %ld MiB\n",
                service,
                c.name,
                seen.ec.message().c_str(),
                static_cast<long long>(seen.elapsed.count()),
                static_cast<long long>(flooded_id),
                seen.growth_kib / 1024);

    EXPECT_EQ(answered.size(), answered_before + 1) << "the flood answered no listing";
    EXPECT_EQ(seen.ec, errc::make_error_code(errc::network::protocol_error)) << seen.ec.message();
    EXPECT_NE(seen.http_body.find(std::to_string(core::io::max_response_body_size)), std::string::npos)
      << seen.http_body;
    EXPECT_NE(seen.http_body.find(std::string{ "the " } + service + " service"), std::string::npos) << seen.http_body;
    // at once: the bound is read in well under a second on loopback, far below the deadline
    EXPECT_LT(seen.elapsed, 10s);
    if (!test::instrumented_build && peak_known) {
      const long bound_kib = static_cast<long>(core::io::max_response_body_size / 1024);
      EXPECT_LT(seen.growth_kib, bound_kib + 32 * 1024) << "the process grew past the bound";
    }
    // the flooded connection is closed by the client, never handed out again; the service's other
    // connections (the app telemetry session's, a pooled one) may stay open
    if (flooded_id >= 0) {
      EXPECT_TRUE(test::http::eventually([&]() { return !is_open(flooded_id); }))
        << "the flooded connection stays open:" << test::http::describe_connections(connection_record(flooded_id))
        << "\nthe other " << service << " connections opened after connection " << baseline
        << " and still open:" << test::http::describe_connections(still_open(service, baseline, flooded_id));
    }
    return seen;
  }

  // The requests to the service's path that a scripted rule answered, oldest first.
  static std::vector<test::http_request_record> answered_by_rule(const std::string& service, const std::string& path)
  {
    std::vector<test::http_request_record> answered;
    for (auto& record : cluster_->http_requests({ {}, service, "GET", path })) {
      if (record.rule) {
        answered.push_back(std::move(record));
      }
    }
    return answered;
  }

  // The record of one connection, as a list of one (none when the cluster has no such id).
  static std::vector<nlohmann::json> connection_record(std::int64_t id)
  {
    return test::http::control(*cluster_, "listConnections", { { "id", id } }).get<std::vector<nlohmann::json>>();
  }

  static bool is_open(std::int64_t id)
  {
    const auto record = connection_record(id);
    return !record.empty() && record.front().at("open").get<bool>();
  }

  // The records of the service's connections opened after `after`, but `except`, still open.
  static std::vector<nlohmann::json> still_open(const std::string& service, std::int64_t after, std::int64_t except)
  {
    std::vector<nlohmann::json> open;
    for (auto& record : test::http::connections(*cluster_, service, after)) {
      if (record.at("open").get<bool>() && record.at("id").get<std::int64_t>() != except) {
        open.push_back(std::move(record));
      }
    }
    return open;
  }

  cluster_runner runner_{};
};

TEST_F(ReplyBoundRoadTest, BucketListingUnderFloods)
{
  for (const auto& c : floods) {
    SCOPED_TRACE(c.name);
    flooded("mgmt", "/pools/default/buckets", c, bucket_get_all_request{});
    // the next listing, on a new connection, reads its small body as before
    auto after = run(runner_.cluster(), bucket_get_all_request{});
    ASSERT_FALSE(after.ctx.ec) << after.ctx.ec.message() << " " << after.ctx.http_body;
    ASSERT_EQ(after.buckets.size(), 1U);
    EXPECT_EQ(after.buckets.front().name, "default");
  }
}

TEST_F(ReplyBoundRoadTest, SearchIndexListingUnderFloods)
{
  for (const auto& c : floods) {
    SCOPED_TRACE(c.name);
    flooded("search", "/api/index", c, search_index_get_all_request{});
    auto after = run(runner_.cluster(), search_index_get_all_request{});
    EXPECT_FALSE(after.ctx.ec) << after.ctx.ec.message() << " " << after.ctx.http_body;
    EXPECT_EQ(after.status, "ok");
  }
}
} // namespace
