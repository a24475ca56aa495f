#pragma once

// A design document of a bucket: its views, each a map function and an optional reduce function,
// kept by the views service. Development documents carry the "dev_" prefix on the server; the
// record holds the name without it and says which namespace the document is in.

#include "core/utils/json.hxx"
#include "core/view_query_options.hxx"

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::core::management::views {
struct design_document
{
  struct view
  {
    // its key in `views`
    std::string name{};
    std::optional<std::string> map{};
    std::optional<std::string> reduce{};
  };

  // as the server reports it; only a listing fills it
  std::optional<std::string> rev{};
  // without the "_design/" and "dev_" prefixes
  std::string name{};
  design_document_namespace ns{ design_document_namespace::development };
  // ordered by name
  std::map<std::string, view> views{};
};

// The name the server knows the document by: "dev_" and the name in the development namespace,
// the name alone in any other.
[[nodiscard]] std::string
server_name(std::string_view name, design_document_namespace ns);

// The views of the "views" member of `holder` (a design document's JSON), replacing views of the
// same name. A "views" that is absent or not an object adds none; a view that is no object has
// neither function, a function that is no text is left out. Throws reply_shape_error when
// `holder` is not an object.
void
read_views(const utils::json::value& holder, design_document& document);

// A design document as one row of a bucket's listing ("doc" with "meta" and "json"); nothing
// when the row lacks one of them or is of the other namespace. Throws reply_shape_error for a
// row that is not an object or a "meta" without the texts "id" and "rev".
[[nodiscard]] std::optional<design_document>
listed_design_document(const utils::json::value& row, design_document_namespace ns);

// {"views":{...}}: each view by its key, with "map" and "reduce" when it has them. The revision
// is not sent.
[[nodiscard]] utils::json::value
design_document_body(const design_document& document);
} // namespace tarnwick::core::management::views
