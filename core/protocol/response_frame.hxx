#pragma once

#include "core/io/mcbp_message.hxx"
#include "core/protocol/body_traits.hxx"
#include "core/protocol/byte_view.hxx"
#include "core/protocol/client_opcode.hxx"
#include "core/protocol/response_info.hxx"
#include "core/protocol/status.hxx"

#include <utility>

namespace tarnwick::core::protocol {
// A decoded reply as a response body sees it. The lengths of its parts have been checked against
// the frame before any body is given the view; the views point into the frame's own bytes.
struct response_frame
{
  key_value_status_code status;
  const io::header_buffer& header;
  byte_view framing_extras;
  byte_view extras;
  byte_view key;
  byte_view value;
  const response_info& info;
};

namespace detail {
template<typename Body>
using parse_result = decltype(std::declval<Body&>().parse(std::declval<const response_frame&>()));
} // namespace detail

// The response body contract: `static constexpr client_opcode opcode` and
// `bool parse(const response_frame&)`, true when the body read the reply (a false parse of a
// failure lets the response look for extended error details in the value).
template<typename Body>
constexpr bool is_response_body_v = (detail::has_body_opcode<Body>::value &&
                                     detail::yields<bool, detail::parse_result, Body>::value);
} // namespace tarnwick::core::protocol
