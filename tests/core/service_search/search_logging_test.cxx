/*
 * Runs one search for each row of a table that mixes the cluster-wide statement switch with the
 * two per-request switches, and checks at which level the body and the reply show up in the
 * captured log. The query holds "secret-query" and the index's one hit has the id "secret-hit", so
 * either text in a record tells which payload was logged there.
 */
#include "service_fixture.hxx"

#include "../../support/log_capture.hxx"

#include "core/logger/logger.hxx"

#include <string>
#include <vector>

namespace {
using namespace tarnwick;
using namespace tarnwick::test::service;
using core::logger::level;

class SearchLoggingTest : public service_test
{};

// The body and the reply carry the caller's data: they stay at debug (the reply is not logged
// at all) unless the cluster or the request asks for them.
TEST_F(SearchLoggingTest, BodiesAndRepliesAreLoggedOnlyWhereAskedFor)
{
  struct logging_case
  {
    const char* name;
    bool log_statements;
    std::optional<bool> log_request;
    std::optional<bool> log_response;
    level body_level;
    bool reply_logged;
  };
  const std::vector<logging_case> cases{
    { "nothing asked", false, std::nullopt, std::nullopt, level::debug, false },
    { "explicitly not asked", false, false, false, level::debug, false },
    { "the request asks for its body", false, true, std::nullopt, level::info, false },
    { "the cluster asks for statements", true, std::nullopt, std::nullopt, level::info, false },
    { "the request asks for the reply", false, std::nullopt, true, level::debug, true },
  };
  http::control(*cluster_, "setSearchIndex", { { "name", "idx" }, { "hits", { { { "id", "secret-hit" } } } } });
  bool configured = false;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    options_.log_statements = c.log_statements;
    if (!configured) {
      // Only the first row goes through configure; later rows hand the changed options to the same
      // manager, so the switch has to take effect on a running cluster.
      configure(service_config());
      configured = true;
    } else {
      manager_->apply_cluster_config(service_config(), options_);
    }
    test::log_capture logs;
    auto request = search("idx", R"({"match":"secret-query"})");
    request.log_request = c.log_request;
    request.log_response = c.log_response;
    ASSERT_FALSE(run(std::move(request)).ctx.ec);
    const auto records = logs.take();
    std::vector<level> body_levels;
    std::vector<level> reply_levels;
    for (const auto& r : records) {
      if (r.message.rfind("SEARCH: ", 0) == 0 && r.message.find("secret-query") != std::string::npos) {
        body_levels.push_back(r.level);
      }
      if (r.message.rfind("SEARCH RESPONSE: ", 0) == 0) {
        EXPECT_NE(r.message.find("secret-hit"), std::string::npos);
        reply_levels.push_back(r.level);
      }
      // Outside the two "SEARCH" records neither marker may appear above debug; records at debug
      // are exempt.
      if (r.level > level::debug && r.message.rfind("SEARCH", 0) != 0) {
        EXPECT_EQ(r.message.find("secret-"), std::string::npos) << r.message;
      }
    }
    // Comparing whole lists also checks the count: a body logged twice fails even at the right
    // level.
    EXPECT_EQ(body_levels, std::vector<level>{ c.body_level });
    EXPECT_EQ(reply_levels, c.reply_logged ? std::vector<level>{ level::info } : std::vector<level>{});
  }
}
} // namespace
