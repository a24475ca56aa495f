#pragma once

// The form bodies of management requests, written in the order the caller adds the fields (the
// management service reads some of them in order). Names and values are form-encoded, with one of
// the two escape styles the service's endpoints are written for.

#include <cstdint>
#include <string>
#include <string_view>

namespace tarnwick::core::management {
// lower_case: utils::form_encode (letters, digits and * - . _ ` kept, "%xx" in lower case).
// upper_case: utils::percent_encode as a query component (letters, digits and - . _ ~ kept, "%XX"
// in upper case). Both write a space as "+".
enum class form_escapes
{
  lower_case,
  upper_case,
};

class form_body
{
public:
  // With `prefix_every_pair`, every pair begins with "&", the first included; otherwise "&"
  // separates neighbours only.
  explicit form_body(bool prefix_every_pair = false, form_escapes escapes = form_escapes::lower_case);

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
  form_escapes escapes_;
};
} // namespace tarnwick::core::management
