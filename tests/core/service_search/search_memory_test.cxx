#include "service_fixture.hxx"

#include "../../support/instrumented_build.hxx"
#include "../../support/resident_memory.hxx"

#include "core/utils/json_streaming_lexer.hxx"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {
using namespace tarnwick;
using namespace tarnwick::test::service;
using tarnwick::test::resident_kib;

constexpr bool instrumented = tarnwick::test::instrumented_build;

class SearchMemoryTest : public service_test
{
protected:
  void SetUp() override
  {
    service_test::SetUp();
    configure(service_config());
  }

  // Counts the hits, checks their order and samples the resident set now and then.
  struct hit_counter
  {
    std::uint64_t every{ 1 };
    std::uint64_t hits{ 0 };
    bool in_order{ true };
    std::vector<long> samples_kib{};

    core::utils::json::stream_control take(const std::string& row)
    {
      in_order = in_order && row.find("\"doc-" + std::to_string(hits) + "\"") != std::string::npos;
      if (++hits % every == 0) {
        samples_kib.push_back(resident_kib());
      }
      return core::utils::json::stream_control::keep_going;
    }
  };

  core::operations::search_response streamed(std::uint32_t count, const std::shared_ptr<hit_counter>& counter)
  {
    http::control(*cluster_,
                  "setSearchIndex",
                  { { "name", "big" }, { "generate", { { "count", count }, { "fieldBytes", 100 } } } });
    auto request = search("big");
    request.size = count;
    request.timeout = std::chrono::minutes(5);
    request.row_callback = [counter](std::string&& row) { return counter->take(row); };
    return run(std::move(request));
  }
};

// About 100 MB of hits (each some 170 bytes) handed to a row callback: the client's resident set
// stays flat, since the hits are cut out of the body as it arrives and never collected.
TEST_F(SearchMemoryTest, AStreamedLargeHitSetKeepsTheResidentSetFlat)
{
  const bool small = instrumented || std::getenv("TWPP_SANITIZER") != nullptr;
  const std::uint32_t total = small ? 60'000 : 600'000;
  // warm up: the first search's allocations (session, buffers) are not growth
  {
    auto warm = std::make_shared<hit_counter>();
    warm->every = 10'000;
    ASSERT_FALSE(streamed(20'000, warm).ctx.ec);
  }
  const auto before = resident_kib();
  auto counter = std::make_shared<hit_counter>();
  counter->every = total / 50;
  const auto response = streamed(total, counter);
  ASSERT_FALSE(response.ctx.ec) << response.ctx.ec.message();
  EXPECT_TRUE(response.rows.empty());
  EXPECT_EQ(response.meta.total_hits, total);
  EXPECT_EQ(counter->hits, total);
  EXPECT_TRUE(counter->in_order);
  long highest = before;
  for (const auto kib : counter->samples_kib) {
    highest = std::max(highest, kib);
  }
  const auto grown_mib = (highest - before) / 1024;
  std::printf("resident set before: %ld KiB, largest growth over %u hits: %ld MiB\n", before, total, grown_mib);
  // the body is some 100 MB; collecting it, or the hits, would grow the set by that much at least
  EXPECT_LT(grown_mib, 24);
}
} // namespace
