#include "http_fixture.hxx"

#include "core/error_codes.hxx"
#include "core/io/http_message.hxx"
#include "core/io/http_session.hxx"
#include "core/utils/json_streaming_lexer.hxx"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

// A buffered exchange whose request carries row streaming settings: the session cuts the rows
// out of the test cluster's Quellar body while it arrives.

namespace {
using namespace tarnwick;
using namespace tarnwick::test::http;
using core::utils::json::stream_control;

class HttpRowStreamingTest : public http_cluster_test<1>
{
protected:
  HttpRowStreamingTest()
    : http_cluster_test("client-rows")
  {
  }

  void SetUp() override
  {
    http_cluster_test::SetUp();
    manager_->apply_cluster_config(make_config(*cluster_, { 0 }), options_);
  }

  std::shared_ptr<core::io::http_session> open_session()
  {
    auto session = manager_->open_http_session(
      core::service_type::analytics, credentials_of(*cluster_), "127.0.0.1", cluster_->port(0, "tzan"), "node-0");
    EXPECT_TRUE(connect(session));
    return session;
  }
};

enum class outcome
{
  success,
  // any lexer error: the document breaks the grammar
  malformed,
  // the body ended before the document closed
  truncated,
};

struct streaming_case
{
  std::string name;
  std::string directive;
  // the row callback answers stop on this row (1-based); 0: never
  std::size_t stop_at;
  // rows the callback sees, and rows the lexer counts (it counts on past a stop)
  std::size_t delivered;
  std::uint64_t counted;
  outcome expected;
};

TEST_F(HttpRowStreamingTest, RowsReachTheCallbackInOrderAndTheBodyKeepsTheRest)
{
  const std::vector<streaming_case> cases{
    { "irregular layout, rows across chunks", R"({"rows":400,"rowPadding":40})", 0, 400, 400, outcome::success },
    { "irregular layout, small rows", R"({"rows":1000})", 0, 1000, 1000, outcome::success },
    { "one byte per write", R"({"rows":30,"splitWrites":1})", 0, 30, 30, outcome::success },
    { "regular layout", R"({"rows":50,"regular":true})", 0, 50, 50, outcome::success },
    { "content-length framing", R"({"rows":60,"contentLength":true})", 0, 60, 60, outcome::success },
    { "no rows", R"({"rows":0})", 0, 0, 0, outcome::success },
    { "callback answers stop", R"({"rows":100})", 3, 3, 100, outcome::success },
    { "malformed after 7 rows", R"({"rows":100,"malformedAfterRows":7})", 0, 7, 7, outcome::malformed },
    { "body ends before the document", R"({"rows":100,"truncateAfterRows":5})", 0, 5, 5, outcome::truncated },
    { "truncated, content-length framing",
      R"({"rows":100,"truncateAfterRows":5,"contentLength":true})",
      0,
      5,
      5,
      outcome::truncated },
  };
  int seed = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto session = open_session();
    // the client context id seeds the layout: a failing case replays with the same one
    auto request = quellar_request("/*tw:" + c.directive + "*/ SELECT 1", "row-streaming-" + std::to_string(++seed));
    auto rows = std::make_shared<std::vector<std::string>>();
    request.streaming.emplace();
    request.streaming->pointer_expression = "/results/^";
    request.streaming->depth = 4;
    request.streaming->row_callback = [rows, stop_at = c.stop_at](std::string&& row) {
      rows->push_back(std::move(row));
      return rows->size() == stop_at ? stream_control::stop : stream_control::keep_going;
    };
    auto [ec, response] = exchange_buffered(session, std::move(request));
    ASSERT_FALSE(ec) << ec.message();
    ASSERT_EQ(response.status_code, 200U);
    ASSERT_EQ(rows->size(), c.delivered);
    for (std::size_t i = 0; i < rows->size(); ++i) {
      const auto row = nlohmann::json::parse((*rows)[i]);
      ASSERT_EQ(row.at("i").get<std::size_t>(), i) << (*rows)[i];
    }
    const auto body_ec = response.body.ec();
    switch (c.expected) {
      case outcome::success:
        EXPECT_FALSE(body_ec) << body_ec.message();
        break;
      case outcome::malformed:
        EXPECT_EQ(&body_ec.category(), &core::impl::streaming_json_lexer_category()) << body_ec.message();
        EXPECT_NE(body_ec, errc::make_error_code(errc::streaming_json_lexer::generic)) << body_ec.message();
        break;
      case outcome::truncated:
        EXPECT_EQ(body_ec, errc::make_error_code(errc::streaming_json_lexer::generic)) << body_ec.message();
        break;
    }
    EXPECT_EQ(response.body.number_of_rows(), c.counted);
    if (c.expected == outcome::success) {
      // the document without its rows: the array is there, empty, and everything around it
      const auto rest = nlohmann::json::parse(response.body.data());
      EXPECT_EQ(rest.at("results"), nlohmann::json::array()) << response.body.data();
      EXPECT_EQ(rest.at("status"), "success");
      EXPECT_EQ(rest.at("metrics").at("resultCount").get<std::uint64_t>(), c.counted);
    } else {
      EXPECT_EQ(response.body.data(), "");
    }

    // the lexer served that exchange alone: the next one on the session collects its body
    auto [next_ec, next] = exchange_buffered(session, quellar_request("SELECT 7", "row-streaming-next"));
    ASSERT_FALSE(next_ec) << next_ec.message();
    EXPECT_EQ(nlohmann::json::parse(next.body.data()).at("results"), nlohmann::json::parse(R"([{"$1":7}])"));
    EXPECT_EQ(next.body.number_of_rows(), 0U);
    session->stop();
  }
}

TEST_F(HttpRowStreamingTest, BadPointerExpressionFailsOnlyThatRequest)
{
  auto session = open_session();
  auto request = quellar_request("SELECT 1", "row-streaming-bad-pointer");
  request.streaming.emplace();
  request.streaming->pointer_expression = "results/^";
  request.streaming->depth = 4;
  auto [ec, response] = exchange_buffered(session, std::move(request));
  EXPECT_EQ(ec, errc::make_error_code(errc::common::invalid_argument));
  auto [next_ec, next] = exchange_buffered(session, quellar_request("SELECT 3", "row-streaming-after-bad-pointer"));
  ASSERT_FALSE(next_ec) << next_ec.message();
  EXPECT_EQ(nlohmann::json::parse(next.body.data()).at("results"), nlohmann::json::parse(R"([{"$1":3}])"));
  session->stop();
}
} // namespace
