#include "query_fixture.hxx"

#include "tests/support/instrumented_build.hxx"
#include "tests/support/resident_memory.hxx"

#include <asio/steady_timer.hpp>

#include <cstdio>
#include <cstdlib>
#include <future>

namespace {
using namespace tarnwick::test::quellar_query;
using tarnwick::test::resident_kib;

constexpr bool instrumented = tarnwick::test::instrumented_build;

// Pulls every row on the I/O thread (each answer asks for the next), pausing now and then so
// that the reader falls behind the server; samples the resident set as it goes.
class slow_reader : public std::enable_shared_from_this<slow_reader>
{
public:
  slow_reader(asio::io_context& io, quellar::query_result result, std::uint64_t pause_every)
    : timer_{ io }
    , result_{ std::move(result) }
    , pause_every_{ pause_every }
  {
  }

  void start() { next(); }

  std::future<void> finished() { return done_.get_future(); }

  std::uint64_t rows{ 0 };
  bool in_order{ true };
  quellar::error failure{};
  std::vector<long> samples_kib{};

private:
  void next()
  {
    result_.next_row([self = shared_from_this()](auto row, quellar::error err) { self->take(std::move(row), err); });
  }

  template<typename Row>
  void take(Row row, const quellar::error& err)
  {
    auto* content = std::get_if<quellar::query_result_row>(&row);
    if (content == nullptr) {
      failure = err;
      samples_kib.push_back(resident_kib());
      done_.set_value();
      return;
    }
    // rows are {"i":k}: the digits after the colon
    const auto& text = content->content;
    const auto colon = text.find(':');
    in_order = in_order && colon != std::string::npos && std::strtoull(text.c_str() + colon + 1, nullptr, 10) == rows;
    ++rows;
    if (rows % pause_every_ != 0) {
      return next();
    }
    samples_kib.push_back(resident_kib());
    // one long stop early on, when an unbounded reader would take in most of the body
    timer_.expires_after(rows == pause_every_ ? 4s : 50ms);
    timer_.async_wait([self = shared_from_this()](std::error_code) {
      self->samples_kib.push_back(resident_kib());
      self->next();
    });
  }

  asio::steady_timer timer_;
  quellar::query_result result_;
  std::uint64_t pause_every_;
  std::promise<void> done_{};
};

// Ten million rows (about 150 MB of body) read by a reader that keeps stopping, once for 4 s: the
// client's resident set stays flat, since no more of the body is read than the reader has room
// for.
TEST_F(QuellarQueryTest, TenMillionRowsReadSlowlyKeepTheResidentSetFlat)
{
  // instrumented builds are too slow for the full count and hold freed memory back on purpose
  const bool small = instrumented || std::getenv("TWPP_SANITIZER") != nullptr;
  const std::uint64_t total = small ? 300'000 : 10'000'000;

  // warm up: the first query's allocations (sessions, buffers) are not growth
  {
    auto warm = run(statement(directed({ { "rows", 50'000 } }), 60s));
    ASSERT_TRUE(warm.started);
    auto got = warm.wait();
    ASSERT_TRUE(got && got->result);
    quellar::error failure{};
    ASSERT_EQ(read_all(*got->result, failure).size(), 50'000U);
  }
  const auto before = resident_kib();

  auto query = run(statement(directed({ { "rows", total } }), std::chrono::minutes(10)));
  ASSERT_TRUE(query.started);
  auto got = query.wait();
  ASSERT_TRUE(got && got->result) << (got ? got->err.message_with_ctx() : "no callback");
  auto reader = std::make_shared<slow_reader>(runner_.cluster().io_context(), *got->result, total / 50);
  auto finished = reader->finished();
  asio::post(runner_.cluster().io_context(), [reader]() { reader->start(); });
  ASSERT_EQ(finished.wait_for(std::chrono::minutes(8)), std::future_status::ready);

  EXPECT_FALSE(reader->failure) << reader->failure.message_with_ctx();
  EXPECT_EQ(reader->rows, total);
  EXPECT_TRUE(reader->in_order);
  long highest = before;
  std::printf("resident set before the query: %ld KiB; while reading (KiB):", before);
  for (const auto kib : reader->samples_kib) {
    std::printf(" %ld", kib);
    highest = std::max(highest, kib);
  }
  const auto grown_mib = (highest - before) / 1024;
  std::printf("\nlargest growth over %llu rows: %ld MiB\n", static_cast<unsigned long long>(total), grown_mib);
  if (!small) {
    EXPECT_LT(grown_mib, 64);
  }
}
} // namespace
