#pragma once

// A table of replies for one request type's make_response: each row a status, a body and an
// error already in the context, with the code and a short text of what was read that the row
// expects. The decode callable returns that pair for the reply.

#include "management_encoder.hxx"

#include "core/error_context/http_error_context.hxx"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace tarnwick::test::management {
struct reply_case
{
  std::uint32_t status;
  std::string body;
  std::error_code already;
  std::error_code ec;
  // what was read, in the table's own short form
  std::string detail;
};

inline constexpr const char* reply_table_context_id = "reply-table";

template<typename Decode>
void
run_reply_table(const std::vector<reply_case>& cases, Decode&& decode)
{
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body.substr(0, 70));
    core::http_error_context ctx{};
    ctx.ec = c.already;
    ctx.client_context_id = reply_table_context_id;
    auto [ec, detail] = decode(std::move(ctx), reply(c.status, c.body));
    EXPECT_EQ(ec, c.ec) << ec.message();
    EXPECT_EQ(detail, c.detail);
  }
}
} // namespace tarnwick::test::management
