#include "core/management/analytics_link_reply.hxx"

#include "core/logger/logger.hxx"
#include "core/management/error_helpers.hxx"
#include "core/management/json_record.hxx"
#include "core/management/reply_decoder.hxx"

#include <nlohmann/json.hpp>

#include <limits>

namespace tarnwick::core::management::analytics {
namespace {
std::error_code
parsing_failure()
{
  return errc::make_error_code(errc::common::parsing_failure);
}

bool
is_blank(char c) noexcept
{
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// The problems of an "errors" member that is an array; throws reply_shape_error for an element
// that is not {"code": <number>, "msg": <text>}, leaving what was read before it.
void
read_problems(const json_record& reply, std::vector<analytics_problem>& problems)
{
  const auto* errors = reply.find_if("errors", json_kind::array);
  if (errors == nullptr) {
    return;
  }
  for (const auto& element : *errors) {
    const json_record entry{ element, "errors entry" };
    analytics_problem problem{};
    problem.code = entry.number<std::uint32_t>("code");
    problem.message = entry.text("msg");
    problems.push_back(std::move(problem));
  }
}

// Never the failure's text, which may quote the reply; the reply of a create or a replace may
// echo the link's secrets.
void
log_unreadable(const std::exception* failure) noexcept
{
  try {
    TW_LOG_DEBUG("Analytics link reply not read: {}", unreadable_reply_reason(failure, reply_secrecy::secret));
  } catch (...) {
    // a log line that cannot be written changes nothing of the answer
  }
}

// Steps shared by every form once the problems are known.
void
settle(link_reply& reply, std::uint32_t status, std::string_view body, link_code_table table)
{
  if (auto ranked = ranked_code(table, reply.errors); ranked) {
    reply.ec = *ranked;
    return;
  }
  reply.ec = error_code_for_http_status(status, body);
}

void
read_json(link_reply& reply,
          const utils::json::value& value,
          std::uint32_t status,
          std::string_view body,
          link_reply_form form,
          link_code_table table,
          const std::function<void(const utils::json::value&)>& read_array)
{
  if (value.is_object()) {
    const json_record record{ value, "reply" };
    const auto* text = record.find("status");
    reply.status = text == nullptr ? std::string{ "unknown" } : text_of(*text, "status");
    if (reply.status == "success") {
      return;
    }
    read_problems(record, reply.errors);
    settle(reply, status, body, table);
    return;
  }
  if (form == link_reply_form::listing && value.is_array()) {
    if (read_array) {
      read_array(value);
    }
    if (status != 200) {
      settle(reply, status, body, table);
    }
    return;
  }
  if (form == link_reply_form::form_endpoint) {
    // neither problems nor a status: the HTTP status decides
    settle(reply, status, body, table);
    return;
  }
  throw reply_shape_error{ "expected an object" };
}
} // namespace

std::optional<std::error_code>
ranked_code(link_code_table table, const std::vector<analytics_problem>& problems) noexcept
{
  for (const auto& row : table) {
    for (const auto& problem : problems) {
      if (problem.code == row.server_code) {
        return row.ec;
      }
    }
  }
  return std::nullopt;
}

std::optional<analytics_problem>
plain_text_problem(std::string_view body)
{
  const auto colon = body.find(':');
  if (colon == std::string_view::npos) {
    return std::nullopt;
  }
  std::size_t i = 0;
  while (i < colon && is_blank(body[i])) {
    ++i;
  }
  bool negative = false;
  if (i < colon && (body[i] == '+' || body[i] == '-')) {
    negative = body[i] == '-';
    ++i;
  }
  const auto digits = i;
  std::uint64_t value = 0;
  while (i < colon && body[i] >= '0' && body[i] <= '9') {
    value = value * 10 + static_cast<std::uint64_t>(body[i] - '0');
    if (value > std::numeric_limits<std::uint32_t>::max()) {
      return std::nullopt;
    }
    ++i;
  }
  if (i == digits) {
    return std::nullopt;
  }
  auto code = static_cast<std::uint32_t>(value);
  if (negative) {
    code = static_cast<std::uint32_t>(0U - code);
  }
  return analytics_problem{ code, std::string{ body.substr(colon + 1) } };
}

link_reply
read_link_reply(std::uint32_t status,
                std::string_view body,
                link_reply_form form,
                link_code_table table,
                const std::function<void(const utils::json::value&)>& read_array) noexcept
{
  link_reply reply{};
  try {
    if (form != link_reply_form::statement && status == 200 && body.empty()) {
      return reply;
    }
    utils::json::value value{};
    try {
      value = utils::json::parse_json_text(body);
    } catch (const utils::json::parse_error&) {
      auto problem = form == link_reply_form::statement ? std::nullopt : plain_text_problem(body);
      if (!problem) {
        reply.ec = parsing_failure();
        return reply;
      }
      reply.errors.push_back(std::move(*problem));
      settle(reply, status, body, table);
      return reply;
    }
    read_json(reply, value, status, body, form, table, read_array);
  } catch (const std::exception& e) {
    log_unreadable(&e);
    reply.ec = parsing_failure();
  } catch (...) {
    log_unreadable(nullptr);
    reply.ec = parsing_failure();
  }
  return reply;
}
} // namespace tarnwick::core::management::analytics
