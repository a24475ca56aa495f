// The command templates compile only where they are instantiated: this translation unit, built
// without the precompiled header like every header's own, runs each request type of the
// documents, the services and management through cluster::execute, so that what the key-value and HTTP
// command templates use must be included by the headers that use it. Never linked or run.

#include "core/cluster.hxx"
#include "core/cluster_execute.hxx"
#include "core/operations/document_analytics.hxx"
#include "core/operations/document_append.hxx"
#include "core/operations/document_decrement.hxx"
#include "core/operations/document_exists.hxx"
#include "core/operations/document_get.hxx"
#include "core/operations/document_get_all_replicas.hxx"
#include "core/operations/document_get_and_lock.hxx"
#include "core/operations/document_get_and_touch.hxx"
#include "core/operations/document_get_any_replica.hxx"
#include "core/operations/document_get_projected.hxx"
#include "core/operations/document_increment.hxx"
#include "core/operations/document_insert.hxx"
#include "core/operations/document_lookup_in.hxx"
#include "core/operations/document_mutate_in.hxx"
#include "core/operations/document_prepend.hxx"
#include "core/operations/document_query.hxx"
#include "core/operations/document_remove.hxx"
#include "core/operations/document_replace.hxx"
#include "core/operations/document_touch.hxx"
#include "core/operations/document_unlock.hxx"
#include "core/operations/document_upsert.hxx"
#include "core/operations/lookup_in_all_replicas.hxx"
#include "core/operations/lookup_in_any_replica.hxx"
#include "core/operations/management/bucket_create.hxx"
#include "core/operations/management/bucket_describe.hxx"
#include "core/operations/management/bucket_drop.hxx"
#include "core/operations/management/bucket_flush.hxx"
#include "core/operations/management/bucket_get.hxx"
#include "core/operations/management/bucket_get_all.hxx"
#include "core/operations/management/bucket_update.hxx"
#include "core/operations/management/cluster_describe.hxx"
#include "core/operations/management/cluster_developer_preview_enable.hxx"
#include "core/operations/search_request.hxx"
#include "core/operations/view_query_request.hxx"
#include "core/operations/with_legacy_durability.hxx"

// scopes, collections and query indexes
#include "core/operations/management/collection_create.hxx"
#include "core/operations/management/collection_drop.hxx"
#include "core/operations/management/collection_update.hxx"
#include "core/operations/management/query_index_build.hxx"
#include "core/operations/management/query_index_build_deferred.hxx"
#include "core/operations/management/query_index_create.hxx"
#include "core/operations/management/query_index_drop.hxx"
#include "core/operations/management/query_index_get_all.hxx"
#include "core/operations/management/query_index_get_all_deferred.hxx"
#include "core/operations/management/scope_create.hxx"
#include "core/operations/management/scope_drop.hxx"
#include "core/operations/management/scope_get_all.hxx"

namespace tarnwick::core::header_check {
template<typename... Requests>
void
execute_each(const cluster& db)
{
  (db.execute(Requests{}, [](typename Requests::response_type /* response */) {}), ...);
}

void
execute_every_request(const cluster& db)
{
  using namespace operations;
  execute_each<get_request,
               get_and_lock_request,
               get_and_touch_request,
               get_projected_request,
               exists_request,
               touch_request,
               unlock_request,
               insert_request,
               upsert_request,
               replace_request,
               remove_request,
               append_request,
               prepend_request,
               increment_request,
               decrement_request,
               lookup_in_request,
               mutate_in_request,
               get_any_replica_request,
               get_all_replicas_request,
               lookup_in_any_replica_request,
               lookup_in_all_replicas_request,
               query_request,
               analytics_request,
               search_request,
               document_view_request,
               with_legacy_durability<upsert_request>,
               with_legacy_durability<remove_request>>(db);
  execute_each<operations::management::bucket_create_request,
               operations::management::bucket_update_request,
               operations::management::bucket_get_request,
               operations::management::bucket_get_all_request,
               operations::management::bucket_drop_request,
               operations::management::bucket_flush_request,
               operations::management::bucket_describe_request,
               operations::management::cluster_describe_request,
               operations::management::cluster_developer_preview_enable_request>(db);
  execute_each<operations::management::collection_create_request,
               operations::management::collection_update_request,
               operations::management::collection_drop_request,
               operations::management::scope_create_request,
               operations::management::scope_drop_request,
               operations::management::scope_get_all_request,
               operations::management::query_index_create_request,
               operations::management::query_index_drop_request,
               operations::management::query_index_get_all_request,
               operations::management::query_index_get_all_deferred_request,
               operations::management::query_index_build_request,
               operations::management::query_index_build_deferred_request>(db);
}
} // namespace tarnwick::core::header_check
