#include "core/management/reply_decoder.hxx"

#include "core/logger/logger.hxx"
#include "core/management/error_helpers.hxx"
#include "core/utils/json.hxx"

namespace tarnwick::core::management {
bool
body_matcher::matches(std::string_view body) const noexcept
{
  if (first.empty()) {
    return true;
  }
  if (second.empty()) {
    return text_contains(body, first);
  }
  return line_holds_apart(body, first, second);
}

const reply_row*
match_reply_row(reply_rows rows, std::uint32_t status, std::string_view body) noexcept
{
  for (const auto& row : rows) {
    if ((row.status == status || row.status == any_status) && row.body.matches(body)) {
      return &row;
    }
  }
  return nullptr;
}

std::string
unreadable_reply_reason(const std::exception* failure, reply_secrecy secrecy)
{
  const auto* parse = dynamic_cast<const utils::json::parse_error*>(failure);
  if (parse == nullptr) {
    return "not of the expected shape";
  }
  // where a secret reply went wrong would say something of its shape
  if (secrecy == reply_secrecy::open) {
    return utils::json::failure_kind_and_position(*parse);
  }
  return std::string{ utils::json::failure_kind(*parse) };
}

namespace detail {
void
log_unreadable_reply(const std::string& client_context_id,
                     const std::exception* failure,
                     reply_secrecy secrecy) noexcept
{
  try {
    TW_LOG_DEBUG(R"(Management reply not read, client_context_id="{}": {})",
                 client_context_id,
                 unreadable_reply_reason(failure, secrecy));
  } catch (...) {
    // a log line that cannot be written changes nothing of the answer
  }
}
} // namespace detail
} // namespace tarnwick::core::management
