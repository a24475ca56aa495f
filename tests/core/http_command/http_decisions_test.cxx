// The HTTP command's decisions that need no socket, and the tables it reads.

#include "core/cluster_options.hxx"
#include "core/error_codes.hxx"
#include "core/io/http_context.hxx"
#include "core/io/http_move_decision.hxx"
#include "core/io/http_resend_decision.hxx"
#include "core/io/http_service_table.hxx"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <vector>

namespace {
using namespace tarnwick;
using core::io::resend_facts;
using core::io::resend_step;

TEST(HttpResendDecision, Table)
{
  const auto timeout13 = errc::make_error_code(errc::common::ambiguous_timeout);
  const auto timeout14 = errc::make_error_code(errc::common::unambiguous_timeout);
  const auto canceled = errc::make_error_code(errc::common::request_canceled);
  const auto unavailable = errc::make_error_code(errc::common::service_not_available);
  struct row
  {
    std::string name;
    resend_facts facts;
    resend_step expected;
  };
  const std::vector<row> rows{
    // a deadline or a stop is the answer, whatever else holds: the caller hears it
    { "ambiguous timeout", { timeout13, false, true, true }, resend_step::deliver_final },
    { "unambiguous timeout", { timeout14, true, false, true }, resend_step::deliver_final },
    { "canceled", { canceled, false, false, false }, resend_step::deliver_final },
    // the overall deadline has passed: the command ends with its timeout
    { "deadline passed, usable session", { {}, true, true, true }, resend_step::time_out },
    { "deadline passed, error outcome", { unavailable, true, false, true }, resend_step::time_out },
    // a session that takes more carries the request again
    { "usable session", { {}, false, true, true }, resend_step::send_again },
    { "usable session, no redispatch", { {}, false, true, false }, resend_step::send_again },
    { "usable session, error outcome", { unavailable, false, true, true }, resend_step::send_again },
    // one that does not: a new check-out, or the old session when no dispatcher is at hand
    { "closing session", { {}, false, false, true }, resend_step::redispatch },
    { "closing session, no redispatch", { {}, false, false, false }, resend_step::send_again },
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(core::io::decide_resend(r.facts), r.expected);
  }
}

TEST(HttpMoveDecision, Table)
{
  using core::io::move_facts;
  using core::io::move_step;
  const auto closed = errc::make_error_code(errc::network::end_of_stream);
  const auto canceled = errc::make_error_code(errc::common::request_canceled);
  const auto malformed = errc::make_error_code(errc::network::protocol_error);
  const auto timeout = errc::make_error_code(errc::common::ambiguous_timeout);
  const auto last = core::io::max_request_moves - 1;
  struct row
  {
    std::string name;
    move_facts facts;
    move_step expected;
  };
  // facts: outcome, request written, moves so far, deadline passed, can redispatch
  const std::vector<row> rows{
    // a connection that closed before the request went out: another one carries it
    { "closed before the write", { closed, false, 0, false, true }, move_step::move },
    { "closed before the write, last move", { closed, false, last, false, true }, move_step::move },
    // bounded: the close is the answer once the request has moved three times
    { "closed before the write, moves used up",
      { closed, false, core::io::max_request_moves, false, true },
      move_step::deliver },
    // the request may have reached the server: never sent twice
    { "closed after the write began", { closed, true, 0, false, true }, move_step::deliver },
    // nothing else moves a request, written or not
    { "owner's stop", { canceled, false, 0, false, true }, move_step::deliver },
    { "malformed reply", { malformed, false, 0, false, true }, move_step::deliver },
    { "timeout", { timeout, false, 0, false, true }, move_step::deliver },
    { "a reply", { {}, false, 0, false, true }, move_step::deliver },
    // no time or no route left: the close is the answer
    { "deadline passed", { closed, false, 0, true, true }, move_step::deliver },
    { "no redispatch", { closed, false, 0, false, false }, move_step::deliver },
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(core::io::decide_move(r.facts), r.expected);
  }
}

TEST(HttpServiceTable, EveryServiceHasItsOwnRow)
{
  using core::service_type;
  struct row
  {
    service_type type;
    std::string span_name;
    std::string attribute;
    std::chrono::milliseconds core::cluster_options::*timeout;
    std::string total_counter;
  };
  const std::vector<row> rows{
    { service_type::kv,
      "unexpected_http_service",
      "unexpected_http_service",
      &core::cluster_options::key_value_timeout,
      "sdk_kv_r_total" },
    { service_type::query, "tw.query", "query", &core::cluster_options::query_timeout, "sdk_query_r_total" },
    { service_type::analytics,
      "tw.analytics",
      "analytics",
      &core::cluster_options::analytics_timeout,
      "sdk_analytics_r_total" },
    { service_type::search, "tw.search", "search", &core::cluster_options::search_timeout, "sdk_search_r_total" },
    { service_type::views, "tw.views", "views", &core::cluster_options::view_timeout, "" },
    { service_type::mgmt,
      "tw.manager",
      "management",
      &core::cluster_options::management_timeout,
      "sdk_management_r_total" },
    { service_type::eventing,
      "tw.eventing",
      "eventing",
      &core::cluster_options::management_timeout,
      "sdk_eventing_r_total" },
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string{ core::service_type_name(r.type) });
    const auto& got = core::io::http_service(r.type);
    EXPECT_EQ(got.type, r.type);
    EXPECT_EQ(got.span_name, r.span_name);
    EXPECT_EQ(got.service_attribute, r.attribute);
    EXPECT_EQ(got.default_timeout, r.timeout);
    EXPECT_EQ(got.total_counter, r.total_counter);
  }
  const auto& unknown = core::io::http_service(static_cast<service_type>(200));
  EXPECT_EQ(unknown.span_name, "unknown_http_service");
  EXPECT_EQ(unknown.default_timeout, nullptr);
  EXPECT_TRUE(unknown.total_counter.empty());
}

// What a session offers encoders holds nothing the manager may replace under it: the
// configuration reaches a command as the snapshot taken at dispatch.
template<typename T, typename = void>
struct has_config_member : std::false_type
{
};
template<typename T>
struct has_config_member<T, std::void_t<decltype(std::declval<const T&>().config)>> : std::true_type
{
};

TEST(HttpContext, CarriesNoLiveConfiguration)
{
  EXPECT_FALSE(has_config_member<core::io::http_context>::value);
}
} // namespace
