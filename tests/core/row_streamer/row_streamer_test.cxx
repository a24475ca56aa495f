#include "../http_session/http_fixture.hxx"
#include "tests/support/resident_memory.hxx"

#include "core/cluster.hxx"
#include "core/error_codes.hxx"
#include "core/http_component.hxx"
#include "core/origin.hxx"
#include "core/quellar/error_codes.hxx"
#include "core/quellar/query_result.hxx"
#include "core/row_streamer.hxx"
#include "core/utils/json_streaming_lexer_error.hxx"

#include <asio/error.hpp>
#include <asio/post.hpp>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {
using namespace tarnwick;
using namespace tarnwick::test::http;
using namespace std::chrono_literals;

namespace quellar = tarnwick::core::quellar;
using pulled = std::pair<std::string, std::error_code>;

// Rows of the test cluster's Quellar endpoint, pulled through a row streamer over a streamed
// response of the HTTP component on a real cluster.
class RowStreamerTest : public http_cluster_test<1>
{
protected:
  RowStreamerTest()
    : http_cluster_test("client-rs")
  {
  }

  void SetUp() override
  {
    http_cluster_test::SetUp();
    manager_->close_all_sessions();
    ASSERT_TRUE(open_held(db_));
    manager_ = db_.http_session_manager().second;
    component_ = std::make_unique<core::http_component>(io_.ctx(), db_);
    configure(make_config(*cluster_, { 0 }));
  }

  void TearDown() override { close_cluster(db_); }

  // Sends `directive` + "SELECT 1" and starts a streamer on the response; on the I/O thread, from
  // the header callback, arms `timeout` (if any) and a completion handler that sets `completed`,
  // then calls `at_header` (if any) with the streamer.
  std::optional<core::row_streamer> open(const std::string& directive,
                                         std::optional<std::chrono::milliseconds> timeout = 60s,
                                         std::shared_ptr<void> held_by_completion = nullptr,
                                         core::utils::json::streaming_lexer_limits limits = {},
                                         std::function<void(core::row_streamer&)> at_header = nullptr)
  {
    core::http_request request{};
    request.type = core::service_type::analytics;
    request.method = "POST";
    request.path = "/api/v1/request";
    request.headers["content-type"] = "application/json";
    request.body = nlohmann::json{ { "statement", "/*tw:" + directive + "*/ SELECT 1" } }.dump();
    request.client_context_id = "rs-id";
    request.timeout = 30s;
    once_probe<std::pair<core::http_response, core::bootstrap_result>> head;
    auto op =
      component_->do_http_request(request, [&head](core::http_response response, core::bootstrap_result result) {
        head.set({ std::move(response), std::move(result) });
      });
    EXPECT_TRUE(op.has_value());
    auto got = head.wait();
    if (!got || got->second.index() != 0) {
      ADD_FAILURE() << "no streamed response";
      return std::nullopt;
    }
    core::row_streamer streamer(io_.ctx(), std::move(got->first), "/results/^", "rs-id", limits);
    once_probe<pulled> header;
    asio::post(io_.ctx(), [&, streamer, held_by_completion]() mutable {
      streamer.start([&header, &at_header, streamer, timeout, held_by_completion, this](std::string text,
                                                                                        std::error_code ec) mutable {
        streamer.set_completion_handler([this, held_by_completion]() { ++completions_; });
        if (timeout) {
          streamer.set_streamer_timeout(*timeout, 1s);
        }
        if (at_header) {
          at_header(streamer);
        }
        header.set({ std::move(text), ec });
      });
    });
    auto h = header.wait();
    if (!h) {
      ADD_FAILURE() << "no header";
      return std::nullopt;
    }
    header_ = *h;
    return streamer;
  }

  static std::optional<pulled> pull(core::row_streamer& streamer)
  {
    once_probe<pulled> next;
    streamer.next_row([&next](std::string row, std::error_code ec) { next.set({ std::move(row), ec }); });
    return next.wait();
  }

