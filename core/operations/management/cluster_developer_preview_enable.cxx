#include "core/operations/management/cluster_developer_preview_enable.hxx"

#include "core/management/reply_decoder.hxx"

namespace tarnwick::core::operations::management {
cluster_developer_preview_enable_response
cluster_developer_preview_enable_request::make_response(http_error_context&& ctx, io::http_response&& encoded) const
{
  return core::management::decode_reply<cluster_developer_preview_enable_response>(
    std::move(ctx), encoded, { { 200, {} } });
}
} // namespace tarnwick::core::operations::management
