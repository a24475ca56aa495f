/*
 * Builds the path of a design document, leaving it to server_name to combine the document's name
 * and its namespace into one path segment.
 */
#include "core/operations/management/design_document_request.hxx"

#include "core/management/design_document.hxx"

namespace tarnwick::core::operations::management {
segment_path
design_document_path(std::string_view bucket_name, std::string_view document_name, design_document_namespace ns)
{
  segment_path path{ "/" };
  path.name(bucket_name).text("/_design/").name(core::management::views::server_name(document_name, ns));
  return path;
}
} // namespace tarnwick::core::operations::management
