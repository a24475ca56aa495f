#pragma once

#include "core/topology/service_type.hxx"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tarnwick::metrics {
class value_recorder;
} // namespace tarnwick::metrics

namespace tarnwick::core::metrics {
// Recorders by service and operation, found without a lock. Only for recorders that outlive the
// cache and are never replaced (the logging meter's): a name found once needs no second lookup.
// A small fixed table: names too long for a slot, or past a full table, are simply not cached.
class operation_recorder_cache
{
public:
  // Null when the pair is not cached (yet).
  [[nodiscard]] ::tarnwick::metrics::value_recorder* find(service_type service,
                                                          std::string_view operation) const noexcept;
  void add(service_type service, std::string_view operation, ::tarnwick::metrics::value_recorder* recorder) noexcept;

private:
  static constexpr std::size_t slot_count{ 64 };
  static constexpr std::size_t max_name_size{ 39 };

  enum class slot_state : std::uint8_t
  {
    free,
    writing,
    ready,
  };

  struct slot
  {
    std::atomic<slot_state> state{ slot_state::free };
    // written once, before the state turns ready, and only read after
    service_type service{};
    std::uint8_t size{ 0 };
    std::array<char, max_name_size> name{};
    ::tarnwick::metrics::value_recorder* recorder{ nullptr };

    [[nodiscard]] bool holds(service_type s, std::string_view operation) const noexcept
    {
      return service == s && std::string_view{ name.data(), size } == operation;
    }
  };

  [[nodiscard]] static std::size_t first_slot(service_type service, std::string_view operation) noexcept;

  std::array<slot, slot_count> slots_{};
  // The slot last found for a name at each of a few addresses, checked before the table: callers
  // mostly pass the same constant name each time. A slot that no longer holds the name asked for
  // (another name at the same address) is passed over as if it were not there.
  static constexpr std::size_t recent_count{ 8 };
  mutable std::array<std::atomic<const slot*>, recent_count> recent_{};
};
} // namespace tarnwick::core::metrics
