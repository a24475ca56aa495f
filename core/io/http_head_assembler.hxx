#pragma once

#include <algorithm>
#include <cstddef>
#include <map>
#include <string>
#include <string_view>

namespace tarnwick::core::io::detail {
// llhttp hands the status text, a header name or a header value over in several pieces when it
// spans two reads. This joins the pieces of one header so that a read boundary never cuts a
// header in two: a name is complete at llhttp's field-complete event, a value is stored at its
// value-complete event (replacing an earlier header of that name).
class http_head_assembler
{
public:
  void field_piece(std::string& header_field, std::string_view piece)
  {
    if (!field_open_) {
      header_field.clear();
      field_open_ = true;
    }
    const auto at = header_field.size();
    header_field.append(piece);
    std::transform(header_field.begin() + static_cast<std::ptrdiff_t>(at),
                   header_field.end(),
                   header_field.begin() + static_cast<std::ptrdiff_t>(at),
                   [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
  }

  void field_complete() noexcept { field_open_ = false; }

  void value_piece(std::string_view piece) { header_value_.append(piece); }

  void value_complete(std::map<std::string, std::string>& headers, const std::string& header_field)
  {
    headers.insert_or_assign(header_field, std::move(header_value_));
    header_value_.clear();
  }

  void clear() noexcept
  {
    field_open_ = false;
    header_value_.clear();
  }

private:
  std::string header_value_{};
  bool field_open_{ false };
};
} // namespace tarnwick::core::io::detail
