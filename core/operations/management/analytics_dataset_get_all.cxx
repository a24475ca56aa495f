/*
 * Lists analytics datasets by querying the Metadata catalogue with a fixed statement, then reads
 * each element of the reply's results array into a dataset record.
 */
#include "core/operations/management/analytics_dataset_get_all.hxx"

#include "core/management/analytics_statement.hxx"

namespace tarnwick::core::operations::management {
using namespace core::management;

request_parts
analytics_dataset_get_all_request::parts() const
{
  return statement_parts(
    R"(SELECT d.* FROM Metadata.`Dataset` d WHERE d.DataverseName <> "Metadata" AND d.DatasetType = "INTERNAL")");
}

analytics_dataset_get_all_response
analytics_dataset_get_all_request::make_response(http_error_context&& ctx, io::http_response&& encoded) const
{
  // a list has no code rules: every failure goes by the status rule
  return decode_statement_reply<analytics_dataset_get_all_response>(
    std::move(ctx), encoded, {}, [](analytics_dataset_get_all_response& response, const json_record& reply) {
      // A reply without an array under "results" adds nothing and raises no error here, so the
      // list can be empty although the context holds no error.
      if (const auto* results = reply.find_if("results", json_kind::array); results != nullptr) {
        for (const auto& element : *results) {
          response.datasets.push_back(analytics::read_dataset(element));
        }
      }
    });
}
} // namespace tarnwick::core::operations::management
