#include "core/management/reply_decoder.hxx"

#include "core/logger/logger.hxx"
#include "core/management/error_helpers.hxx"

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
  return line_holds_in_order(body, first, second);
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

namespace detail {
void
log_unreadable_reply(const std::string& client_context_id, const char* reason) noexcept
{
  try {
    TW_LOG_DEBUG(
      R"(Management reply not of the expected shape, client_context_id="{}": {})", client_context_id, reason);
  } catch (...) {
    // a log line that cannot be written changes nothing of the answer
  }
}
} // namespace detail
} // namespace tarnwick::core::management
