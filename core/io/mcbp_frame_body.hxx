#pragma once

#include "core/mcbp/buffer_writer.hxx"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <utility>
#include <vector>

namespace tarnwick::core::io {
// The body of a received key-value frame. Most replies carry no value or a short one (mutation
// tokens, counters, small documents, errors without details), so bodies up to `inline_capacity`
// bytes are kept inside the object and a reply costs no allocation of its own; larger bodies live
// in a vector, which a body collected from the stream is moved into without a copy.
class frame_body
{
public:
  static constexpr std::size_t inline_capacity = 128;

  // User-provided so that value-initialising a message does not zero the inline bytes.
  frame_body() noexcept {} // NOLINT(modernize-use-equals-default)

  // Takes over the bytes of `bytes` without copying them.
  frame_body(std::vector<std::byte> bytes) noexcept // NOLINT(google-explicit-constructor)
    : heap_{ std::move(bytes) }
    , size_{ heap_.size() }
    , on_heap_{ true }
  {
  }

  frame_body(const std::byte* first, const std::byte* last) { assign(first, last); }

  frame_body(const frame_body& other) { assign(other.begin(), other.end()); }

  frame_body(frame_body&& other) noexcept { take(std::move(other)); }

  frame_body& operator=(const frame_body& other)
  {
    if (this != &other) {
      assign(other.begin(), other.end());
    }
    return *this;
  }

  frame_body& operator=(frame_body&& other) noexcept
  {
    if (this != &other) {
      take(std::move(other));
    }
    return *this;
  }

  ~frame_body() = default;

  [[nodiscard]] std::byte* data() noexcept { return on_heap_ ? heap_.data() : inline_.data(); }
  [[nodiscard]] const std::byte* data() const noexcept { return on_heap_ ? heap_.data() : inline_.data(); }
  [[nodiscard]] std::size_t size() const noexcept { return size_; }
  [[nodiscard]] bool empty() const noexcept { return size_ == 0; }

  [[nodiscard]] std::byte* begin() noexcept { return data(); }
  [[nodiscard]] std::byte* end() noexcept { return data() + size_; }
  [[nodiscard]] const std::byte* begin() const noexcept { return data(); }
  [[nodiscard]] const std::byte* end() const noexcept { return data() + size_; }

  [[nodiscard]] std::byte& operator[](std::size_t index) noexcept { return data()[index]; }
  [[nodiscard]] const std::byte& operator[](std::size_t index) const noexcept { return data()[index]; }

  void clear() noexcept
  {
    heap_.clear();
    size_ = 0;
  }

  // Replaces the bytes with those of [first, last), a contiguous range outside this body.
  template<typename Iterator>
  void assign(Iterator first, Iterator last)
  {
    const auto size = static_cast<std::size_t>(std::distance(first, last));
    if (size <= inline_capacity) {
      if (size != 0) {
        mcbp::copy_bytes(&*first, size, inline_.data());
      }
      heap_.clear();
      on_heap_ = false;
    } else {
      heap_.assign(first, last);
      on_heap_ = true;
    }
    size_ = size;
  }

  // Keeps the first bytes; bytes added are zero.
  void resize(std::size_t size)
  {
    if (on_heap_) {
      heap_.resize(size);
    } else if (size <= inline_capacity) {
      if (size > size_) {
        std::memset(inline_.data() + size_, 0, size - size_);
      }
    } else {
      heap_.reserve(size);
      heap_.assign(inline_.data(), inline_.data() + size_);
      heap_.resize(size);
      on_heap_ = true;
    }
    size_ = size;
  }

  [[nodiscard]] std::vector<std::byte> to_vector() const { return { begin(), end() }; }

  friend bool operator==(const frame_body& a, const frame_body& b) noexcept { return equal(a, b.data(), b.size()); }
  friend bool operator!=(const frame_body& a, const frame_body& b) noexcept { return !(a == b); }
  friend bool operator==(const frame_body& a, const std::vector<std::byte>& b) noexcept
  {
    return equal(a, b.data(), b.size());
  }
  friend bool operator==(const std::vector<std::byte>& a, const frame_body& b) noexcept { return b == a; }
  friend bool operator!=(const frame_body& a, const std::vector<std::byte>& b) noexcept { return !(a == b); }
  friend bool operator!=(const std::vector<std::byte>& a, const frame_body& b) noexcept { return !(b == a); }

private:
  [[nodiscard]] static bool equal(const frame_body& a, const std::byte* data, std::size_t size) noexcept
  {
    return a.size_ == size && (size == 0 || std::memcmp(a.data(), data, size) == 0);
  }

  // leaves `other` empty, as a moved-from vector would be
  void take(frame_body&& other) noexcept
  {
    heap_ = std::move(other.heap_);
    on_heap_ = other.on_heap_;
    size_ = other.size_;
    if (!on_heap_ && size_ != 0) {
      std::memcpy(inline_.data(), other.inline_.data(), size_);
    }
    other.heap_.clear();
    other.on_heap_ = false;
    other.size_ = 0;
  }

  std::vector<std::byte> heap_{};
  std::size_t size_{ 0 };
  bool on_heap_{ false };
  // aligned so that copies into it do not split stores across cache lines
  alignas(16) std::array<std::byte, inline_capacity> inline_;
};
} // namespace tarnwick::core::io
