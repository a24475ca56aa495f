#include "bench/support/kv_frames.hxx"

#include "core/protocol/client_request.hxx"
#include "core/protocol/cmd_get.hxx"
#include "core/protocol/cmd_noop.hxx"

namespace tarnwick::bench {
std::vector<std::byte>
noop_frame()
{
  core::protocol::client_request<core::protocol::mcbp_noop_request_body> request{};
  return request.encode_request_packet();
}

std::vector<std::byte>
get_frame(const core::document_id& id)
{
  core::protocol::client_request<core::protocol::get_request_body> request{};
  request.body().id(id);
  return request.encode_request_packet();
}
} // namespace tarnwick::bench
