#include "core/operations/management/search_index_upsert.hxx"

#include "core/error_codes.hxx"
#include "core/management/search_index_path.hxx"
#include "core/management/search_reply.hxx"
#include "core/topology/configuration.hxx"

#include <nlohmann/json.hpp>

namespace tarnwick::core::operations::management {
namespace {
const auto shape_error = errc::make_error_code(errc::common::invalid_argument);

// The members of "properties" in byte order of their names, nested "properties" first.
std::pair<std::error_code, bool>
has_vector_field(const utils::json::value& properties, std::size_t depth)
{
  if (!properties.is_object()) {
    return { {}, false };
  }
  if (depth > utils::json::max_nesting_depth) {
    return { shape_error, false };
  }
  for (const auto& [name, field] : properties.items()) {
    if (!field.is_object()) {
      return { shape_error, false };
    }
    if (auto nested = field.find("properties"); nested != field.end()) {
      if (auto [ec, found] = has_vector_field(*nested, depth + 1); ec || found) {
        return { ec, found };
      }
    }
    auto fields = field.find("fields");
    if (fields == field.end() || !fields->is_array()) {
      continue;
    }
    for (const auto& entry : *fields) {
      if (!entry.is_object()) {
        return { shape_error, false };
      }
      auto type = entry.find("type");
      if (type != entry.end() && type->is_string() &&
          (type->get_ref<const std::string&>() == "vector" || type->get_ref<const std::string&>() == "vector_base64")) {
        return { {}, true };
      }
    }
  }
  return { {}, false };
}
} // namespace

std::pair<std::error_code, bool>
maps_a_vector_field(const std::string& params_json)
{
  if (params_json.empty()) {
    return { {}, false };
  }
  const auto params = utils::json::parse_json_text(params_json);
  if (!params.is_object()) {
    return { shape_error, false };
  }
  auto mapping = params.find("mapping");
  if (mapping == params.end()) {
    return { {}, false };
  }
  if (!mapping->is_object()) {
    return { shape_error, false };
  }
  auto types = mapping->find("types");
  if (types == mapping->end() || !types->is_object()) {
    return { {}, false };
  }
  for (const auto& [name, type_mapping] : types->items()) {
    if (!type_mapping.is_object()) {
      return { shape_error, false };
    }
    if (auto properties = type_mapping.find("properties"); properties != type_mapping.end()) {
      if (auto [ec, found] = has_vector_field(*properties, 0); ec || found) {
        return { ec, found };
      }
    }
  }
  return { {}, false };
}

std::error_code
search_index_upsert_request::check_capabilities(const std::set<topology::cluster_capability>& capabilities) const
{
  try {
    auto [ec, vector] = maps_a_vector_field(index.params_json);
    if (ec) {
      return ec;
    }
    if (vector && capabilities.count(topology::cluster_capability::vector_search) == 0) {
      return errc::make_error_code(errc::common::feature_not_available);
    }
    return {};
  } catch (const std::exception&) {
    return errc::make_error_code(errc::common::parsing_failure);
  }
}

std::error_code
search_index_upsert_request::encode_to(io::http_request& encoded, const http_command_context& context)
{
  static const std::set<topology::cluster_capability> none{};
  if (auto ec = check_capabilities(context.config ? context.config->cluster_capabilities : none); ec) {
    return ec;
  }
  std::error_code ec{};
  try {
    ec = management_request::encode_to(encoded, context);
  } catch (const std::exception&) {
    return errc::make_error_code(errc::common::parsing_failure);
  }
  if (!ec) {
    encoded.headers["cache-control"] = "no-cache";
  }
  return ec;
}

core::management::request_parts
search_index_upsert_request::parts() const
{
  return { core::management::search_index_path(bucket_name, scope_name, index.name),
           {},
           core::management::search::index_to_json_text(index) };
}

search_index_upsert_response
search_index_upsert_request::make_response(http_error_context&& ctx, io::http_response&& encoded) const
{
  using core::management::search_phrase;
  return core::management::decode_search_reply<search_index_upsert_response>(
    std::move(ctx),
    encoded,
    core::management::search_reply_reader<search_index_upsert_response>(
      { search_phrase::index_not_found, search_phrase::index_exists, search_phrase::index_quota },
      [this](search_index_upsert_response& response, const core::management::json_record& reply) {
        response.name = reply.text_if_text("name").value_or(index.name);
        response.uuid = reply.text_if_text("uuid").value_or(std::string{});
      }));
}
} // namespace tarnwick::core::operations::management