  // Every row until the first non-row answer, which goes to `outcome`.
  static std::vector<std::string> drain(core::row_streamer& streamer, std::error_code& outcome)
  {
    std::vector<std::string> rows;
    for (;;) {
      auto got = pull(streamer);
      if (!got) {
        ADD_FAILURE() << "next_row never answered after " << rows.size() << " rows";
        return rows;
      }
      if (got->second || got->first.empty()) {
        outcome = got->second;
        return rows;
      }
      rows.push_back(std::move(got->first));
    }
  }

  core::cluster db_{ io_.ctx() };
  std::unique_ptr<core::http_component> component_{};
  pulled header_{};
  std::atomic<int> completions_{ 0 };
};

TEST_F(RowStreamerTest, RowsArriveInOrderAndTheTrailerAfterTheEnd)
{
  auto streamer = open(R"({"rows":700})");
  ASSERT_TRUE(streamer);
  ASSERT_FALSE(header_.second) << header_.second.message();
  // the header before the rows becomes a whole object with an empty row array
  auto header = nlohmann::json::parse(header_.first);
  EXPECT_EQ(header.at("results"), nlohmann::json::array());
  EXPECT_FALSE(streamer->metadata().has_value());

  std::error_code outcome{ quellar::client_errc::canceled };
  auto rows = drain(*streamer, outcome);
  EXPECT_FALSE(outcome) << outcome.message();
  ASSERT_EQ(rows.size(), 700U);
  for (std::size_t k = 0; k < rows.size(); ++k) {
    ASSERT_EQ(nlohmann::json::parse(rows[k]).at("i"), k) << rows[k];
  }
  auto metadata = streamer->metadata();
  ASSERT_TRUE(metadata.has_value());
  auto trailer = nlohmann::json::parse(*metadata);
  EXPECT_TRUE(trailer.contains("metrics")) << *metadata;
  EXPECT_EQ(completions_.load(), 1);

  // asking again after the end answers at once with the end again
  for (int i = 0; i < 2; ++i) {
    auto again = pull(*streamer);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, pulled({}, std::error_code{}));
  }
}

TEST_F(RowStreamerTest, ASlowConsumerGetsEveryRowInOrder)
{
  auto streamer = open(R"({"rows":400,"rowPadding":2000})");
  ASSERT_TRUE(streamer);
  std::error_code outcome{ quellar::client_errc::canceled };
  std::vector<std::string> rows;
  for (;;) {
    auto got = pull(*streamer);
    ASSERT_TRUE(got);
    if (got->second || got->first.empty()) {
      outcome = got->second;
      break;
    }
    rows.push_back(got->first);
    if (rows.size() % 50 == 0) {
      std::this_thread::sleep_for(20ms); // the reader falls behind; the body waits for it
    }
  }
  EXPECT_FALSE(outcome) << outcome.message();
  ASSERT_EQ(rows.size(), 400U);
  for (std::size_t k = 0; k < rows.size(); ++k) {
    ASSERT_EQ(nlohmann::json::parse(rows[k]).at("i"), k);
  }
}

using tarnwick::test::resident_kib;

// A reader that stops leaves the body unread: about 120 MiB of rows would otherwise pile up in
// the client within the pause. Reading resumes when the reader comes back.
TEST_F(RowStreamerTest, AStalledReaderHoldsOnlyABoundedNumberOfRows)
{
  auto streamer = open(R"({"rows":2000,"rowPadding":65536})");
  ASSERT_TRUE(streamer);
  auto first = pull(*streamer);
  ASSERT_TRUE(first);
  ASSERT_FALSE(first->second);
  const auto before = resident_kib();
  std::this_thread::sleep_for(1500ms);
  const auto grown_mib = (resident_kib() - before) / 1024;
  std::printf("resident set grew by %ld MiB while the reader stalled\n", grown_mib);
  EXPECT_LT(grown_mib, 48);
  for (std::size_t k = 1; k < 400; ++k) {
    auto got = pull(*streamer);
    ASSERT_TRUE(got);
    ASSERT_FALSE(got->second) << got->second.message();
    ASSERT_EQ(nlohmann::json::parse(got->first).at("i"), k);
  }
  streamer->cancel();
}

