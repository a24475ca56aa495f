#include "core/management/eventing_reply.hxx"

#include "core/management/reply_decoder_impl.hxx"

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
  // an upsert's body holds its bindings' secrets, which an error body may quote back
  const bool read = detail::read_guarded(client_context_id, reply_secrecy::secret, [&examined, &value]() {
    auto [ec, problem] = eventing_error_from_body(value);
    examined.kind = ec ? eventing_body::kind::error : eventing_body::kind::other;
    examined.ec = ec;
    examined.problem = std::move(problem);
  });
  if (!read) {
    examined.kind = eventing_body::kind::unreadable_error;
  }
  return examined;
}
} // namespace tarnwick::core::management
