/*
 * Checks the error record that quellar operations hand to their callers: an error code, a message,
 * optional properties and a JSON context. Only the code decides whether the record counts as an
 * error, and the context reads as an object even when nothing was put in it.
 */
#include "core/quellar/error.hxx"

#include "core/quellar/error_codes.hxx"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <utility>
#include <vector>

namespace {
namespace quellar = tarnwick::core::quellar;
using json = nlohmann::json;

TEST(QuellarError, SetExactlyWhenTheCodeIsNonZero)
{
  const quellar::error fresh;
  EXPECT_FALSE(fresh);
  EXPECT_TRUE(fresh.message.empty());
  EXPECT_FALSE(fresh.properties);
  EXPECT_EQ(fresh.ctx(), json::object());

  // A message without a code is not an error, so callers must set the code for a failure to be
  // seen.
  quellar::error message_only;
  message_only.message = "something";
  EXPECT_FALSE(message_only);

  EXPECT_TRUE(quellar::error{ quellar::client_errc::canceled });
}

TEST(QuellarError, CopiesAreIndependentAndMovedFromRecordsStayUsable)
{
  quellar::error original{ quellar::errc::timeout };
  original.ctx()["retry_attempts"] = 2;
  quellar::error copy = original;
  // Writing to the copy's context must leave the original at 2; a shared context would change
  // both.
  copy.ctx()["retry_attempts"] = 3;
  EXPECT_EQ(original.ctx()["retry_attempts"], 2);

  quellar::error moved = std::move(original);
  EXPECT_EQ(moved.ctx()["retry_attempts"], 2);
  // NOLINTNEXTLINE(bugprone-use-after-move): a moved-from record still answers with an object
  EXPECT_EQ(std::as_const(original).ctx(), json::object());
  // Assigning to the moved-from record must give it a working context again.
  original = copy;
  EXPECT_EQ(original.ctx()["retry_attempts"], 3);
}

TEST(QuellarError, MessageWithContext)
{
  struct context_case
  {
    std::string message;
    json ctx;
    std::string expected;
  };
  // Message and context are joined by one blank, and an empty part is left out together with the
  // blank. The JSON members come out sorted by name, whatever order they were added in.
  const std::vector<context_case> cases{
    { "", json::object(), "" },
    { "The query operation was canceled by the caller.",
      json::object(),
      "The query operation was canceled by the caller." },
    { "", { { "retry_attempts", 0 } }, R"({"retry_attempts":0})" },
    { "failed",
      { { "retry_attempts", 1 }, { "last_dispatched_to", "127.0.0.1:8095" }, { "errors", json::array() } },
      R"(failed {"errors":[],"last_dispatched_to":"127.0.0.1:8095","retry_attempts":1})" },
  };
  for (const auto& c : cases) {
    // The code query_error does not appear in the expected texts; the caller has to print it
    // separately.
    quellar::error e{ quellar::errc::query_error, c.message };
    e.ctx() = c.ctx;
    EXPECT_EQ(e.message_with_ctx(), c.expected);
  }
}
} // namespace
