#pragma once

// The rows cut out of one stretch of a streamed body, kept back to back in one text with the end
// offset of each: one allocation for many rows, and one hand-over between threads for all of them.
// A plain value: no locking of its own.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::core::utils::json {
class row_batch
{
public:
  [[nodiscard]] std::size_t size() const noexcept { return ends_.size(); }
  [[nodiscard]] bool empty() const noexcept { return ends_.empty(); }

  // Row `index` (below size()) as it appeared in the body.
  [[nodiscard]] std::string_view row(std::size_t index) const noexcept
  {
    const std::size_t begin = index == 0 ? 0 : ends_[index - 1];
    return std::string_view{ text_ }.substr(begin, ends_[index] - begin);
  }

  // Rows `from` (at most size()) to the end, as one text.
  [[nodiscard]] std::string_view rows_from(std::size_t from) const noexcept
  {
    const std::size_t begin = from == 0 ? 0 : ends_[from - 1];
    return std::string_view{ text_ }.substr(begin);
  }

  // Offset just past row `index` in text().
  [[nodiscard]] std::size_t end_of(std::size_t index) const noexcept { return ends_[index]; }
  [[nodiscard]] const std::string& text() const noexcept { return text_; }

  // What holding the rows costs: their text and one offset each.
  [[nodiscard]] std::size_t weight() const noexcept { return text_.size() + ends_.size() * sizeof(std::size_t); }
  [[nodiscard]] static std::size_t weight_of(std::string_view row) noexcept { return row.size() + sizeof(std::size_t); }

  void append(std::string_view row)
  {
    text_.append(row);
    ends_.push_back(text_.size());
  }

  // Rows `from` (at most other.size()) to the end of `other`, after the rows held.
  void append_from(const row_batch& other, std::size_t from)
  {
    const std::size_t base = text_.size();
    const std::size_t skipped = from == 0 ? 0 : other.ends_[from - 1];
    text_.append(other.text_, skipped, std::string::npos);
    ends_.reserve(ends_.size() + (other.ends_.size() - from));
    for (std::size_t k = from; k < other.ends_.size(); ++k) {
      ends_.push_back(base + (other.ends_[k] - skipped));
    }
  }

  // Room for about `bytes` of rows of about `typical_row` bytes each, before they come.
  void reserve(std::size_t bytes, std::size_t typical_row)
  {
    text_.reserve(bytes);
    ends_.reserve(bytes / (typical_row == 0 ? 1 : typical_row) + 1);
  }

  void clear() noexcept
  {
    text_.clear();
    ends_.clear();
  }

  // Empties the batch and gives its memory back. clear() keeps it for the next rows, and so does
  // assigning an empty batch: the empty text is copied into the buffer held.
  void release() noexcept
  {
    std::string{}.swap(text_);
    std::vector<std::size_t>{}.swap(ends_);
  }

private:
  std::string text_{};
  std::vector<std::size_t> ends_{};
};
} // namespace tarnwick::core::utils::json
