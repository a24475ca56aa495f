#include "core/operations/service_path_segment.hxx"

#include "core/error_codes.hxx"
#include "core/utils/url_codec.hxx"

namespace tarnwick::core::operations {
bool
is_refused_name(std::string_view name) noexcept
{
  return name.empty() || name == "." || name == "..";
}

std::optional<std::string>
escaped_path_segment(std::string_view name)
{
  // an empty name is the caller's to refuse: some paths leave a segment out
  if (!name.empty() && is_refused_name(name)) {
    return std::nullopt;
  }
  return utils::path_escape(name);
}

segment_path::segment_path(std::string_view fixed)
  : path_{ fixed }
{
}

segment_path&
segment_path::text(std::string_view fixed)
{
  path_.append(fixed);
  return *this;
}

segment_path&
segment_path::name(std::string_view name)
{
  if (is_refused_name(name)) {
    ec_ = errc::make_error_code(errc::common::invalid_argument);
    return *this;
  }
  path_.append(utils::path_escape(name));
  return *this;
}

segment_path&
segment_path::query(std::string_view key, std::string_view value)
{
  path_.push_back(has_query_ ? '&' : '?');
  has_query_ = true;
  path_.append(key);
  path_.push_back('=');
  path_.append(utils::component_escape(value));
  return *this;
}
} // namespace tarnwick::core::operations
