#include "core/operations/management/analytics_get_pending_mutations.hxx"

#include "core/management/analytics_statement.hxx"
#include "core/management/error_helpers.hxx"
#include "core/utils/json_access.hxx"

namespace tarnwick::core::operations::management {
using namespace core::management;

namespace {
// {"dataverse": {"dataset": count}} flattened; of two pairs that make the same key ("a" with
// "b.c", "a.b" with "c") the first in name order keeps its count.
void
read_counts(std::map<std::string, std::int64_t>& stats, const utils::json::value& reply)
{
  if (!is_kind(reply, json_kind::object)) {
    return;
  }
  for (const auto& [dataverse, datasets] : utils::json::get_object(reply)) {
    for (const auto& [dataset, count] : utils::json::get_object(expect_kind(datasets, json_kind::object, dataverse))) {
      stats.try_emplace(dataverse + "." + dataset, number_as<std::int64_t>(count, dataset));
    }
  }
}
} // namespace

analytics_get_pending_mutations_response
analytics_get_pending_mutations_request::make_response(http_error_context&& ctx, io::http_response&& encoded) const
{
  // a refusal's code follows its HTTP status alone, whatever "status" and "errors" say
  return decode_reply<analytics_get_pending_mutations_response>(
    std::move(ctx),
    encoded,
    { { any_status, {}, {}, true } },
    [&encoded](analytics_get_pending_mutations_response& response, const utils::json::value& value) {
      if (encoded.status_code == 200) {
        read_counts(response.stats, value);
        return;
      }
      const json_record reply{ value, "reply" };
      response.status = reply_status(reply);
      response.errors = reply_problems(reply);
      response.ctx.ec = error_code_for_http_status(encoded.status_code, encoded.body.data());
    });
}
} // namespace tarnwick::core::operations::management
