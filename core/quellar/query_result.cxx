#include "core/quellar/query_result.hxx"

#include "core/quellar/error_codes.hxx"
#include "core/utils/duration_parser.hxx"
#include "core/utils/json.hxx"
#include "core/utils/json_access.hxx"

#include <limits>
#include <stdexcept>

namespace tarnwick::core::quellar {
namespace {
std::uint64_t
read_count(const utils::json::value& metrics, std::string_view key)
{
  const auto& v = utils::json::at(metrics, key);
  if (!v.is_number_unsigned()) {
    throw utils::json::type_error("query metrics: '" + std::string(key) + "' is not a non-negative integer");
  }
  return utils::json::as_number<std::uint64_t>(v);
}

std::int32_t
read_warning_code(const utils::json::value& warning)
{
  const auto& v = utils::json::at(warning, "code");
  if (!v.is_number_integer()) {
    throw utils::json::type_error("query warning: 'code' is not an integer");
  }
  const auto code = v.is_number_unsigned() ? static_cast<std::int64_t>(std::min<std::uint64_t>(
                                               utils::json::as_number<std::uint64_t>(v),
                                               static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())))
                                           : utils::json::as_number<std::int64_t>(v);
  if (code < std::numeric_limits<std::int32_t>::min() || code > std::numeric_limits<std::int32_t>::max()) {
    throw std::out_of_range("query warning: code " + std::to_string(code) + " is out of range");
  }
  return static_cast<std::int32_t>(code);
}

query_metadata
parse_trailer(const std::string& trailer)
{
  const auto root = utils::json::parse_json_text(trailer);
  if (!root.is_object()) {
    throw utils::json::type_error("query metadata: the response is not a JSON object");
  }
  query_metadata meta{};
  meta.request_id = utils::json::get_string(utils::json::at(root, "requestID"));
  const auto& metrics = utils::json::at(root, "metrics");
  if (!metrics.is_object()) {
    throw utils::json::type_error("query metadata: 'metrics' is not an object");
  }
  meta.metrics.elapsed_time = utils::parse_duration(utils::json::get_string(utils::json::at(metrics, "elapsedTime")));
  meta.metrics.execution_time =
    utils::parse_duration(utils::json::get_string(utils::json::at(metrics, "executionTime")));
  meta.metrics.result_count = read_count(metrics, "resultCount");
  meta.metrics.result_size = read_count(metrics, "resultSize");
  meta.metrics.processed_objects = read_count(metrics, "processedObjects");
  if (const auto* warnings = utils::json::find(root, "warnings"); warnings != nullptr) {
    for (const auto& warning : utils::json::get_array(*warnings)) {
      if (!warning.is_object()) {
        throw utils::json::type_error("query metadata: a warning is not an object");
      }
      meta.warnings.push_back({ read_warning_code(warning), utils::json::get_string(utils::json::at(warning, "msg")) });
    }
  }
  return meta;
}
} // namespace

struct query_result_impl
{
  row_streamer streamer;
  std::optional<query_metadata> cached_metadata{};
};

query_result::query_result(row_streamer streamer)
  : impl_{ std::make_shared<query_result_impl>(query_result_impl{ std::move(streamer) }) }
{
}

void
query_result::next_row(next_row_handler handler)
{
  impl_->streamer.next_row([handler = std::move(handler)](std::string row, std::error_code ec) mutable {
    if (ec) {
      return handler(std::monostate{}, error{ map_core_error(ec) });
    }
    if (row.empty()) {
      return handler(query_result_end{}, error{});
    }
    handler(query_result_row{ std::move(row) }, error{});
  });
}

void
query_result::cancel()
{
  impl_->streamer.cancel();
}

std::optional<query_metadata>
query_result::metadata()
{
  if (impl_->cached_metadata) {
    return impl_->cached_metadata;
  }
  auto trailer = impl_->streamer.metadata();
  if (!trailer || trailer->empty()) {
    return std::nullopt;
  }
  impl_->cached_metadata = parse_trailer(*trailer);
  return impl_->cached_metadata;
}
} // namespace tarnwick::core::quellar
