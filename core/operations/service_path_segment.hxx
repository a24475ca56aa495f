#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace tarnwick::core::operations {
// A caller's name (index, bucket, scope, design document, view) as one escaped path segment.
// Nothing for "." and "..": escaping leaves them as they are, and a server or proxy that
// normalises the path would then send the request to another resource.
[[nodiscard]] std::optional<std::string>
escaped_path_segment(std::string_view name);

// Whether a caller's name is refused wherever it goes, in a path or a form: empty, "." or "..",
// which name another resource (or none) once a server or a proxy normalises the path.
[[nodiscard]] bool
is_refused_name(std::string_view name) noexcept;

// A request path put together from fixed text and caller's names, each name percent-encoded as
// one segment. A name that is empty, "." or ".." would name another resource (or none): the path
// then holds invalid_argument and nothing is to be sent.
class segment_path
{
public:
  explicit segment_path(std::string_view fixed);

  // Appends fixed text as it stands.
  segment_path& text(std::string_view fixed);
  // Appends one escaped name.
  segment_path& name(std::string_view name);
  // Appends "?key=value", or "&key=value" after the first, the value escaped as a URI component
  // (letters, digits, "-", ".", "_" and "~" kept, every other byte escaped, a blank as "%20").
  segment_path& query(std::string_view key, std::string_view value);

  // invalid_argument once a name was refused
  [[nodiscard]] std::error_code error() const noexcept { return ec_; }
  [[nodiscard]] const std::string& path() const noexcept { return path_; }

private:
  std::string path_;
  std::error_code ec_{};
  bool has_query_{ false };
};
} // namespace tarnwick::core::operations
