#pragma once

#include "core/protocol/hello_feature.hxx"

#include <atomic>
#include <cstdint>
#include <vector>

namespace tarnwick::core::io {
// The features a node granted as one word, which every request reads from any thread without a
// lock. Only ids below 64 fit; `fits` tells the caller to look such an id up elsewhere.
class mcbp_granted_features
{
public:
  void store(const std::vector<protocol::hello_feature>& features) noexcept
  {
    std::uint64_t bits = 0;
    for (const auto feature : features) {
      if (fits(feature)) {
        bits |= bit_of(feature);
      }
    }
    bits_.store(bits, std::memory_order_release);
  }

  [[nodiscard]] bool contains(protocol::hello_feature feature) const noexcept
  {
    return (bits_.load(std::memory_order_acquire) & bit_of(feature)) != 0;
  }

  [[nodiscard]] static constexpr bool fits(protocol::hello_feature feature) noexcept
  {
    return static_cast<std::uint16_t>(feature) < 64U;
  }

private:
  [[nodiscard]] static constexpr std::uint64_t bit_of(protocol::hello_feature feature) noexcept
  {
    return std::uint64_t{ 1 } << (static_cast<std::uint16_t>(feature) & 63U);
  }

  std::atomic<std::uint64_t> bits_{ 0 };
};
} // namespace tarnwick::core::io
