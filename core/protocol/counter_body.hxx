#pragma once

#include "core/mutation_token.hxx"
#include "core/protocol/mutation_request_body.hxx"
#include "core/protocol/response_frame.hxx"

#include <cstdint>
#include <optional>

namespace tarnwick::core::protocol {
// Increment and decrement: 20 bytes of extras (delta, initial value, expiry), no value.
class counter_request_body : public mutation_request_body
{
public:
  // Without an initial value a missing counter is not created.
  counter_request_body() noexcept;

  void delta(std::uint64_t value) noexcept;

  // The value and expiry a missing counter is created with; without a value the server is told
  // not to create it, and the expiry is not sent.
  void initial_value(std::optional<std::uint64_t> value, std::uint32_t expiry) noexcept;
};

// The counter's new value (8 bytes after the key) and, when the server sent one, the mutation
// token. Any other shape of a successful reply is a protocol error: the counter cannot be known.
class counter_response_body
{
public:
  // Reads nothing from a failure. Throws std::system_error with `protocol_error` for a success
  // whose extras are neither empty nor a token, or whose value is not 8 bytes.
  bool parse(const response_frame& frame);

  [[nodiscard]] const mutation_token& token() const noexcept { return token_; }

  [[nodiscard]] std::uint64_t content() const noexcept { return content_; }

private:
  mutation_token token_{};
  std::uint64_t content_{ 0 };
};
} // namespace tarnwick::core::protocol
