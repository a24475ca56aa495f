#include "core/management/management_request.hxx"

#include "core/topology/configuration.hxx"

namespace tarnwick::core::management::detail {
const std::set<topology::cluster_capability>&
capabilities_sent_with(const operations::http_command_context& context)
{
  static const std::set<topology::cluster_capability> none{};
  return context.config ? context.config->cluster_capabilities : none;
}
} // namespace tarnwick::core::management::detail
