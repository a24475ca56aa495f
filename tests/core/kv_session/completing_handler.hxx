#pragma once

#include "core/mcbp/queue_request.hxx"
#include "core/response_handler.hxx"

#include <memory>
#include <optional>
#include <system_error>
#include <utility>

namespace tarnwick::test {
// Completes a direct-dispatch request with the outcome the session hands it, as the key-value
// dispatcher does; a reply without an error completes it with `on_reply`.
class completing_handler : public core::response_handler
{
public:
  explicit completing_handler(std::error_code on_reply = {})
    : on_reply_{ on_reply }
  {
  }

  void handle_response(std::shared_ptr<core::mcbp::queue_request> request,
                       std::error_code error,
                       retry_reason /* reason */,
                       core::io::mcbp_message&& /* msg */,
                       std::optional<core::key_value_error_map_info> /* error_info */) override
  {
    request->try_callback({}, error ? error : on_reply_);
  }

private:
  std::error_code on_reply_;
};
} // namespace tarnwick::test
