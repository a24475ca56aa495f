/*
 * Lets encode_to's capability gate judge a request by the configuration in its send context, read
 * while the request is encoded.
 */
#include "core/management/management_request.hxx"

#include "core/topology/configuration.hxx"

namespace tarnwick::core::management::detail {
const std::set<topology::cluster_capability>&
capabilities_sent_with(const operations::http_command_context& context)
{
  return topology::cluster_capabilities_of(context.config.get());
}
} // namespace tarnwick::core::management::detail