// A body that fails after k rows yields those rows and then its error, at once rather than at the
// stream deadline (a minute away), and the same answer for every later call. One that fails while
// the text before the rows is still arriving gives its error to the header handler, at once too.
TEST_F(RowStreamerTest, ABodyThatFailsAfterSomeRowsEndsWithItsError)
{
  struct failure_case
  {
    const char* name;
    const char* directive;
    std::size_t rows;
    std::error_code expected;
  };
  const failure_case cases[] = {
    { "close before the rows", R"({"rows":50,"closeBeforeRows":true})", 0, errc::network::end_of_stream },
    { "close mid-body", R"({"rows":50,"closeAfterRows":7})", 7, errc::network::end_of_stream },
    { "malformed after rows", R"({"rows":50,"malformedAfterRows":7})", 7, {} },
    { "truncated", R"({"rows":50,"truncateAfterRows":7})", 7, errc::streaming_json_lexer::generic },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    completions_ = 0;
    const auto started = std::chrono::steady_clock::now();
    auto streamer = open(c.directive, 60s);
    ASSERT_TRUE(streamer);
    std::error_code outcome{};
    auto rows = drain(*streamer, outcome);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
    EXPECT_EQ(rows.size(), c.rows);
    ASSERT_TRUE(outcome);
    if (c.expected) {
      EXPECT_EQ(outcome, c.expected) << outcome.message();
    }
    if (c.rows == 0) {
      EXPECT_EQ(header_, pulled({}, outcome)) << header_.second.message();
    } else {
      EXPECT_FALSE(header_.second) << header_.second.message();
    }
    EXPECT_FALSE(streamer->metadata().has_value());
    auto again = pull(*streamer);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->second, outcome);
    // the failed body leaves nothing for the deadline: the owner's clean-up has run, once
    EXPECT_TRUE(eventually([this]() { return completions_.load() == 1; }));
  }
}

// A server that sends a row larger than the lexer will hold ends the stream with the lexer's
// error after the rows before it, in the irregular layout as in the regular one.
TEST_F(RowStreamerTest, ARowPastTheLimitEndsTheStreamAfterTheRowsBeforeIt)
{
  core::utils::json::streaming_lexer_limits limits{};
  limits.max_row_size = 2048;
  const std::string big_row = R"({"i":2,"pad":")" + std::string(3000, 'x') + R"("})";
  struct limit_case
  {
    std::string name;
    std::string directive;
    std::size_t rows;
    std::error_code expected;
  };
  const std::vector<limit_case> cases{
    { "rows inside the limit", R"({"rows":30,"rowPadding":1000})", 30, {} },
    { "rows inside the limit, regular layout", R"({"rows":30,"rowPadding":1000,"regular":true})", 30, {} },
    { "every row past it", R"({"rows":30,"rowPadding":3000})", 0, errc::streaming_json_lexer::not_enough_memory },
    { "third row past it",
      R"({"rows":[{"i":0},{"i":1},)" + big_row + R"(,{"i":3}]})",
      2,
      errc::streaming_json_lexer::not_enough_memory },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto streamer = open(c.directive, 60s, nullptr, limits);
    ASSERT_TRUE(streamer);
    ASSERT_FALSE(header_.second) << header_.second.message();
    std::error_code outcome{};
    auto rows = drain(*streamer, outcome);
    EXPECT_EQ(outcome, c.expected) << outcome.message();
    ASSERT_EQ(rows.size(), c.rows);
    for (std::size_t k = 0; k < rows.size(); ++k) {
      ASSERT_EQ(nlohmann::json::parse(rows[k]).at("i"), k) << rows[k];
    }
    EXPECT_EQ(streamer->metadata().has_value(), !c.expected);
  }
}

