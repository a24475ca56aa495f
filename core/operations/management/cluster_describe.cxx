#include "core/operations/management/cluster_describe.hxx"

#include "core/management/json_record.hxx"
#include "core/management/reply_decoder.hxx"

#include <optional>

namespace tarnwick::core::operations::management {
using core::management::json_record;
using info_type = cluster_describe_response::cluster_info;

namespace {
std::optional<service_type>
service_of(const std::string& name)
{
  static const std::pair<const char*, service_type> known[] = {
    { "kv", service_type::kv },      { "qryx", service_type::query },        { "tzan", service_type::analytics },
    { "fts", service_type::search }, { "eventing", service_type::eventing },
  };
  for (const auto& [text, type] : known) {
    if (name == text) {
      return type;
    }
  }
  return std::nullopt;
}

void
read_cluster(info_type& info, const utils::json::value& reply)
{
  const json_record record{ reply, "cluster" };
  if (const auto* nodes = record.find("nodes"); nodes != nullptr && nodes->is_array()) {
    for (const auto& entry : *nodes) {
      const json_record node_record{ entry, "nodes" };
      auto& node = info.nodes.emplace_back();
      node.hostname = node_record.text("hostname");
      node.otp_node = node_record.text("otpNode");
      node.version = node_record.text("version");
      node.os = node_record.text("os");
      node.status = node_record.text("status");
      node.node_uuid = node_record.text_if_text("nodeUUID").value_or("");
      if (const auto* services = node_record.find("services"); services != nullptr && services->is_array()) {
        for (const auto& service : *services) {
          node.services.push_back(core::management::text_of(service, "services"));
          if (auto type = service_of(node.services.back()); type) {
            info.services.insert(*type);
          }
        }
      }
    }
  }
  if (const auto* buckets = record.find("bucketNames"); buckets != nullptr && buckets->is_array()) {
    for (const auto& entry : *buckets) {
      const json_record bucket_record{ entry, "bucketNames" };
      info.buckets.push_back({ bucket_record.text("uuid"), bucket_record.text("bucketName") });
    }
  }
}
} // namespace

cluster_describe_response
cluster_describe_request::make_response(http_error_context&& ctx, io::http_response&& encoded) const
{
  return core::management::decode_reply<cluster_describe_response>(
    std::move(ctx), encoded, { { 200, {}, {}, true } }, [](cluster_describe_response& response, const auto& reply) {
      read_cluster(response.info, reply);
    });
}
} // namespace tarnwick::core::operations::management
