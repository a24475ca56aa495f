#include "core/management/search_index.hxx"

#include "core/management/json_record.hxx"

#include <nlohmann/json.hpp>

namespace tarnwick::core::management::search {
namespace {
std::string
object_text(const json_record& record, std::string_view key)
{
  const auto* member = record.find_if(key, json_kind::object);
  return member == nullptr ? std::string{} : utils::json::json_to_text(*member);
}
} // namespace

index
index_from_json(const utils::json::value& definition)
{
  const json_record record{ definition, "indexDef" };
  index result{};
  result.uuid = record.text("uuid");
  result.name = record.text("name");
  result.type = record.text("type");
  result.params_json = object_text(record, "params");
  result.source_uuid = record.optional_text("sourceUUID").value_or(std::string{});
  result.source_name = record.optional_text("sourceName").value_or(std::string{});
  result.source_type = record.optional_text("sourceType").value_or(std::string{});
  result.source_params_json = object_text(record, "sourceParams");
  result.plan_params_json = object_text(record, "planParams");
  return result;
}

std::string
index_to_json_text(const index& definition)
{
  utils::json::value body = utils::json::value::object();
  body["name"] = definition.name;
  body["type"] = definition.type;
  body["sourceType"] = definition.source_type;
  if (!definition.uuid.empty()) {
    body["uuid"] = definition.uuid;
  }
  if (!definition.params_json.empty()) {
    body["params"] = utils::json::parse_json_text(definition.params_json);
  }
  if (!definition.source_name.empty()) {
    body["sourceName"] = definition.source_name;
  }
  if (!definition.source_uuid.empty()) {
    body["sourceUUID"] = definition.source_uuid;
  }
  if (!definition.source_params_json.empty()) {
    body["sourceParams"] = utils::json::parse_json_text(definition.source_params_json);
  }
  if (!definition.plan_params_json.empty()) {
    body["planParams"] = utils::json::parse_json_text(definition.plan_params_json);
  }
  return utils::json::json_to_text(body);
}
} // namespace tarnwick::core::management::search
