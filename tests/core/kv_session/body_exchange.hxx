#pragma once

// One request body written on a bootstrapped session and its reply decoded by the matching
// response body, as a command would do it, without the command around it.

#include "core/error_codes.hxx"
#include "core/io/mcbp_session.hxx"
#include "core/protocol/client_request.hxx"
#include "core/protocol/client_response.hxx"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <future>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace tarnwick::test {
// What one frame brought back: the session's error for it and the reply decoded by its body. A
// reply its body refuses gives the decoder's error (protocol_error) and an empty reply.
template<typename ResponseBody>
struct exchanged
{
  std::error_code ec{};
  core::protocol::client_response<ResponseBody> reply{};
};

inline std::string
text_of(const std::vector<std::byte>& bytes)
{
  return { reinterpret_cast<const char*>(bytes.data()), bytes.size() };
}

template<typename ResponseBody, typename RequestBody>
exchanged<ResponseBody>
exchange_body(core::io::mcbp_session& session,
              core::protocol::client_request<RequestBody>& request,
              bool try_to_compress = false)
{
  static_assert(ResponseBody::opcode == RequestBody::opcode);
  auto promise = std::make_shared<std::promise<std::pair<std::error_code, core::io::mcbp_message>>>();
  auto future = promise->get_future();
  const auto opaque = session.next_opaque();
  request.opaque(opaque);
  session.write_and_subscribe(opaque,
                              request.encode_request_packet(try_to_compress),
                              [promise](std::error_code ec, auto, core::io::mcbp_message&& msg, auto) {
                                promise->set_value({ ec, std::move(msg) });
                              });
  if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "no reply in 10 s";
    return { errc::common::unambiguous_timeout, {} };
  }
  auto [ec, msg] = future.get();
  try {
    return { ec, core::protocol::client_response<ResponseBody>(std::move(msg)) };
  } catch (const std::system_error& e) {
    return { e.code(), {} };
  }
}
} // namespace tarnwick::test
