#include "query_fixture.hxx"

#include "tests/support/log_capture.hxx"

#include <algorithm>
#include <cstdint>
#include <set>

namespace {
using namespace tarnwick::test::quellar_query;
using tarnwick::test::log_capture;

// The numbers that follow `key` in the debug lines of one operation that contain `marker`.
std::vector<std::int64_t>
logged_numbers(const log_capture& log, const std::string& marker, const std::string& id, const std::string& key)
{
  std::vector<std::int64_t> found;
  for (const auto& line : log.at(tarnwick::core::logger::level::debug)) {
    if (line.find(marker) == std::string::npos || line.find("client_context_id=" + id) == std::string::npos) {
      continue;
    }
    const auto at = line.find(key + "=");
    if (at != std::string::npos) {
      found.push_back(std::stoll(line.substr(at + key.size() + 1)));
    }
  }
  return found;
}

std::int64_t
body_timeout_ms(const json& request)
{
  const auto text = json::parse(request.at("body").get<std::string>()).at("timeout").get<std::string>();
  EXPECT_EQ(text.substr(text.size() - 2), "ms") << text;
  return std::stoll(text);
}

// The server answers retriable errors N times, then rows: the caller sees only the rows. Each
// retry waits a drawn delay within its back-off bound, goes to the other node, and asks for what
// is left of the deadline: its request timeout, and 5 s more in the body.
TEST_F(QuellarQueryTest, RetriableErrorsAreRetriedUntilTheQuerySucceeds)
{
  for (const int failures : { 1, 4 }) {
    SCOPED_TRACE(failures);
    log_capture log;
    const auto started_at = std::chrono::steady_clock::now();
    auto query = run(statement(directed({ { "retriableErrors", failures } }, "SELECT 7"), 20s));
    ASSERT_TRUE(query.started) << query.started.error().message;
    auto got = query.wait();
    ASSERT_TRUE(got);
    ASSERT_FALSE(got->err) << got->err.message_with_ctx();
    ASSERT_TRUE(got->result);
    const auto elapsed = std::chrono::steady_clock::now() - started_at;
    quellar::error failure{};
    EXPECT_EQ(as_json(read_all(*got->result, failure)), json::parse(R"([{"$1":7}])"));
    EXPECT_FALSE(failure);
    EXPECT_EQ(attempts_of(query.id()), failures + 1);

    const auto backoffs = logged_numbers(log, "Scheduling query retry.", query.id(), "backoff");
    ASSERT_EQ(backoffs.size(), static_cast<std::size_t>(failures));
    std::int64_t waited = 0;
    for (std::size_t k = 0; k < backoffs.size(); ++k) {
      EXPECT_GE(backoffs[k], 0);
      EXPECT_LE(backoffs[k], 100 << k) << "retry " << k;
      waited += backoffs[k];
    }
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count(), waited);

    const auto http_timeouts = logged_numbers(log, "Retrying Query:", query.id(), "http_timeout");
    EXPECT_EQ(logged_numbers(log, "Retrying Query:", query.id(), "retry_attempt").size(),
              static_cast<std::size_t>(failures));
    const auto requests = requests_of(query.id());
    ASSERT_EQ(requests.size(), static_cast<std::size_t>(failures + 1));
    std::multiset<std::int64_t> body_timeouts;
    for (const auto& [node, request] : requests) {
      body_timeouts.insert(body_timeout_ms(request));
    }
    // the first attempt asks for the whole timeout; each retry for the time left when it is sent
    EXPECT_EQ(*body_timeouts.rbegin(), 25000);
    ASSERT_EQ(http_timeouts.size(), static_cast<std::size_t>(failures));
    for (const auto h : http_timeouts) {
      EXPECT_LT(h, 20000);
      EXPECT_GT(h, 20000 - 5000);
      EXPECT_EQ(body_timeouts.count(h + 5000), 1U) << "no retry body with timeout " << h + 5000 << "ms";
    }
    // two nodes, and the one that answered last is avoided: the attempts alternate
    std::size_t first_node_attempts = 0;
    for (const auto& entry : requests) {
      first_node_attempts += entry.first == requests.front().first ? 1 : 0;
    }
    EXPECT_EQ(first_node_attempts, static_cast<std::size_t>((failures + 2) / 2));
  }
}

