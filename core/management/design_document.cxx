#include "core/management/design_document.hxx"

#include "core/management/json_record.hxx"

#include <nlohmann/json.hpp>

#include <utility>

namespace tarnwick::core::management::views {
namespace {
constexpr std::string_view design_prefix{ "_design/" };
constexpr std::string_view development_prefix{ "dev_" };

bool
starts_with(std::string_view text, std::string_view prefix) noexcept
{
  return text.substr(0, prefix.size()) == prefix;
}
} // namespace

std::string
server_name(std::string_view name, design_document_namespace ns)
{
  std::string text{};
  if (ns == design_document_namespace::development) {
    text.append(development_prefix);
  }
  text.append(name);
  return text;
}

void
read_views(const utils::json::value& holder, design_document& document)
{
  const json_record record{ holder, "design document" };
  const auto* views = record.find_if("views", json_kind::object);
  if (views == nullptr) {
    return;
  }
  for (const auto& [name, definition] : views->items()) {
    design_document::view view{};
    view.name = name;
    if (definition.is_object()) {
      const json_record functions{ definition, name };
      view.map = functions.text_if_text("map");
      view.reduce = functions.text_if_text("reduce");
    }
    document.views.insert_or_assign(name, std::move(view));
  }
}

std::optional<design_document>
listed_design_document(const utils::json::value& row, design_document_namespace ns)
{
  const json_record record{ row, "rows" };
  const auto* doc_value = record.find_if("doc", json_kind::object);
  if (doc_value == nullptr) {
    return std::nullopt;
  }
  const json_record doc{ *doc_value, "doc" };
  const auto* meta_value = doc.find_if("meta", json_kind::object);
  if (meta_value == nullptr) {
    return std::nullopt;
  }
  const json_record meta{ *meta_value, "meta" };
  design_document document{};
  document.rev = meta.text("rev");
  std::string_view name{ meta.required("id", json_kind::text).get_ref<const std::string&>() };
  if (starts_with(name, design_prefix)) {
    name.remove_prefix(design_prefix.size());
  }
  document.ns = design_document_namespace::production;
  if (starts_with(name, development_prefix)) {
    name.remove_prefix(development_prefix.size());
    document.ns = design_document_namespace::development;
  }
  const bool wanted = ns == design_document_namespace::development
                        ? document.ns == design_document_namespace::development
                        : document.ns == design_document_namespace::production;
  if (!wanted) {
    return std::nullopt;
  }
  document.name = std::string{ name };
  const auto* json_value = doc.find_if("json", json_kind::object);
  if (json_value == nullptr) {
    return std::nullopt;
  }
  read_views(*json_value, document);
  return document;
}

utils::json::value
design_document_body(const design_document& document)
{
  auto views = utils::json::value::object();
  for (const auto& [name, view] : document.views) {
    auto functions = utils::json::value::object();
    if (view.map) {
      functions["map"] = *view.map;
    }
    if (view.reduce) {
      functions["reduce"] = *view.reduce;
    }
    views[name] = std::move(functions);
  }
  return utils::json::value{ { "views", std::move(views) } };
}
} // namespace tarnwick::core::management::views
