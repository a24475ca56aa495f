#include "core/operations/service_path_segment.hxx"

#include "core/utils/url_codec.hxx"

namespace tarnwick::core::operations {
std::optional<std::string>
escaped_path_segment(std::string_view name)
{
  if (name == "." || name == "..") {
    return std::nullopt;
  }
  return utils::path_escape(name);
}
} // namespace tarnwick::core::operations
