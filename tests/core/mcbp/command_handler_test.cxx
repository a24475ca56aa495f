#include "core/io/mcbp_command_handler.hxx"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {
using tarnwick::retry_reason;
using tarnwick::core::key_value_error_map_info;
using tarnwick::core::io::mcbp_command_handler;
using tarnwick::core::io::mcbp_message;

// What a call saw; the token's owners tell whether the callable is alive.
struct call_record
{
  int calls{ 0 };
  std::error_code ec{};
  retry_reason reason{ retry_reason::do_not_retry };
  std::uint16_t status{ 0 };
  std::string entry_name{};
};

mcbp_message
message_with_status(std::uint16_t status)
{
  mcbp_message msg{};
  msg.header[6] = static_cast<std::byte>(status >> 8U);
  msg.header[7] = static_cast<std::byte>(status & 0xffU);
  return msg;
}

// A callable of the given capture size that records its call and holds `token` while it lives.
template<std::size_t Padding>
auto
recording_callable(call_record& record, const std::shared_ptr<int>& token)
{
  return [&record, token, padding = std::array<char, Padding>{}](std::error_code ec,
                                                                 retry_reason reason,
                                                                 mcbp_message&& msg,
                                                                 const std::optional<key_value_error_map_info>& info) {
    static_cast<void>(padding);
    ++record.calls;
    record.ec = ec;
    record.reason = reason;
    record.status = msg.status();
    record.entry_name = info ? info->name : std::string{};
  };
}

// Small callables live inside the handler, large ones on the heap: either way a moved handler
// calls the one callable with the arguments given, the moved-from one is empty, and the callable
// is destroyed exactly when the last handler holding it goes (assignment and reset included).
TEST(McbpCommandHandler, MovesCallsAndReleasesInlineAndHeapCallables)
{
  struct row
  {
    const char* name;
    std::function<mcbp_command_handler(call_record&, const std::shared_ptr<int>&)> make;
  };
  const std::vector<row> rows{
    { "inline", [](call_record& r, const std::shared_ptr<int>& t) { return recording_callable<8>(r, t); } },
    { "heap", [](call_record& r, const std::shared_ptr<int>& t) { return recording_callable<256>(r, t); } },
    { "move-only",
      [](call_record& r, const std::shared_ptr<int>& t) {
        return [inner = recording_callable<8>(r, t), owned = std::make_unique<int>(1)](
                 std::error_code ec, retry_reason reason, mcbp_message&& msg, const auto& info) mutable {
          inner(ec, reason, std::move(msg), info);
        };
      } },
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    call_record record{};
    auto token = std::make_shared<int>(0);
    std::weak_ptr<int> alive = token;
    mcbp_command_handler first = r.make(record, token);
    token.reset();
    ASSERT_TRUE(first);
    ASSERT_FALSE(alive.expired());

    mcbp_command_handler second{ std::move(first) };
    EXPECT_FALSE(first); // NOLINT(bugprone-use-after-move)
    ASSERT_TRUE(second);
    mcbp_command_handler third{};
    third = std::move(second);
    EXPECT_FALSE(second); // NOLINT(bugprone-use-after-move)
    ASSERT_FALSE(alive.expired());

    const std::optional<key_value_error_map_info> entry{ key_value_error_map_info{ 0x86, "ETMPFAIL", "", {} } };
    third(std::make_error_code(std::errc::timed_out), retry_reason::kv_locked, message_with_status(0x86), entry);
    EXPECT_EQ(record.calls, 1);
    EXPECT_EQ(record.ec, std::make_error_code(std::errc::timed_out));
    EXPECT_EQ(record.reason, retry_reason::kv_locked);
    EXPECT_EQ(record.status, 0x86);
    EXPECT_EQ(record.entry_name, "ETMPFAIL");

    // assigning over a live handler ends its callable
    call_record other_record{};
    auto other_token = std::make_shared<int>(0);
    std::weak_ptr<int> other_alive = other_token;
    third = r.make(other_record, other_token);
    other_token.reset();
    EXPECT_TRUE(alive.expired());
    ASSERT_FALSE(other_alive.expired());
    third = nullptr;
    EXPECT_FALSE(third);
    EXPECT_TRUE(other_alive.expired());
    EXPECT_EQ(other_record.calls, 0);
  }
}

TEST(McbpCommandHandler, EmptyHandlersStayEmptyAndRefuseTheCall)
{
  using plain_function =
    void (*)(std::error_code, retry_reason, mcbp_message&&, const std::optional<key_value_error_map_info>&);
  const std::vector<mcbp_command_handler> empties = [] {
    std::vector<mcbp_command_handler> handlers{};
    handlers.emplace_back();
    handlers.emplace_back(nullptr);
    handlers.emplace_back(plain_function{ nullptr });
    return handlers;
  }();
  for (const auto& handler : empties) {
    EXPECT_FALSE(handler);
    EXPECT_THROW(handler({}, retry_reason::do_not_retry, mcbp_message{}, std::nullopt), std::bad_function_call);
  }
}
} // namespace
