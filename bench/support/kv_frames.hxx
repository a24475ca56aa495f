#pragma once

#include "core/document_id.hxx"
#include "core/io/mcbp_context.hxx"

#include <cstddef>
#include <stdexcept>
#include <vector>

namespace tarnwick::bench {
// The document the key-value benchmarks address: "_default._default" has collection uid 0 in
// every session's cache, so no lookup is measured.
[[nodiscard]] core::document_id
bench_document_id();

// A NOOP frame as the client encodes it, opaque 0, for the bare loops to send.
[[nodiscard]] std::vector<std::byte>
noop_frame();

// The frame the command template writes for `request` (opaque 0), encoded by the request type's
// own code as the command does on a session that granted compression: the bare loops send the
// client's bytes. Give the request's id the collection uid the session would put in.
template<typename Request>
[[nodiscard]] std::vector<std::byte>
client_frame(Request request)
{
  typename Request::encoded_request_type encoded{};
  encoded.partition(request.partition);
  std::vector<std::byte> frame{};
  if (request.encode_to(encoded, core::mcbp_context{}) ||
      encoded.encode_request_packet(frame, Request::traits.compression)) {
    throw std::invalid_argument("the bench request does not encode");
  }
  return frame;
}
} // namespace tarnwick::bench
