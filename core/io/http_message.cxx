#include "core/io/http_message.hxx"

#include "core/utils/json_streaming_lexer.hxx"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <utility>

namespace tarnwick::core::io {
namespace {
// how far a collected body grows step by step before it takes the whole bound
constexpr std::size_t small_body_size = 1024 * 1024;
} // namespace

http_response_body::http_response_body()
  : storage_{ std::make_shared<storage>() }
{
}

http_response_body::~http_response_body() = default;

http_response_body::http_response_body(const http_response_body& other)
  : storage_{ other.storage_ }
{
}

http_response_body&
http_response_body::operator=(const http_response_body& other)
{
  if (this != &other) {
    storage_ = other.storage_;
    lexer_.reset();
  }
  return *this;
}

http_response_body::http_response_body(http_response_body&& other) noexcept = default;

http_response_body&
http_response_body::operator=(http_response_body&& other) noexcept = default;

void
http_response_body::enable_json_streaming(http_streaming_info&& info)
{
  auto lexer = std::make_unique<utils::json::streaming_lexer>(info.pointer_expression, info.depth);
  if (info.row_callback) {
    lexer->on_row(
      [callback = std::move(info.row_callback)](std::string row) mutable { return callback(std::move(row)); });
  }
  lexer->on_complete([storage = storage_](std::error_code ec, std::uint64_t rows, std::string metadata) {
    storage->ec = ec;
    storage->number_of_rows = rows;
    storage->data = std::move(metadata);
  });
  lexer_ = std::move(lexer);
}

bool
http_response_body::append(std::string_view bytes)
{
  if (!lexer_) {
    auto& data = storage_->data;
    if (bytes.size() > max_response_body_size - data.size()) {
      return false;
    }
    if (bytes.size() > data.capacity() - data.size()) {
      // A small body grows as usual. One that outgrows the first MiB takes the whole bound at once:
      // its pages become resident only as the body fills them, and no earlier copy of a large body
      // is left behind by its growth. A fresh string takes just the capacity asked for.
      const auto wanted = std::max(data.size() + bytes.size(), 2 * data.capacity());
      std::string grown{};
      grown.reserve(wanted <= small_body_size ? wanted : max_response_body_size);
      grown.append(data);
      data.swap(grown);
    }
    data.append(bytes);
    return true;
  }
  if (storage_->ec) {
    return true;
  }
  try {
    lexer_->feed(bytes);
  } catch (...) {
    // A row callback threw: the parser runs inside C code, nothing may leave through it. The
    // lexer cannot go on from the middle of a byte; the body fails like a malformed one.
    storage_->ec = errc::streaming_json_lexer::generic;
  }
  return true;
}

void
http_response_body::finish()
{
  if (!lexer_) {
    return;
  }
  // the lexer's own failure (delivered to the completion above) or, for a document that did not
  // close, its verdict on the truncated body
  if (const auto ec = lexer_->finish(); ec && !storage_->ec) {
    storage_->ec = ec;
  }
  lexer_.reset();
}

bool
must_close_connection(const std::map<std::string, std::string>& headers)
{
  auto it = headers.find("connection");
  return it != headers.end() && it->second == "close";
}

std::uint64_t
content_length(const std::map<std::string, std::string>& headers)
{
  auto it = headers.find("content-length");
  if (it == headers.end()) {
    return 0;
  }
  const std::string& text = it->second;
  if (text.empty()) {
    throw std::invalid_argument("content-length is not a number: \"" + text + "\"");
  }
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') {
      throw std::invalid_argument("content-length is not a number: \"" + text + "\"");
    }
    auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
      throw std::out_of_range("content-length is out of range: \"" + text + "\"");
    }
    value = value * 10 + digit;
  }
  return value;
}

bool
http_response::must_close_connection() const
{
  return io::must_close_connection(headers);
}
} // namespace tarnwick::core::io
