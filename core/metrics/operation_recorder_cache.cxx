/*
 * Finds recorders by linear probing in a fixed table, with atomics in place of a lock. find and
 * add start at the same hashed slot and step the same way, and a slot only goes from free to
 * writing to ready. That is why find may stop at the first free slot, and why a ready slot can be
 * read with no further checks.
 */
#include "core/metrics/operation_recorder_cache.hxx"

#include <cstdint>

namespace tarnwick::core::metrics {
std::size_t
operation_recorder_cache::first_slot(service_type service, std::string_view operation) noexcept
{
  // FNV-1a: the names are few and short
  std::uint32_t hash = 2166136261U ^ static_cast<std::uint8_t>(service);
  for (const char c : operation) {
    hash = (hash ^ static_cast<std::uint8_t>(c)) * 16777619U;
  }
  return hash % slot_count;
}

::tarnwick::metrics::value_recorder*
operation_recorder_cache::find(service_type service, std::string_view operation) const noexcept
{
  if (operation.size() > max_name_size) {
    return nullptr;
  }
  // slots never change once ready, and a remembered one was ready when it was remembered
  auto& recent = recent_[(reinterpret_cast<std::uintptr_t>(operation.data()) >> 3U) % recent_count];
  if (const auto* remembered = recent.load(std::memory_order_acquire);
      remembered != nullptr && remembered->holds(service, operation)) {
    return remembered->recorder;
  }
  auto index = first_slot(service, operation);
  for (std::size_t probed = 0; probed < slot_count; ++probed, index = (index + 1) % slot_count) {
    const auto& s = slots_[index];
    const auto state = s.state.load(std::memory_order_acquire);
    if (state == slot_state::free) {
      return nullptr;
    }
    if (state == slot_state::ready && s.holds(service, operation)) {
      recent.store(&s, std::memory_order_release);
      return s.recorder;
    }
  }
  return nullptr;
}

void
operation_recorder_cache::add(service_type service,
                              std::string_view operation,
                              ::tarnwick::metrics::value_recorder* recorder) noexcept
{
  if (operation.size() > max_name_size || recorder == nullptr) {
    return;
  }
  auto index = first_slot(service, operation);
  for (std::size_t probed = 0; probed < slot_count; ++probed, index = (index + 1) % slot_count) {
    auto& s = slots_[index];
    auto state = s.state.load(std::memory_order_acquire);
    // Only the thread that wins this exchange may fill the slot. A failed exchange reloads state,
    // so a slot that has just turned ready is still compared below.
    if (state == slot_state::free &&
        s.state.compare_exchange_strong(state, slot_state::writing, std::memory_order_acquire)) {
      s.service = service;
      s.size = static_cast<std::uint8_t>(operation.size());
      operation.copy(s.name.data(), operation.size());
      s.recorder = recorder;
      // The release store publishes the fields written above, so it must come last.
      s.state.store(slot_state::ready, std::memory_order_release);
      return;
    }
    // a slot being written by another thread may end up holding the same pair: a second copy
    // further on does no harm
    if (state == slot_state::ready && s.holds(service, operation)) {
      return;
    }
  }
}
} // namespace tarnwick::core::metrics
