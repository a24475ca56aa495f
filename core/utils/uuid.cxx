#include "core/utils/uuid.hxx"

#include "core/utils/hex.hxx"

#include <array>
#include <cstdint>
#include <cstring>
#include <random>
#include <stdexcept>

namespace tarnwick::core::uuid {
namespace {
// xoshiro256**: four words of state, a few instructions a draw. Each thread's whole state comes
// from the system's random source (never all zero, which the generator could not leave).
class fast_generator
{
public:
  fast_generator()
  {
    std::random_device source;
    do {
      for (auto& word : state_) {
        word = (std::uint64_t{ source() } << 32U) | source();
      }
    } while ((state_[0] | state_[1] | state_[2] | state_[3]) == 0);
  }

  std::uint64_t operator()() noexcept
  {
    const std::uint64_t result = rotate_left(state_[1] * 5, 7) * 9;
    const std::uint64_t t = state_[1] << 17U;
    state_[2] ^= state_[0];
    state_[3] ^= state_[1];
    state_[1] ^= state_[2];
    state_[0] ^= state_[3];
    state_[2] ^= t;
    state_[3] = rotate_left(state_[3], 45);
    return result;
  }

private:
  static constexpr std::uint64_t rotate_left(std::uint64_t x, unsigned k) noexcept
  {
    return (x << k) | (x >> (64U - k));
  }

  std::array<std::uint64_t, 4> state_{};
};

fast_generator&
thread_generator()
{
  thread_local fast_generator generator{};
  return generator;
}

constexpr std::size_t text_length = 36;

constexpr bool
is_hyphen_position(std::size_t position)
{
  return position == 8 || position == 13 || position == 18 || position == 23;
}
} // namespace

uuid_t
random()
{
  auto& generator = thread_generator();
  const std::array<std::uint64_t, 2> bits{ generator(), generator() };
  static_assert(sizeof(bits) == sizeof(uuid_t));
  uuid_t value{};
  // random bits in any byte order are as random
  std::memcpy(value.data(), bits.data(), value.size());
  // version 4 in the high half of byte 6, the RFC 4122 variant (binary 10) in the top of byte 8
  value[6] = static_cast<std::uint8_t>((value[6] & 0x0FU) | 0x40U);
  value[8] = static_cast<std::uint8_t>((value[8] & 0x3FU) | 0x80U);
  return value;
}

std::string
to_string(const uuid_t& value)
{
  std::string text{};
  append_to(text, value);
  return text;
}

void
append_to(std::string& text, const uuid_t& value)
{
  static constexpr char digits[] = "0123456789abcdef";
  const std::size_t start = text.size();
  text.resize(start + text_length, '-');
  std::size_t position = 0;
  for (const auto byte : value) {
    if (is_hyphen_position(position)) {
      ++position;
    }
    text[start + position++] = digits[byte >> 4U];
    text[start + position++] = digits[byte & 0x0FU];
  }
}

uuid_t
from_string(std::string_view text)
{
  if (text.size() != text_length) {
    throw std::invalid_argument("tarnwick::core::uuid::from_string: string was wrong size got: " +
                                std::to_string(text.size()) + " (expected: 36)");
  }
  uuid_t value{};
  std::size_t position = 0;
  for (auto& byte : value) {
    if (is_hyphen_position(position)) {
      if (text[position] != '-') {
        throw std::invalid_argument("tarnwick::core::uuid::from_string: hyphen not found where expected");
      }
      ++position;
    }
    byte = static_cast<std::uint8_t>(from_hex(text.substr(position, 2)));
    position += 2;
  }
  return value;
}
} // namespace tarnwick::core::uuid
