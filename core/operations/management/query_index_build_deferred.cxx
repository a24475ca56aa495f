#include "core/operations/management/query_index_build_deferred.hxx"

#include "core/cluster_execute.hxx"
#include "core/error_codes.hxx"
#include "core/operations/management/query_index_build.hxx"
#include "core/operations/management/query_index_get_all_deferred.hxx"

namespace tarnwick::core::operations::management {
query_index_build_deferred_response
query_index_build_deferred_request::make_error_response(std::error_code ec) const
{
  query_index_build_deferred_response response{};
  response.ctx.ec = ec;
  return response;
}

// g++ 12 reports the moved-from requests' optional client context id as maybe uninitialised when
// their destructors are inlined here; both requests are value-initialised, so the report is the
// compiler's own.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
void
query_index_build_deferred_request::execute(
  std::shared_ptr<cluster_impl> core,
  utils::movable_function<void(query_index_build_deferred_response)>&& handler) const
{
  if (core->is_stopped()) {
    // nothing at all is sent
    return handler(make_error_response(errc::make_error_code(errc::network::cluster_closed)));
  }
  query_index_build_request build{};
  build.bucket_name = bucket_name;
  build.scope_name = scope_name.value_or(std::string{});
  build.collection_name = collection_name.value_or(std::string{});
  build.query_ctx = query_ctx;
  build.client_context_id = client_context_id;
  build.timeout = timeout;

  query_index_get_all_deferred_request listing{};
  listing.bucket_name = build.bucket_name;
  listing.scope_name = build.scope_name;
  listing.collection_name = build.collection_name;
  listing.query_ctx = query_ctx;
  listing.client_context_id = client_context_id;
  listing.timeout = timeout;

  core->execute(std::move(listing),
                [core, build = std::move(build), handler = std::move(handler)](
                  query_index_get_all_deferred_response listed) mutable {
                  if (listed.ctx.ec || listed.index_names.empty()) {
                    query_index_build_deferred_response response{};
                    response.ctx = std::move(listed.ctx);
                    response.status = std::move(listed.status);
                    return handler(std::move(response));
                  }
                  build.index_names = std::move(listed.index_names);
                  core->execute(std::move(build),
                                [handler = std::move(handler)](query_index_build_response built) mutable {
                                  query_index_build_deferred_response response{};
                                  response.ctx = std::move(built.ctx);
                                  response.status = std::move(built.status);
                                  response.errors = std::move(built.errors);
                                  handler(std::move(response));
                                });
                });
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
} // namespace tarnwick::core::operations::management