TEST_F(RowStreamerTest, TimeoutAndCancelEndAWaitingAndLaterCalls)
{
  {
    SCOPED_TRACE("timeout");
    auto streamer = open(R"({"rows":5,"delayRowsMs":20000})", 300ms);
    ASSERT_TRUE(streamer);
    std::error_code outcome{};
    auto rows = drain(*streamer, outcome);
    // the read waiting when the deadline passed hears of the deadline, not of a cancel
    EXPECT_EQ(outcome, quellar::errc::timeout) << outcome.message();
    auto later = pull(*streamer);
    ASSERT_TRUE(later);
    EXPECT_EQ(later->second, quellar::errc::timeout) << later->second.message();
    EXPECT_TRUE(eventually([this]() { return completions_.load() == 1; }));
  }
  completions_ = 0;
  {
    SCOPED_TRACE("cancel while waiting and after");
    auto streamer = open(R"({"rows":5,"delayRowsMs":20000})", 60s);
    ASSERT_TRUE(streamer);
    // take the rows that come before the delay until a call is left waiting
    std::optional<once_probe<pulled>> waiting;
    for (;;) {
      waiting.emplace();
      streamer->next_row([&waiting](std::string row, std::error_code ec) { waiting->set({ std::move(row), ec }); });
      auto early = waiting->wait(std::chrono::seconds(1));
      if (!early) {
        break;
      }
      ASSERT_FALSE(early->second) << early->second.message();
    }
    streamer->cancel();
    auto got = waiting->wait();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->second, quellar::client_errc::canceled);
    auto later = pull(*streamer);
    ASSERT_TRUE(later);
    EXPECT_EQ(later->second, quellar::client_errc::canceled);
    // the cancel leaves nothing for the stream's deadline: the timer and the owner's clean-up go
    // with it, once
    EXPECT_TRUE(eventually([this]() { return completions_.load() == 1; }));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(completions_.load(), 1);
  }
}

// An abandoned stream (nobody asks for rows, no deadline armed) must not keep itself alive through
// the callbacks it handed out: to the lexer, to sends waiting for room in the channel, or to a
// body read waiting on a stalled server.
TEST_F(RowStreamerTest, AnAbandonedStreamerIsFreed)
{
  for (const char* directive : { R"({"rows":100000})", R"({"rows":5,"delayRowsMs":25000})" }) {
    SCOPED_TRACE(directive);
    auto token = std::make_shared<int>(0);
    std::weak_ptr<int> watch = token;
    {
      auto streamer = open(directive, std::nullopt, std::move(token));
      ASSERT_TRUE(streamer);
    }
    EXPECT_TRUE(eventually([&watch]() { return watch.expired(); }));
  }
}

using taken = std::pair<core::utils::json::row_batch, std::error_code>;

std::optional<taken>
take_batch(core::row_streamer& streamer)
{
  once_probe<taken> next;
  streamer.next_batch([&next](core::utils::json::row_batch rows, std::error_code ec) {
    next.set({ std::move(rows), ec });
  });
  return next.wait();
}

