#include "core/utils/uuid.hxx"

#include "core/utils/hex.hxx"

#include <random>
#include <stdexcept>
#include <vector>

namespace tarnwick::core::uuid {
namespace {
// The generator's whole state comes from the system's random source, not one 32-bit seed.
std::mt19937_64
make_seeded_generator()
{
  constexpr std::size_t state_words = std::mt19937_64::state_size * (std::mt19937_64::word_size / 32);
  std::random_device source;
  std::vector<std::uint32_t> seed(state_words);
  for (auto& word : seed) {
    word = source();
  }
  std::seed_seq sequence(seed.begin(), seed.end());
  return std::mt19937_64{ sequence };
}

std::mt19937_64&
thread_generator()
{
  thread_local std::mt19937_64 generator = make_seeded_generator();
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
  uuid_t value{};
  for (std::size_t half = 0; half < 2; ++half) {
    std::uint64_t bits = generator();
    for (std::size_t i = 0; i < 8; ++i) {
      value[half * 8 + i] = static_cast<std::uint8_t>(bits & 0xFFU);
      bits >>= 8;
    }
  }
  value[6] = static_cast<std::uint8_t>((value[6] & 0x0FU) | 0x40U);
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
