#pragma once

// What the reads over several copies of a document share before they send anything: the bucket's
// configuration, the preferred server group and the copies chosen from them. A read that cannot
// go on learns its error at once; it never waits for a completion that no command will give.

#include "core/document_id.hxx"
#include "core/impl/replica_selection.hxx"
#include "core/read_preference.hxx"
#include "core/utils/movable_function.hxx"

#include <memory>
#include <system_error>
#include <vector>

namespace tarnwick::core {
class cluster_impl;
} // namespace tarnwick::core

namespace tarnwick::core::operations {
// How the early checks are ordered.
enum class replica_read_checks : std::uint8_t
{
  // a closed cluster fails the read before the copies are chosen
  origin_first,
  // the copies are chosen even so; none chosen fails the read with document_irretrievable
  copies_first,
};

// Calls `then` once with an error (request_canceled for a closed bucket, the configuration's or
// the origin's error, feature_not_available when `lookups` and the bucket cannot serve lookups
// from replicas, document_irretrievable for an empty selection, which wins over the two before)
// or with the chosen copies, which are never empty.
void
choose_replica_copies(const std::shared_ptr<cluster_impl>& core,
                      const document_id& id,
                      read_preference preference,
                      replica_read_checks checks,
                      utils::movable_function<void(std::error_code, std::vector<impl::readable_node>)>&& then,
                      bool lookups = false);
} // namespace tarnwick::core::operations