// A retry happens only when every server error votes for it; otherwise the server's errors reach
// the caller at once, in Quellar codes, with the status and entries in the context.
TEST_F(QuellarQueryTest, ServerErrorsThatAreNotAllRetriableEndTheQuery)
{
  struct error_case
  {
    const char* name;
    json directive;
    std::error_code code;
    std::int32_t property_code; // 0: no query error properties
    const char* http_status;    // nullptr: no server context
  };
  const std::vector<error_case> cases{
    { "mixed votes",
      { { "status", 503 },
        { "errors",
          json::parse(
            R"([{"code":23000,"msg":"busy","retriable":true},{"code":23007,"msg":"no","retriable":false}])") } },
      quellar::errc::query_error,
      23007,
      "503" },
    { "one vote against, one missing",
      { { "status", 503 },
        { "errors", json::parse(R"([{"code":23000,"msg":"busy","retriable":true},{"code":23001,"msg":"x"}])") } },
      quellar::errc::query_error,
      23001,
      "503" },
    { "plain query error",
      { { "error", { { "status", 400 }, { "code", 24045 }, { "msg", "Cannot find dataset" } } } },
      quellar::errc::query_error,
      24045,
      "400" },
    { "credentials",
      { { "error", { { "status", 401 }, { "code", 20000 }, { "msg", "Unauthorized user." } } } },
      quellar::errc::invalid_credential,
      0,
      "401" },
    { "server timeout",
      { { "error", { { "status", 500 }, { "code", 21002 }, { "msg", "Request timed out" } } } },
      quellar::errc::timeout,
      0,
      "500" },
    { "errors that are not an array",
      { { "status", 500 }, { "errors", { { "code", 1 } } } },
      quellar::errc::generic_quellar_error,
      0,
      nullptr },
    { "an entry without a code",
      { { "status", 500 }, { "errors", json::parse(R"([{"msg":"?"}])") } },
      quellar::errc::generic_quellar_error,
      0,
      nullptr },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log_capture log;
    auto query = run(statement(directed(c.directive), 20s));
    ASSERT_TRUE(query.started);
    auto got = query.wait();
    ASSERT_TRUE(got);
    EXPECT_FALSE(got->result);
    EXPECT_EQ(got->err.ec, c.code) << got->err.message_with_ctx();
    EXPECT_EQ(attempts_of(query.id()), 1);
    ASSERT_EQ(got->err.properties.has_value(), c.property_code != 0);
    if (c.property_code != 0) {
      EXPECT_EQ(got->err.properties->code, c.property_code);
    }
    const auto& ctx = got->err.ctx();
    if (c.http_status != nullptr) {
      EXPECT_EQ(ctx.at("http_status"), c.http_status);
      EXPECT_EQ(ctx.at("errors").size(), c.directive.contains("errors") ? c.directive.at("errors").size() : 1U);
      EXPECT_EQ(ctx.at("retry_attempts"), 0);
      EXPECT_EQ(ctx.at("last_dispatched_to").get<std::string>().rfind("127.0.0.1:", 0), 0U) << ctx.dump();
      EXPECT_FALSE(ctx.contains("last_errors"));
    } else {
      EXPECT_TRUE(ctx.empty()) << ctx.dump();
      EXPECT_FALSE(got->err.message.empty());
    }
    // nothing is left to wait for: the timers go at once
    EXPECT_TRUE(http::eventually([&]() {
      return tarnwick::test::cluster::count_lines(
               log, "Cleaning up pending query operation timers, client_context_id=" + query.id()) >= 1;
    }));
  }
}

// A status alone is no error: without "errors" the rows are the answer.
TEST_F(QuellarQueryTest, AStatusWithoutErrorsGivesTheRows)
{
  auto query = run(statement(directed({ { "status", 500 }, { "rows", 3 } }), 20s));
  ASSERT_TRUE(query.started);
  auto got = query.wait();
  ASSERT_TRUE(got);
  ASSERT_FALSE(got->err) << got->err.message_with_ctx();
  ASSERT_TRUE(got->result);
  quellar::error failure{};
  EXPECT_EQ(read_all(*got->result, failure).size(), 3U);
}
} // namespace
