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
#include "core/operations/management/analytics_dataset_create.hxx"
#include "core/operations/management/analytics_dataset_drop.hxx"
#include "core/operations/management/analytics_dataset_get_all.hxx"
#include "core/operations/management/analytics_dataverse_create.hxx"
#include "core/operations/management/analytics_dataverse_drop.hxx"
#include "core/operations/management/analytics_get_pending_mutations.hxx"
#include "core/operations/management/analytics_index_create.hxx"
#include "core/operations/management/analytics_index_drop.hxx"
#include "core/operations/management/analytics_index_get_all.hxx"
#include "core/operations/management/analytics_link_connect.hxx"
#include "core/operations/management/analytics_link_create.hxx"
#include "core/operations/management/analytics_link_drop.hxx"
#include "core/operations/management/analytics_link_get_all.hxx"
#include "core/operations/management/bucket_create.hxx"
#include "core/operations/management/bucket_describe.hxx"
#include "core/operations/management/bucket_drop.hxx"
#include "core/operations/management/bucket_flush.hxx"
#include "core/operations/management/bucket_get.hxx"
#include "core/operations/management/bucket_get_all.hxx"
#include "core/operations/management/bucket_update.hxx"
#include "core/operations/management/change_password.hxx"
#include "core/operations/management/cluster_describe.hxx"
#include "core/operations/management/cluster_developer_preview_enable.hxx"
#include "core/operations/management/eventing_deploy_function.hxx"
#include "core/operations/management/eventing_drop_function.hxx"
#include "core/operations/management/eventing_get_all_functions.hxx"
#include "core/operations/management/eventing_get_function.hxx"
#include "core/operations/management/eventing_get_status.hxx"
#include "core/operations/management/eventing_pause_function.hxx"
#include "core/operations/management/eventing_resume_function.hxx"
#include "core/operations/management/eventing_undeploy_function.hxx"
#include "core/operations/management/eventing_upsert_function.hxx"
#include "core/operations/management/group_drop.hxx"
#include "core/operations/management/group_get.hxx"
#include "core/operations/management/group_get_all.hxx"
#include "core/operations/management/group_upsert.hxx"
#include "core/operations/management/role_get_all.hxx"
#include "core/operations/management/search_get_stats.hxx"
#include "core/operations/management/search_index_analyze_document.hxx"
#include "core/operations/management/search_index_control.hxx"
#include "core/operations/management/search_index_drop.hxx"
#include "core/operations/management/search_index_get.hxx"
#include "core/operations/management/search_index_get_all.hxx"
#include "core/operations/management/search_index_get_documents_count.hxx"
#include "core/operations/management/search_index_upsert.hxx"
#include "core/operations/management/user_drop.hxx"
#include "core/operations/management/user_get.hxx"
#include "core/operations/management/user_get_all.hxx"
#include "core/operations/management/user_upsert.hxx"
#include "core/operations/management/view_index_drop.hxx"
#include "core/operations/management/view_index_get.hxx"
#include "core/operations/management/view_index_get_all.hxx"
#include "core/operations/management/view_index_upsert.hxx"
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
// g++ 12 reports the optional client context id of the query index requests' temporaries as
// maybe uninitialised when their destructors are inlined here, as it does in the build of deferred
// indexes; every request is value-initialised, so the report is the compiler's own.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
// Makes one execute call for each type in the pack through a comma fold, so a single list of names
// compiles the whole group. Requests{} requires every request to be constructible without
// arguments. The handler takes its response_type by value, which requires that type to be complete
// here, so a header that only forward-declares its response fails to compile. The lambda has a new
// closure type for each element, so no two calls share a handler type. The const reference means
// that execute must be callable on a const cluster.
template<typename... Requests>
void
execute_each(const cluster& db)
{
  (db.execute(Requests{}, [](typename Requests::response_type /* response */) {}), ...);
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// This is an ordinary function, not a template, so its body is compiled and every call in it
// instantiated although nobody calls it; turned into a template, it would check nothing. It takes
// the cluster by reference, so none has to be built here. When a request is added to the core, its
// header belongs in the includes and its name in one of the lists below: an include alone leaves
// the templates that use the request uninstantiated.
void
execute_every_request(const cluster& db)
{
  using namespace operations;
  // The short names resolve through the using-directive just above. The last two entries are
  // instances of a wrapper template: with_legacy_durability<upsert_request> is a type apart from
  // upsert_request, so listing the plain request does not compile the wrapped one, and both forms
  // have to appear. The query, analytics, search and view requests stand in this list too, next to
  // the ones for single documents.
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
  // From here on the names are spelled from operations:: although that namespace is already open.
  // A bare management:: would be ambiguous, because the using-directive makes
  // operations::management visible beside core::management, which also exists and is used further
  // down. The split into several calls has no effect on what is compiled: a type is instantiated
  // the same way in whichever list it stands, so a new request can join the group that suits it.
  execute_each<operations::management::bucket_create_request,
               operations::management::bucket_update_request,
               operations::management::bucket_get_request,
               operations::management::bucket_get_all_request,
               operations::management::bucket_drop_request,
               operations::management::bucket_flush_request,
               operations::management::bucket_describe_request,
               operations::management::cluster_describe_request,
               operations::management::cluster_developer_preview_enable_request>(db);
  // The list follows request types, not headers, and the two do not match one to one. The three
  // search_index_control_ requests, for ingest, plan freeze and query, have a single
  // search_index_control.hxx among the includes, and the two stats requests have only
  // search_get_stats.hxx. Whoever adds a type to an existing header therefore has to add it here
  // as well, since no new include will serve as a reminder.
  execute_each<operations::management::search_index_upsert_request,
               operations::management::search_index_get_request,
               operations::management::search_index_get_all_request,
               operations::management::search_index_drop_request,
               operations::management::search_index_control_ingest_request,
               operations::management::search_index_control_plan_freeze_request,
               operations::management::search_index_control_query_request,
               operations::management::search_get_stats_request,
               operations::management::search_index_get_stats_request,
               operations::management::search_index_get_documents_count_request,
               operations::management::search_index_analyze_document_request>(db);
  // Groups, users, roles and the password change share one call. Each entry must name a complete
  // request type with a nested response_type, because execute_each forms the handler's parameter
  // from it; a type without one stops the compilation at that point. The response is received and
  // dropped unread, so what gets checked is that the request can be encoded, sent and answered in
  // code, not what the answer holds.
  execute_each<operations::management::group_drop_request,
               operations::management::group_get_request,
               operations::management::group_get_all_request,
               operations::management::group_upsert_request,
               operations::management::user_drop_request,
               operations::management::user_get_request,
               operations::management::user_get_all_request,
               operations::management::user_upsert_request,
               operations::management::role_get_all_request,
               operations::management::change_password_request>(db);
  {
    using namespace operations::management;
    using namespace core::management::analytics;
    // The create and replace requests are templates over the link type, and a template name alone
    // cannot stand in the pack, so each is listed with every link type used here: two templates
    // times three links make six entries, followed by four plain requests. A new link type needs
    // two more lines, one for create and one for replace. The two using-directives above hold only
    // up to the closing brace, which keeps their names out of the lists that follow.
    execute_each<analytics_link_create_request<tarnwick_remote_link>,
                 analytics_link_create_request<s3_external_link>,
                 analytics_link_create_request<azure_blob_external_link>,
                 analytics_link_replace_request<tarnwick_remote_link>,
                 analytics_link_replace_request<s3_external_link>,
                 analytics_link_replace_request<azure_blob_external_link>,
                 analytics_link_connect_request,
                 analytics_link_disconnect_request,
                 analytics_link_drop_request,
                 analytics_link_get_all_request>(db);
  }
  // The block above has ended, so the names are written out in full again. These analytics
  // requests are plain types and need one entry each, unlike the link requests that depend on a
  // template argument. Each has a header of the same name among the includes, without the _request
  // ending, which makes it easy to compare this list with them.
  execute_each<operations::management::analytics_dataverse_create_request,
               operations::management::analytics_dataverse_drop_request,
               operations::management::analytics_dataset_create_request,
               operations::management::analytics_dataset_drop_request,
               operations::management::analytics_dataset_get_all_request,
               operations::management::analytics_index_create_request,
               operations::management::analytics_index_drop_request,
               operations::management::analytics_index_get_all_request,
               operations::management::analytics_get_pending_mutations_request>(db);
  // Two unrelated groups share this call: nine eventing requests, then four for view indexes. That
  // does no harm, as the fold treats each element by itself and no request depends on the one
  // before it. The view entries manage the index definitions; running a view query is a different
  // type, document_view_request, which stands in the first list.
  execute_each<operations::management::eventing_deploy_function_request,
               operations::management::eventing_drop_function_request,
               operations::management::eventing_get_all_functions_request,
               operations::management::eventing_get_function_request,
               operations::management::eventing_get_status_request,
               operations::management::eventing_pause_function_request,
               operations::management::eventing_resume_function_request,
               operations::management::eventing_undeploy_function_request,
               operations::management::eventing_upsert_function_request,
               operations::management::view_index_drop_request,
               operations::management::view_index_get_request,
               operations::management::view_index_get_all_request,
               operations::management::view_index_upsert_request>(db);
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
