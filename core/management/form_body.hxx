#pragma once

// The form bodies of management requests, written in the order the caller adds the fields (the
// management service reads some of them in order). Names and values are form-encoded.

#include <cstdint>
#include <string>
#include <string_view>

namespace tarnwick::core::management {
class form_body
{
public:
  // With `prefix_every_pair`, every pair begins with "&", the first included; otherwise "&"
  // separates neighbours only.
  explicit form_body(bool prefix_every_pair = false);

  form_body& add(std::string_view name, std::string_view value);
  form_body& add(std::string_view name, std::uint64_t value);
  // "1" or "0"
  form_body& add_flag(std::string_view name, bool value);
  // "true" or "false"
  form_body& add_boolean(std::string_view name, bool value);

  [[nodiscard]] const std::string& text() const noexcept { return body_; }
  [[nodiscard]] std::string take() noexcept { return std::move(body_); }

private:
  std::string body_{};
  bool prefix_every_pair_;
};
} // namespace tarnwick::core::management
