#pragma once

#include "core/io/mcbp_message.hxx"
#include "core/io/mcbp_session_impl.hxx"

#include <memory>

namespace tarnwick::core::io {
// Dispatches the frames a bootstrapped session receives: responses to their handlers by opaque,
// cluster maps to the configuration logic, everything else to a log line.
class mcbp_session_impl::message_handler
{
public:
  explicit message_handler(std::shared_ptr<mcbp_session_impl> session)
    : session_{ std::move(session) }
  {
  }

  void handle(io::mcbp_message&& msg);

private:
  std::shared_ptr<mcbp_session_impl> session_;
};
} // namespace tarnwick::core::io
