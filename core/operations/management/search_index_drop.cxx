#include "core/operations/management/search_index_drop.hxx"

#include "core/management/search_index_path.hxx"
#include "core/management/search_reply.hxx"

namespace tarnwick::core::operations::management {
core::management::request_parts
search_index_drop_request::parts() const
{
  return { index_path() };
}

search_index_drop_response
search_index_drop_request::make_response(http_error_context&& ctx, io::http_response&& encoded) const
{
  using namespace core::management;
  return decode_search_reply<search_index_drop_response>(
    std::move(ctx), encoded, search_reply_reader<search_index_drop_response>({ search_phrase::index_not_found }));
}
} // namespace tarnwick::core::operations::management
