#pragma once

// The operation id of an error context: a text given as it is, or a key-value command's opcode
// and uuid, written out as "<opcode in two hex digits>/<uuid>" only when something reads it (most
// contexts are of requests that succeeded, and nobody reads their id).
//
// Threads: a value like the context that holds it; reading the text of one object from several
// threads at once is safe (the first reader writes it out, the others wait for that), changing
// it is not.

#include "core/utils/uuid.hxx"

#include <atomic>
#include <cstdint>
#include <string>

namespace tarnwick::core {
class deferred_operation_id
{
public:
  deferred_operation_id() = default;
  // NOLINTNEXTLINE(google-explicit-constructor): a text is an operation id as it stands
  deferred_operation_id(std::string text)
    : text_{ std::move(text) }
  {
  }
  // NOLINTNEXTLINE(google-explicit-constructor)
  deferred_operation_id(const char* text)
    : text_{ text }
  {
  }
  deferred_operation_id(std::uint8_t opcode, const uuid::uuid_t& value) noexcept
    : opcode_{ opcode }
    , value_{ value }
    , state_{ deferred }
  {
  }

  deferred_operation_id(const deferred_operation_id& other) { copy_from(other); }
  deferred_operation_id(deferred_operation_id&& other) noexcept { take_from(other); }
  deferred_operation_id& operator=(const deferred_operation_id& other)
  {
    if (this != &other) {
      copy_from(other);
    }
    return *this;
  }
  deferred_operation_id& operator=(deferred_operation_id&& other) noexcept
  {
    if (this != &other) {
      take_from(other);
    }
    return *this;
  }
  ~deferred_operation_id() = default;

  [[nodiscard]] const std::string& text() const;

  // Becomes the id of `opcode` and `value`, not written out yet. Like any change, not while another
  // thread reads this id.
  void defer(std::uint8_t opcode, const uuid::uuid_t& value) noexcept
  {
    text_.clear();
    opcode_ = opcode;
    value_ = value;
    state_.store(deferred, std::memory_order_release);
  }

  // "<opcode in two hex digits>/<uuid>".
  [[nodiscard]] static std::string render(std::uint8_t opcode, const uuid::uuid_t& value);

private:
  static constexpr std::uint8_t ready = 0;
  static constexpr std::uint8_t deferred = 1;
  static constexpr std::uint8_t writing = 2;

  // The state once no other thread is writing the text out.
  [[nodiscard]] std::uint8_t settled_state() const noexcept;
  void copy_from(const deferred_operation_id& other);
  void take_from(deferred_operation_id& other) noexcept;

  mutable std::string text_{};
  std::uint8_t opcode_{ 0 };
  uuid::uuid_t value_{};
  mutable std::atomic<std::uint8_t> state_{ ready };
};
} // namespace tarnwick::core
