/*
 * Turns an opcode and a uuid into text on first read and carries that pending work through copies
 * and moves. A reader takes the state from deferred through writing to ready, and the release
 * store of ready pairs with the acquire loads, so whoever sees ready also sees the finished text.
 */
#include "core/error_context/deferred_operation_id.hxx"

#include <cstddef>
#include <thread>
#include <utility>

namespace tarnwick::core {
std::string
deferred_operation_id::render(std::uint8_t opcode, const uuid::uuid_t& value)
{
  static constexpr char digits[] = "0123456789abcdef";
  // two digits, '/', 36 characters of uuid
  constexpr std::size_t text_length{ 39 };
  std::string text{};
  text.reserve(text_length);
  // The high four bits come first and a leading zero is kept: opcode 0x05 gives "05/", 0x1f gives
  // "1f/".
  text.push_back(digits[opcode >> 4U]);
  text.push_back(digits[opcode & 0x0FU]);
  text.push_back('/');
  uuid::append_to(text, value);
  return text;
}

std::uint8_t
deferred_operation_id::settled_state() const noexcept
{
  auto state = state_.load(std::memory_order_acquire);
  while (state == writing) {
    std::this_thread::yield();
    state = state_.load(std::memory_order_acquire);
  }
  return state;
}

const std::string&
deferred_operation_id::text() const
{
  auto state = state_.load(std::memory_order_acquire);
  if (state == ready) {
    return text_;
  }
  // The exchange lets one reader move deferred to writing; a reader that loses it must not touch
  // text_ until ready is stored.
  if (state == deferred && state_.compare_exchange_strong(state, writing, std::memory_order_acquire)) {
    text_ = render(opcode_, value_);
    state_.store(ready, std::memory_order_release);
    return text_;
  }
  // another reader is writing it out
  static_cast<void>(settled_state());
  return text_;
}

void
deferred_operation_id::copy_from(const deferred_operation_id& other)
{
  // Waiting here means a copy never starts out as writing, a state that nobody would finish for
  // it.
  const auto state = other.settled_state();
  opcode_ = other.opcode_;
  value_ = other.value_;
  // A deferred source's text_ is left unread, since another reader may start filling it at any
  // moment; opcode_ and value_ do not change during that, and the copy renders its own text from
  // them.
  if (state == ready) {
    text_ = other.text_;
  } else {
    text_.clear();
  }
  state_.store(state, std::memory_order_release);
}

void
deferred_operation_id::take_from(deferred_operation_id& other) noexcept
{
  // a value being moved from is read by no other thread
  const auto state = other.state_.load(std::memory_order_acquire);
  opcode_ = other.opcode_;
  value_ = other.value_;
  text_ = std::move(other.text_);
  state_.store(state, std::memory_order_release);
  // The source ends as ready with an empty text, so reading it later gives "" rather than
  // rendering the id it gave away.
  other.text_.clear();
  other.state_.store(ready, std::memory_order_release);
}
} // namespace tarnwick::core
