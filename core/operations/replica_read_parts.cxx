#include "core/operations/replica_read_parts.hxx"

#include "core/bucket.hxx"
#include "core/cluster_impl.hxx"
#include "core/error_codes.hxx"
#include "core/logger/logger.hxx"
#include "core/topology/configuration.hxx"

#include <string>
#include <utility>

namespace tarnwick::core::operations {
void
choose_replica_copies(const std::shared_ptr<cluster_impl>& core,
                      const document_id& id,
                      read_preference preference,
                      replica_read_checks checks,
                      utils::movable_function<void(std::error_code, std::vector<impl::readable_node>)>&& then,
                      bool lookups)
{
  const auto canceled = errc::make_error_code(errc::common::request_canceled);
  if (auto b = core->lookup_bucket(id.bucket()); b && b->is_closed()) {
    return then(canceled, {});
  }
  core->with_bucket_configuration(
    id.bucket(),
    [core, id, preference, checks, lookups, canceled, then = std::move(then)](
      std::error_code ec, std::shared_ptr<const topology::configuration> config) mutable {
      if (ec || !config) {
        // a bucket closed while the read waited for its map: the read was cancelled with it
        const auto b = core->lookup_bucket(id.bucket());
        if (ec == errc::network::configuration_not_available && b && b->is_closed()) {
          ec = canceled;
        }
        return then(ec ? ec : errc::make_error_code(errc::network::configuration_not_available), {});
      }
      std::error_code pending{};
      if (lookups && !config->supports_subdoc_read_replica()) {
        pending = errc::make_error_code(errc::common::feature_not_available);
      }
      auto [origin_ec, origin] = core->origin();
      if (origin_ec && checks == replica_read_checks::origin_first) {
        return then(origin_ec, {});
      }
      if (!pending) {
        pending = origin_ec;
      }
      const std::string& group = origin.options().server_group;
      auto copies = impl::effective_nodes(id, config, preference, group);
      if (copies.empty()) {
        TW_LOG_DEBUG(R"(Unable to retrieve replicas for "{}", server_group={}, number_of_replicas={})",
                     id,
                     group,
                     config->num_replicas.value_or(0));
        return then(errc::make_error_code(errc::key_value::document_irretrievable), {});
      }
      if (pending) {
        return then(pending, {});
      }
      then({}, std::move(copies));
    });
}
} // namespace tarnwick::core::operations