// Batches: every row buffered at once, in order, never an empty batch before the end; a failure
// after the rows of the batch before it; a cancel between batches keeps the rows taken in from
// being delivered. One row a call and a batch a call may be mixed.
TEST_F(RowStreamerTest, BatchesTakeEveryBufferedRowInOrder)
{
  struct batch_case
  {
    const char* name;
    const char* directive;
    std::size_t rows;
    std::error_code outcome;
    std::chrono::milliseconds first_wait;
    std::size_t single_rows_first;
  };
  const batch_case cases[] = {
    // the whole body is buffered before the first call: one batch of every row
    { "ten thousand rows at once", R"({"rows":10000})", 10000, {}, 800ms, 0 },
    { "one HTTP chunk a row", R"({"rows":300,"regular":true})", 300, {}, 0ms, 0 },
    { "rows of 3 KiB across chunks", R"({"rows":2000,"rowPadding":3000})", 2000, {}, 0ms, 0 },
    { "rows one at a time, then batches", R"({"rows":900,"rowPadding":100})", 900, {}, 0ms, 7 },
    { "a single row", R"({"rows":1})", 1, {}, 0ms, 0 },
    { "a connection closed after a batch",
      R"({"rows":400,"closeAfterRows":250})",
      250,
      errc::network::end_of_stream,
      300ms,
      0 },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    completions_ = 0;
    auto streamer = open(c.directive);
    ASSERT_TRUE(streamer);
    std::this_thread::sleep_for(c.first_wait);
    std::vector<std::string> rows;
    for (std::size_t k = 0; k < c.single_rows_first; ++k) {
      auto got = pull(*streamer);
      ASSERT_TRUE(got);
      ASSERT_FALSE(got->second);
      rows.push_back(got->first);
    }
    std::vector<std::size_t> sizes;
    std::error_code outcome{};
    for (;;) {
      auto got = take_batch(*streamer);
      ASSERT_TRUE(got) << "next_batch never answered after " << rows.size() << " rows";
      if (got->second || got->first.empty()) {
        outcome = got->second;
        break;
      }
      sizes.push_back(got->first.size());
      for (std::size_t k = 0; k < got->first.size(); ++k) {
        rows.emplace_back(got->first.row(k));
      }
    }
    EXPECT_EQ(outcome, c.outcome) << outcome.message();
    ASSERT_EQ(rows.size(), c.rows);
    for (std::size_t k = 0; k < rows.size(); ++k) {
      ASSERT_EQ(nlohmann::json::parse(rows[k]).at("i"), k) << rows[k];
    }
    if (c.first_wait > 0ms && !c.outcome) {
      EXPECT_EQ(sizes, std::vector<std::size_t>{ c.rows });
    }
    // the same outcome again, for a batch as for a row
    auto again = take_batch(*streamer);
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->first.empty());
    EXPECT_EQ(again->second, c.outcome);
    EXPECT_EQ(streamer->metadata().has_value(), !c.outcome);
    EXPECT_TRUE(eventually([this]() { return completions_.load() == 1; }));
  }
}

TEST_F(RowStreamerTest, ACancelBetweenBatchesDropsTheRowsTakenIn)
{
  for (const bool by_row : { false, true }) {
    SCOPED_TRACE(by_row ? "then a row" : "then a batch");
    auto streamer = open(R"({"rows":100000})");
    ASSERT_TRUE(streamer);
    // one row taken leaves the rest of its batch in the streamer
    auto first = pull(*streamer);
    ASSERT_TRUE(first);
    ASSERT_FALSE(first->second);
    EXPECT_FALSE(streamer->stopped());
    streamer->cancel();
    EXPECT_TRUE(streamer->stopped());
    if (by_row) {
      auto got = pull(*streamer);
      ASSERT_TRUE(got);
      EXPECT_EQ(*got, pulled({}, quellar::client_errc::canceled));
    } else {
      auto got = take_batch(*streamer);
      ASSERT_TRUE(got);
      EXPECT_TRUE(got->first.empty());
      EXPECT_EQ(got->second, quellar::client_errc::canceled);
    }
  }
}

using row_or_end = std::variant<std::monostate, quellar::query_result_row, quellar::query_result_end>;

std::optional<std::pair<row_or_end, quellar::error>>
pull_result(quellar::query_result& result)
{
  once_probe<std::pair<row_or_end, quellar::error>> next;
  result.next_row([&next](row_or_end value, quellar::error err) { next.set({ std::move(value), std::move(err) }); });
  return next.wait();
}

