#pragma once

#include "core/io/mcbp_message.hxx"
#include "core/key_value_error_map_info.hxx"
#include "core/retry_reason.hxx"

#include <memory>
#include <optional>
#include <system_error>

namespace tarnwick::core {
namespace mcbp {
class queue_request;
} // namespace mcbp

// Receives the reply (or the failure) of a request sent on the direct-dispatch path.
class response_handler
{
public:
  virtual ~response_handler() = default;
  virtual void handle_response(std::shared_ptr<mcbp::queue_request> request,
                               std::error_code error,
                               retry_reason reason,
                               io::mcbp_message&& msg,
                               std::optional<key_value_error_map_info> error_info) = 0;

protected:
  response_handler() = default;
  response_handler(const response_handler&) = default;
  response_handler& operator=(const response_handler&) = default;
};
} // namespace tarnwick::core
