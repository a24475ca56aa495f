#include "bench/support/kv_frames.hxx"

#include "core/protocol/client_request.hxx"
#include "core/protocol/cmd_noop.hxx"

namespace tarnwick::bench {
core::document_id
bench_document_id()
{
  return { "default", "_default", "_default", "bench-key" };
}

std::vector<std::byte>
noop_frame()
{
  core::protocol::client_request<core::protocol::mcbp_noop_request_body> request{};
  return request.encode_request_packet();
}
} // namespace tarnwick::bench
