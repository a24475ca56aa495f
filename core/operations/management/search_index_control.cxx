#include "core/operations/management/search_index_control.hxx"

#include "core/management/search_index_path.hxx"
#include "core/management/search_reply.hxx"

#include <string>

namespace tarnwick::core::operations::management {
search_index_control_response
search_index_control_reply(http_error_context&& ctx, const io::http_response& encoded)
{
  using namespace core::management;
  return decode_search_reply<search_index_control_response>(
    std::move(ctx), encoded, search_reply_reader<search_index_control_response>({ search_phrase::index_not_found }));
}

core::management::request_parts
search_index_control_parts(const core::management::search_index_target& target,
                           std::string_view control,
                           std::string_view action)
{
  std::string suffix{ "/" };
  suffix.append(control).append("/").append(action);
  return { target.index_path(suffix) };
}
} // namespace tarnwick::core::operations::management