// The query result over a streamer: rows, then the end, then the metadata read from the trailer,
// whose durations come in the cluster's varied forms.
TEST_F(RowStreamerTest, AQueryResultGivesRowsThenTheEndAndTheMetadata)
{
  struct metadata_case
  {
    const char* directive;
    std::size_t rows;
    std::vector<std::pair<std::int32_t, std::string>> warnings;
  };
  const metadata_case cases[] = {
    { R"({"rows":3,"warnings":[{"code":42,"msg":"careful"}]})", 3, { { 42, "careful" } } },
    { R"({"rows":0})", 0, {} },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.directive);
    auto streamer = open(c.directive);
    ASSERT_TRUE(streamer);
    quellar::query_result result(*streamer);
    std::size_t rows = 0;
    for (;;) {
      EXPECT_FALSE(result.metadata().has_value());
      auto got = pull_result(result);
      ASSERT_TRUE(got);
      ASSERT_FALSE(got->second) << got->second.ec.message();
      if (std::holds_alternative<quellar::query_result_end>(got->first)) {
        break;
      }
      ASSERT_TRUE(std::holds_alternative<quellar::query_result_row>(got->first));
      EXPECT_EQ(nlohmann::json::parse(std::get<quellar::query_result_row>(got->first).content).at("i"), rows);
      ++rows;
    }
    EXPECT_EQ(rows, c.rows);
    auto meta = result.metadata();
    ASSERT_TRUE(meta.has_value());
    EXPECT_FALSE(meta->request_id.empty());
    EXPECT_EQ(meta->metrics.result_count, c.rows);
    EXPECT_GE(meta->metrics.elapsed_time, meta->metrics.execution_time);
    std::vector<std::pair<std::int32_t, std::string>> warnings;
    for (const auto& w : meta->warnings) {
      warnings.emplace_back(w.code, w.message);
    }
    EXPECT_EQ(warnings, c.warnings);
    auto again = result.metadata();
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->request_id, meta->request_id);
  }
}

// A response that fails after some of its rows (errors or a status other than success in the text
// after them, a connection closed among them) ends with an error after the rows, never with the
// end: the caller must be able to tell a partial result from a whole one. Warnings alone end as
// usual. The error's context says how many rows were delivered, and the metadata stays readable
// whenever the trailer came.
TEST_F(RowStreamerTest, AQueryResultThatFailsAfterItsRowsSaysSo)
{
  struct partial_case
  {
    const char* name;
    std::string directive;
    std::size_t rows;
    std::error_code code; // success: the end
    std::optional<std::pair<std::int32_t, std::string>> properties;
    bool metadata;
  };
  const std::vector<partial_case> cases{
    { "errors after the rows",
      R"({"rows":3,"trailerErrors":[{"code":25000,"msg":"Internal error"},{"code":25001,"msg":"later"}]})",
      3,
      quellar::errc::query_error,
      std::pair<std::int32_t, std::string>{ 25000, "Internal error" },
      true },
    { "errors after no rows, regular layout",
      R"({"rows":0,"regular":true,"trailerErrors":[{"code":21002,"msg":"Request timed out"}]})",
      0,
      quellar::errc::timeout,
      std::nullopt,
      true },
    { "a status other than success",
      R"({"rows":2,"resultStatus":"stopped"})",
      2,
      quellar::errc::generic_quellar_error,
      std::nullopt,
      true },
    { "warnings and success",
      R"({"rows":2,"warnings":[{"code":1,"msg":"w"}],"trailerErrors":[]})",
      2,
      {},
      std::nullopt,
      true },
    { "a connection closed among the rows",
      R"({"rows":50,"closeAfterRows":4})",
      4,
      errc::network::end_of_stream,
      std::nullopt,
      false },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto streamer = open(c.directive);
    ASSERT_TRUE(streamer);
    quellar::query_result result(*streamer, { 200, "partial-ctx", "node:1", "me:2" });
    std::size_t rows = 0;
    std::optional<std::pair<row_or_end, quellar::error>> last;
    for (;;) {
      last = pull_result(result);
      ASSERT_TRUE(last);
      if (!std::holds_alternative<quellar::query_result_row>(last->first)) {
        break;
      }
      ++rows;
    }
    EXPECT_EQ(rows, c.rows);
    EXPECT_EQ(last->second.ec, c.code) << last->second.message_with_ctx();
    if (c.code) {
      EXPECT_TRUE(std::holds_alternative<std::monostate>(last->first));
      const auto& ctx = last->second.ctx();
      EXPECT_EQ(ctx.value("rows_delivered", std::uint64_t{ 999 }), c.rows) << last->second.message_with_ctx();
      EXPECT_EQ(ctx.value("last_dispatched_to", std::string{}), "node:1");
      EXPECT_NE(last->second.message.find("partial-ctx"), std::string::npos) << last->second.message;
      if (c.properties) {
        ASSERT_TRUE(last->second.properties.has_value());
        EXPECT_EQ(last->second.properties->code, c.properties->first);
        EXPECT_EQ(last->second.properties->server_message, c.properties->second);
      }
      // asked again, the same answer
      auto again = pull_result(result);
      ASSERT_TRUE(again);
      EXPECT_EQ(again->second.ec, c.code);
    } else {
      EXPECT_TRUE(std::holds_alternative<quellar::query_result_end>(last->first));
    }
    auto meta = result.metadata();
    ASSERT_EQ(meta.has_value(), c.metadata);
    if (meta) {
      EXPECT_EQ(meta->metrics.result_count, c.rows);
    }
  }
}

