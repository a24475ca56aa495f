#pragma once

#include "core/topology/service_type.hxx"
#include "core/utils/movable_function.hxx"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace tarnwick::core::utils::json {
// The row callback's answer to the streaming row lexer: keep_going (0) asks for the next row,
// any other value for no further rows. Defined with the lexer.
enum class stream_control;
class streaming_lexer;
} // namespace tarnwick::core::utils::json

namespace tarnwick::core::io {
// How a response body is to be cut into rows while it arrives.
struct http_streaming_info
{
  // JSON pointer of the array whose elements are the rows, e.g. "/results/^"
  std::string pointer_expression{};
  // nesting depth at which the rows lie (one more than the level of the row elements)
  std::uint32_t depth{ 0 };
  // receives each row's JSON text the moment it is cut out
  utils::movable_function<utils::json::stream_control(std::string&&)> row_callback{};
};

// An encoded HTTP request, as a request type or the HTTP component fills it. The session adds
// "user-agent", "authorization" and, for a non-empty body, "content-length" when it writes it.
struct http_request
{
  service_type type{ service_type::kv };
  std::string method{};
  // written unchanged: no encoding is applied
  std::string path{};
  // names as stored (callers store them lower-case), written in byte-wise ascending order
  std::map<std::string, std::string> headers{};
  std::string body{};
  // present only when the response body is to be cut into rows
  std::optional<http_streaming_info> streaming{};
  std::string client_context_id{};
  std::chrono::milliseconds timeout{ 0 };
  // the body carries secrets: the protocol log shows it as "[hidden]"
  bool secret_body{ false };
};

// Bound on a buffered response body that is collected whole (not cut into rows), as it comes
// over the wire. The largest real replies of the HTTP services, listings of thousands of buckets,
// functions or indexes, take a few MiB; a server that announces or sends more fails the response
// instead of growing the process without limit.
inline constexpr std::size_t max_response_body_size = 64 * 1024 * 1024;

// The body of a buffered response. Copies and moves share one storage; a row-streamed body's
// lexer moves with the body but is never copied (a copy only reads what the storage holds).
class http_response_body
{
public:
  struct storage
  {
    // the collected body or, once rows are streamed, the document without its rows
    std::string data{};
    // success unless the row lexer reported a failure
    std::error_code ec{};
    // rows handed to the row callback
    std::uint64_t number_of_rows{ 0 };
  };

  http_response_body();
  ~http_response_body();
  http_response_body(const http_response_body& other);
  http_response_body& operator=(const http_response_body& other);
  http_response_body(http_response_body&& other) noexcept;
  http_response_body& operator=(http_response_body&& other) noexcept;

  [[nodiscard]] const std::string& data() const noexcept { return storage_->data; }

  [[nodiscard]] std::error_code ec() const noexcept { return storage_->ec; }

  [[nodiscard]] std::uint64_t number_of_rows() const noexcept { return storage_->number_of_rows; }

  // From now on the body bytes go to a row lexer for the settings instead of being collected:
  // each row reaches the settings' callback as it is cut out, and the lexer's outcome (error,
  // number of rows, document without rows) lands in the storage. Replaces an earlier lexer.
  // Throws std::invalid_argument for a bad pointer expression.
  void enable_json_streaming(http_streaming_info&& info);

  // True for a body whose rows are cut out as the bytes arrive: it is not collected whole, and
  // the row lexer bounds what it keeps.
  [[nodiscard]] bool streams_rows() const noexcept { return lexer_ != nullptr; }

  // Takes body bytes as the parser delivers them. False, with nothing taken, when a collected
  // body would pass max_response_body_size; its storage never grows beyond that bound.
  bool append(std::string_view bytes);

  // The message has ended. A row-streamed document that has not closed stores the lexer's error;
  // the lexer (and the row callback it holds) is released.
  void finish();

private:
  std::shared_ptr<storage> storage_;
  std::unique_ptr<utils::json::streaming_lexer> lexer_{};
};

// A response as the buffered parser assembles it.
struct http_response
{
  // 0 until the status line has been parsed
  std::uint32_t status_code{ 0 };
  std::string status_message{};
  // names lower-cased on arrival, values as received; the last of repeated headers wins
  std::map<std::string, std::string> headers{};
  http_response_body body{};

  // True exactly when the "connection" header is the five bytes "close".
  [[nodiscard]] bool must_close_connection() const;
};

// must_close_connection over any lower-cased header map (the streamed response has its own).
[[nodiscard]] bool
must_close_connection(const std::map<std::string, std::string>& headers);

// The "content-length" header as a number, 0 when absent. Throws std::invalid_argument when the
// value is not a run of decimal digits, std::out_of_range when it does not fit 64 bits.
[[nodiscard]] std::uint64_t
content_length(const std::map<std::string, std::string>& headers);
} // namespace tarnwick::core::io
