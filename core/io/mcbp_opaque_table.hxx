#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace tarnwick::core::io {
// The values of the requests a session keeps in flight, keyed by opaque: open addressing with
// linear probing over a power-of-two array that only grows, so that adding and removing the
// entry of one request allocates nothing once the array has reached the connection's depth.
// Not thread-safe: used under the lock that guards it.
template<typename Value>
class mcbp_opaque_table
{
public:
  [[nodiscard]] std::size_t size() const noexcept { return size_; }
  [[nodiscard]] bool empty() const noexcept { return size_ == 0; }

  // Inserts the entry unless the key is there already (then `value` is left alone and the result
  // is false).
  bool try_emplace(std::uint32_t key, Value&& value)
  {
    if ((size_ + 1) * 2 > slots_.size()) {
      grow();
    }
    std::size_t i = home_of(key);
    while (slots_[i].used) {
      if (slots_[i].key == key) {
        return false;
      }
      i = (i + 1) & mask_;
    }
    slots_[i].key = key;
    slots_[i].used = true;
    slots_[i].value = std::move(value);
    ++size_;
    return true;
  }

  // The value of `key`, or null; valid until the table changes.
  [[nodiscard]] Value* find(std::uint32_t key) noexcept
  {
    const auto i = index_of(key);
    return i == npos ? nullptr : &slots_[i].value;
  }

  // Moves the value of `key` into `out` and removes the entry, when there is one and `accept`
  // holds for its value (otherwise the table is left as it was); one probe for both steps.
  template<typename Accept>
  bool take_if(std::uint32_t key, Value& out, Accept&& accept)
  {
    const auto i = index_of(key);
    if (i == npos || !accept(static_cast<const Value&>(slots_[i].value))) {
      return false;
    }
    out = std::move(slots_[i].value);
    erase_at(i);
    return true;
  }

  // Removes the entry of `key` (if any); its value is destroyed here.
  void erase(std::uint32_t key)
  {
    if (const auto i = index_of(key); i != npos) {
      erase_at(i);
    }
  }

  // Takes every entry out, in the order of their keys.
  [[nodiscard]] std::vector<std::pair<std::uint32_t, Value>> take_all()
  {
    std::vector<std::pair<std::uint32_t, Value>> entries{};
    entries.reserve(size_);
    for (auto& slot : slots_) {
      if (slot.used) {
        entries.emplace_back(slot.key, std::move(slot.value));
        slot.value = Value{};
        slot.used = false;
      }
    }
    size_ = 0;
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return entries;
  }

private:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);
  static constexpr std::size_t initial_slots = 64;

  struct slot
  {
    std::uint32_t key{};
    bool used{ false };
    Value value{};
  };

  // Fibonacci hashing: consecutive opaques land apart, and so do keys that differ only in high
  // bits.
  [[nodiscard]] std::size_t home_of(std::uint32_t key) const noexcept
  {
    return static_cast<std::size_t>((key * std::uint32_t{ 2654435769U }) >> shift_);
  }

  [[nodiscard]] std::size_t index_of(std::uint32_t key) const noexcept
  {
    if (size_ == 0) {
      return npos;
    }
    for (std::size_t i = home_of(key);; i = (i + 1) & mask_) {
      if (!slots_[i].used) {
        return npos;
      }
      if (slots_[i].key == key) {
        return i;
      }
    }
  }

  // Backward-shift deletion: entries of the probe run after the hole move up into it when their
  // home allows, so that every entry stays reachable from its home without tombstones.
  void erase_at(std::size_t hole)
  {
    slots_[hole].value = Value{};
    slots_[hole].used = false;
    --size_;
    for (std::size_t i = (hole + 1) & mask_; slots_[i].used; i = (i + 1) & mask_) {
      const std::size_t home = home_of(slots_[i].key);
      // the entry may move into the hole when the hole lies on its way from home to i
      if (((i - home) & mask_) >= ((i - hole) & mask_)) {
        slots_[hole].key = slots_[i].key;
        slots_[hole].used = true;
        slots_[hole].value = std::move(slots_[i].value);
        slots_[i].value = Value{};
        slots_[i].used = false;
        hole = i;
      }
    }
  }

  void grow()
  {
    std::vector<slot> old{};
    old.swap(slots_);
    const std::size_t count = old.empty() ? initial_slots : old.size() * 2;
    slots_.resize(count);
    mask_ = count - 1;
    shift_ = 32;
    for (std::size_t n = count; n > 1; n >>= 1U) {
      --shift_;
    }
    size_ = 0;
    for (auto& entry : old) {
      if (entry.used) {
        std::size_t i = home_of(entry.key);
        while (slots_[i].used) {
          i = (i + 1) & mask_;
        }
        slots_[i].key = entry.key;
        slots_[i].used = true;
        slots_[i].value = std::move(entry.value);
        ++size_;
      }
    }
  }

  std::vector<slot> slots_{};
  std::size_t size_{ 0 };
  std::size_t mask_{ 0 };
  unsigned shift_{ 32 };
};
} // namespace tarnwick::core::io
