#include "core/management/eventing_reply.hxx"

#include <nlohmann/json.hpp>

namespace tarnwick::core::management {
eventing_body
examine_eventing_body(std::string_view body, const std::string& client_context_id) noexcept
{
  eventing_body examined{};
  if (body.empty()) {
    return examined;
  }
  utils::json::value value{};
  try {
    value = utils::json::parse_json_text(body);
  } catch (...) {
    examined.kind = eventing_body::kind::not_json;
    return examined;
  }
  try {
    auto [ec, problem] = eventing_error_from_body(value);
    examined.kind = ec ? eventing_body::kind::error : eventing_body::kind::other;
    examined.ec = ec;
    examined.problem = std::move(problem);
  } catch (const std::exception& e) {
    detail::log_unreadable_reply(client_context_id, e.what());
    examined.kind = eventing_body::kind::unreadable_error;
  } catch (...) {
    examined.kind = eventing_body::kind::unreadable_error;
  }
  return examined;
}
} // namespace tarnwick::core::management