// A query result stopped among its rows answers canceled, a read that waited and a later one alike,
// saying who stopped it (the first of a cancel and a close) and after how many rows, with the node
// and that number in its context.
TEST_F(RowStreamerTest, ACancelledQueryResultAnswersCanceled)
{
  const std::string by_caller{
    "The query operation was canceled by the caller after 1 rows had been delivered. client_context_id=stop-ctx"
  };
  const std::string by_close{ "The query operation was canceled after 1 rows had been delivered: its connection was "
                              "shut down. client_context_id=stop-ctx" };
  enum class stop
  {
    cancel,
    close
  };
  struct stop_case
  {
    const char* name;
    std::vector<stop> stops;
    const std::string& message;
  };
  const std::vector<stop_case> cases{
    { "a cancel", { stop::cancel }, by_caller },
    { "a close", { stop::close }, by_close },
    { "a cancel, then a close", { stop::cancel, stop::close }, by_caller },
    { "a close, then a cancel", { stop::close, stop::cancel }, by_close },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto streamer = open(R"({"rows":5,"delayRowsMs":20000})");
    ASSERT_TRUE(streamer);
    quellar::query_result result(*streamer, { 200, "stop-ctx", "node:1", "me:2" });
    auto first = pull_result(result);
    ASSERT_TRUE(first && std::holds_alternative<quellar::query_result_row>(first->first));
    once_probe<std::pair<row_or_end, quellar::error>> waiting;
    result.next_row([&waiting](row_or_end value, quellar::error err) {
      waiting.set({ std::move(value), std::move(err) });
    });
    for (const auto how : c.stops) {
      if (how == stop::cancel) {
        result.cancel();
      } else {
        // the hook a close runs, which ends the stream on the I/O thread
        streamer->end_hook()();
        ASSERT_TRUE(eventually([&result]() { return result.stopped(); }));
      }
    }
    auto waited = waiting.wait();
    auto later = pull_result(result);
    for (const auto* got : { &waited, &later }) {
      ASSERT_TRUE(*got);
      EXPECT_TRUE(std::holds_alternative<std::monostate>((*got)->first));
      const auto& err = (*got)->second;
      EXPECT_EQ(err.ec, quellar::client_errc::canceled);
      EXPECT_EQ(err.message, c.message);
      EXPECT_EQ(err.ctx().value("rows_delivered", std::uint64_t{ 999 }), 1U) << err.message_with_ctx();
      EXPECT_EQ(err.ctx().value("last_dispatched_to", std::string{}), "node:1");
    }
    EXPECT_FALSE(result.metadata().has_value());
  }
}
// A body that arrives whole in one read: when its header is delivered, the rows and the end that
// came with it are buffered already, so a consumer takes them at once, on the header's thread,
// with no wait on the I/O context; a completion handler and a deadline set after the stream has
// completed run at once and arm nothing, so nothing of the stream stays behind.
TEST_F(RowStreamerTest, ABodyReadWithItsHeaderIsBufferedWhenTheHeaderComes)
{
  struct answer
  {
    bool at_once{ false };
    std::vector<std::string> rows{};
    std::error_code ec{ quellar::client_errc::canceled };
  };
  const std::string body = R"({"requestID":"small-one","signature":{"*":"*"},"results":[)"
                           R"({"i":0},{"i":1},{"i":2},{"i":3},{"i":4}],"status":"success",)"
                           R"("metrics":{"elapsedTime":"1ms","executionTime":"1ms","resultCount":5}})";
  control(*cluster_,
          "addHttpRule",
          { { "service", "analytics" }, { "path", "/api/v1/request" }, { "times", 1 }, { "body", body } });
  std::vector<answer> answers;
  const auto take = [&answers](core::row_streamer& streamer) {
    auto& a = answers.emplace_back();
    bool returned = false;
    streamer.next_batch([&a, &returned](core::utils::json::row_batch rows, std::error_code ec) {
      a.at_once = !returned;
      for (std::size_t k = 0; k < rows.size(); ++k) {
        a.rows.emplace_back(rows.row(k));
      }
      a.ec = ec;
    });
    returned = true;
  };
  auto token = std::make_shared<int>(0);
  std::weak_ptr<int> watch = token;
  {
    auto streamer = open("{}", 60s, std::move(token), {}, [&take](core::row_streamer& s) {
      take(s);
      take(s);
    });
    ASSERT_TRUE(streamer);
    ASSERT_FALSE(header_.second) << header_.second.message();
    ASSERT_EQ(answers.size(), 2U);
    EXPECT_TRUE(answers[0].at_once);
    EXPECT_EQ(answers[0].rows,
              (std::vector<std::string>{ R"({"i":0})", R"({"i":1})", R"({"i":2})", R"({"i":3})", R"({"i":4})" }));
    EXPECT_FALSE(answers[0].ec) << answers[0].ec.message();
    // then the end, at once too, with the trailer
    EXPECT_TRUE(answers[1].at_once);
    EXPECT_TRUE(answers[1].rows.empty());
    EXPECT_FALSE(answers[1].ec) << answers[1].ec.message();
    auto metadata = streamer->metadata();
    ASSERT_TRUE(metadata.has_value());
    EXPECT_EQ(nlohmann::json::parse(*metadata).at("metrics").at("resultCount"), 5);
    EXPECT_EQ(completions_.load(), 1);
  }
  // no deadline timer armed after the end holds the stream for its 60 s
  EXPECT_TRUE(eventually([&watch]() { return watch.expired(); }));
}

// A stream read to its end and then cancelled (a result let go) keeps what its reader has seen: the
// end answers again, with the trailer, the owner's completion is not run a second time, and nothing
// of the stream is left behind.
TEST_F(RowStreamerTest, ACancelAfterTheEndLeavesTheEndAsItWas)
{
  auto token = std::make_shared<int>(0);
  std::weak_ptr<int> watch = token;
  {
    auto streamer = open(R"({"rows":3})", 60s, std::move(token));
    ASSERT_TRUE(streamer);
    std::error_code outcome{ quellar::client_errc::canceled };
    EXPECT_EQ(drain(*streamer, outcome).size(), 3U);
    EXPECT_FALSE(outcome) << outcome.message();
    EXPECT_TRUE(eventually([this]() { return completions_.load() == 1; }));
    streamer->cancel();
    EXPECT_TRUE(streamer->stopped());
    auto later = pull(*streamer);
    ASSERT_TRUE(later);
    EXPECT_TRUE(later->first.empty());
    EXPECT_FALSE(later->second) << later->second.message();
    EXPECT_TRUE(streamer->metadata().has_value());
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(completions_.load(), 1);
  }
  EXPECT_TRUE(eventually([&watch]() { return watch.expired(); }));
}

} // namespace
