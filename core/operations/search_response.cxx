#include "core/error_codes.hxx"
#include "core/logger/logger.hxx"
#include "core/management/error_helpers.hxx"
#include "core/management/json_record.hxx"
#include "core/operations/search_request.hxx"
#include "core/utils/json.hxx"
#include "core/utils/json_access.hxx"

#include <nlohmann/json.hpp>

#include <array>
#include <exception>
#include <stdexcept>
#include <string_view>

namespace tarnwick::core::operations {
namespace {
using utils::json::value;

using core::management::expect_kind;
using core::management::json_kind;

// A reply of another shape than the service sends; reported as parsing_failure.
[[noreturn]] void
malformed(std::string_view what)
{
  throw core::management::reply_shape_error(std::string{ what });
}

const value&
required(const value& object, std::string_view name)
{
  return core::management::json_record{ object, "object" }.required(name);
}

const value*
optional_of(const value& object, std::string_view name, value::value_t type)
{
  const auto* member = utils::json::find(object, name);
  return member != nullptr && member->type() == type ? member : nullptr;
}

std::uint64_t
unsigned_of(const value& v, std::string_view name)
{
  return expect_kind(v, json_kind::unsigned_integer, name).get<std::uint64_t>();
}

std::uint64_t
required_unsigned(const value& object, std::string_view name)
{
  return unsigned_of(required(object, name), name);
}

double
number_of(const value& v, std::string_view name)
{
  return utils::json::as_number<double>(expect_kind(v, json_kind::number, name));
}

const std::string&
string_of(const value& v, std::string_view name)
{
  return expect_kind(v, json_kind::text, name).get_ref<const std::string&>();
}

const std::string&
required_string(const value& object, std::string_view name)
{
  return string_of(required(object, name), name);
}

// An optional member that, when present, must have the type shown.
std::string
optional_string(const value& object, std::string_view name)
{
  const auto* member = utils::json::find(object, name);
  return member == nullptr ? std::string{} : string_of(*member, name);
}

void
decode_locations(const value& locations, search_response::row& row)
{
  for (const auto& [field, terms] : locations.items()) {
    if (!terms.is_object()) {
      malformed("a field of \"locations\" is no object");
    }
    for (const auto& [term, entries] : terms.items()) {
      if (!entries.is_array()) {
        malformed("a term of \"locations\" is no array");
      }
      for (const auto& entry : entries) {
        search_response::location location{};
        location.field = field;
        location.term = term;
        location.pos = required_unsigned(entry, "pos");
        location.start = required_unsigned(entry, "start");
        location.end = required_unsigned(entry, "end");
        if (const auto* positions = optional_of(entry, "array_positions", value::value_t::array); positions) {
          std::vector<std::uint64_t> list{};
          for (const auto& position : *positions) {
            if (!position.is_number()) {
              malformed("an \"array_positions\" element is no number");
            }
            list.push_back(utils::json::as_number<std::uint64_t>(position));
          }
          location.array_positions = std::move(list);
        }
        row.locations.push_back(std::move(location));
      }
    }
  }
}

search_response::row
decode_hit(const value& hit)
{
  if (!hit.is_object()) {
    malformed("a hit is no object");
  }
  search_response::row row{};
  row.index = optional_string(hit, "index");
  row.id = optional_string(hit, "id");
  if (const auto* score = utils::json::find(hit, "score"); score != nullptr) {
    row.score = number_of(*score, "score");
  }
  if (const auto* locations = optional_of(hit, "locations", value::value_t::object); locations) {
    decode_locations(*locations, row);
  }
  if (const auto* fragments = optional_of(hit, "fragments", value::value_t::object); fragments) {
    for (const auto& [field, texts] : fragments->items()) {
      if (!texts.is_array()) {
        malformed("a member of \"fragments\" is no array");
      }
      auto& list = row.fragments[field];
      for (const auto& text : texts) {
        list.push_back(string_of(text, "fragment"));
      }
    }
  }
  if (const auto* fields = optional_of(hit, "fields", value::value_t::object); fields) {
    row.fields = utils::json::json_to_text(*fields);
  }
  if (const auto* explanation = optional_of(hit, "explanation", value::value_t::object); explanation) {
    row.explanation = utils::json::json_to_text(*explanation);
  }
  return row;
}

search_response::numeric_bound
numeric_bound_of(const value& range, std::string_view name)
{
  const auto* bound = utils::json::find(range, name);
  if (bound == nullptr || !bound->is_number()) {
    return {};
  }
  if (bound->is_number_float()) {
    return bound->get<double>();
  }
  if (bound->is_number_integer() && !bound->is_number_unsigned()) {
    malformed("\"" + std::string{ name } + "\" is below zero");
  }
  return bound->get<std::uint64_t>();
}

template<typename Decode>
void
for_each_entry(const value& facet, std::string_view name, Decode&& decode)
{
  if (const auto* entries = optional_of(facet, name, value::value_t::array); entries) {
    for (const auto& entry : *entries) {
      if (!entry.is_object()) {
        malformed("a facet entry is no object");
      }
      decode(entry);
    }
  }
}

search_response::facet
decode_facet(const std::string& name, const value& object)
{
  if (!object.is_object()) {
    malformed("a facet is no object");
  }
  search_response::facet facet{};
  facet.name = name;
  facet.field = required_string(object, "field");
  facet.total = required_unsigned(object, "total");
  facet.missing = required_unsigned(object, "missing");
  facet.other = required_unsigned(object, "other");
  for_each_entry(object, "date_ranges", [&facet](const value& entry) {
    search_response::facet_date_range range{};
    range.name = required_string(entry, "name");
    range.count = required_unsigned(entry, "count");
    if (const auto* start = optional_of(entry, "start", value::value_t::string); start) {
      range.start = start->get<std::string>();
    }
    if (const auto* end = optional_of(entry, "end", value::value_t::string); end) {
      range.end = end->get<std::string>();
    }
    facet.date_ranges.push_back(std::move(range));
  });
  for_each_entry(object, "numeric_ranges", [&facet](const value& entry) {
    search_response::facet_numeric_range range{};
    range.name = required_string(entry, "name");
    range.count = required_unsigned(entry, "count");
    range.min = numeric_bound_of(entry, "min");
    range.max = numeric_bound_of(entry, "max");
    facet.numeric_ranges.push_back(std::move(range));
  });
  for_each_entry(object, "terms", [&facet](const value& entry) {
    search_response::facet_term term{};
    term.term = required_string(entry, "term");
    term.count = required_unsigned(entry, "count");
    facet.terms.push_back(std::move(term));
  });
  return facet;
}

// The 200 reply; returns early where the reply says there is nothing more to read.
void
decode_success(const value& reply, search_response& response)
{
  response.meta.took = required_unsigned(reply, "took");
  response.meta.max_score = number_of(required(reply, "max_score"), "max_score");
  response.meta.total_hits = required_unsigned(reply, "total_hits");
  const auto& status = required(reply, "status");
  if (status.is_string()) {
    response.status = status.get<std::string>();
    if (response.status == "ok") {
      return;
    }
  } else if (status.is_object()) {
    response.meta.failed = required_unsigned(status, "failed");
    response.meta.successful = required_unsigned(status, "successful");
    if (const auto* errors = optional_of(status, "errors", value::value_t::object); errors) {
      for (const auto& [name, text] : errors->items()) {
        response.meta.errors[name] = string_of(text, "errors");
      }
    }
  } else {
    response.ctx.ec = errc::make_error_code(errc::common::internal_server_failure);
    return;
  }
  if (const auto* hits = optional_of(reply, "hits", value::value_t::array); hits) {
    try {
      for (const auto& hit : *hits) {
        response.rows.push_back(decode_hit(hit));
      }
    } catch (const std::exception& e) {
      TW_LOG_ERROR("Error parsing search results. Error: {}.", e.what());
      response.ctx.ec = errc::make_error_code(errc::common::parsing_failure);
      return;
    }
  }
  if (const auto* facets = optional_of(reply, "facets", value::value_t::object); facets) {
    try {
      for (const auto& [name, facet] : facets->items()) {
        response.facets.push_back(decode_facet(name, facet));
      }
    } catch (const std::exception& e) {
      TW_LOG_ERROR("Error parsing search facets. Error: {}.", e.what());
      response.ctx.ec = errc::make_error_code(errc::common::parsing_failure);
    }
  }
}

struct text_code
{
  std::string_view text;
  std::error_code ec;
};

// The first condition whose text the service's 400 message holds, in this order.
std::error_code
bad_request_error(std::string_view error)
{
  const std::array<text_code, 4> conditions{ {
    { "index not found", errc::make_error_code(errc::common::index_not_found) },
    { "no planPIndexes for indexName", errc::make_error_code(errc::search::index_not_ready) },
    { "pindex_consistency mismatched partition", errc::make_error_code(errc::search::consistency_mismatch) },
    { "num_fts_indexes (active + pending)", errc::make_error_code(errc::common::quota_limited) },
  } };
  for (const auto& condition : conditions) {
    if (error.find(condition.text) != std::string_view::npos) {
      return condition.ec;
    }
  }
  return errc::make_error_code(errc::common::internal_server_failure);
}

std::error_code
too_many_requests_error(std::string_view error)
{
  for (std::string_view limit :
       { "num_concurrent_requests", "num_queries_per_min", "ingress_mib_per_min", "egress_mib_per_min" }) {
    if (error.find(limit) != std::string_view::npos) {
      return errc::make_error_code(errc::common::rate_limited);
    }
  }
  return errc::make_error_code(errc::common::internal_server_failure);
}

void
decode_reply(const search_request& request, const std::string& body, std::uint32_t status, search_response& response)
{
  const auto reply = utils::json::parse_json_text(body);
  if (status == 200) {
    if (request.log_response.value_or(false)) {
      TW_LOG_INFO("SEARCH RESPONSE: {}", utils::json::json_to_text(reply));
    }
    decode_success(reply, response);
    return;
  }
  response.status = required_string(reply, "status");
  response.error = required_string(reply, "error");
  switch (status) {
    case 400:
      response.ctx.ec = bad_request_error(response.error);
      break;
    case 429:
      response.ctx.ec = too_many_requests_error(response.error);
      break;
    default:
      response.ctx.ec = errc::make_error_code(errc::common::feature_not_available);
      break;
  }
}
} // namespace

search_response
search_request::make_response(http_error_context&& ctx, io::http_response&& encoded) const
{
  search_response response{};
  auto& out = response.ctx;
  static_cast<http_error_context&>(out) = std::move(ctx);
  response.meta.client_context_id = out.client_context_id;
  out.index_name = index_name;
  out.query = query.is_string() ? query.str() : std::string{};
  out.parameters = encoded_body;
  if (out.ec) {
    return response;
  }
  const auto status = encoded.status_code;
  if (status != 200 && status != 400 && status != 404 && status != 429) {
    out.ec = core::management::error_code_for_http_status(status, encoded.body.data());
    return response;
  }
  try {
    decode_reply(*this, encoded.body.data(), status, response);
  } catch (const std::exception& e) {
    TW_LOG_DEBUG(R"(Unable to decode search reply: {}, client_context_id="{}")", e.what(), out.client_context_id);
    out.ec = errc::make_error_code(errc::common::parsing_failure);
  }
  return response;
}
} // namespace tarnwick::core::operations
