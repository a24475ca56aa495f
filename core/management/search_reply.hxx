#pragma once

// How the search service's index management replies are read: the texts of its "error" member
// that name a condition, and the reader that the reply rows of every search management type use.
// A 200 reply says "ok" in "status" or is an error; a refusal carries "status" and "error".

#include "core/error_codes.hxx"
#include "core/management/json_record.hxx"
#include "core/management/reply_decoder.hxx"

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>

namespace tarnwick::core::management {
// The texts of the service's "error" member that name a condition.
enum class search_phrase : std::uint8_t
{
  // "index not found": index_not_found
  index_not_found,
  // "index with the same name already exists": index_exists
  index_exists,
  // "num_fts_indexes (active + pending)": quota_limited
  index_quota,
  // "no planPIndexes for indexName": index_not_ready
  index_not_ready,
};

[[nodiscard]] std::string_view
phrase_text(search_phrase phrase) noexcept;

[[nodiscard]] std::error_code
phrase_code(search_phrase phrase);

// The phrases one type tests, in its order.
class search_phrase_table
{
public:
  constexpr search_phrase_table(std::initializer_list<search_phrase> phrases) noexcept
  {
    for (const auto phrase : phrases) {
      if (size_ < phrases_.size()) {
        phrases_[size_++] = phrase;
      }
    }
  }

  // The code of the first phrase that `error` holds byte for byte; empty when none does.
  [[nodiscard]] std::optional<std::error_code> code_for(std::string_view error) const;

private:
  std::array<search_phrase, 4> phrases_{};
  std::size_t size_{ 0 };
};

// A search service error reply (400 or 500) by its body: index_not_found for a body that names no
// index ("no indexName:"), parsing_failure for one that is no JSON object, otherwise the code of
// the phrase its "error" text holds. Empty for any other status, or when nothing is recognised.
[[nodiscard]] std::optional<std::error_code>
search_error_from_body(std::uint32_t status, std::string_view body);

namespace detail {
template<typename R, typename = void>
struct has_error_text : std::false_type
{
};
template<typename R>
struct has_error_text<R, std::void_t<decltype(std::declval<R&>().error)>> : std::true_type
{
};
} // namespace detail

// The reader of the reply rows that parse a search reply. It reads "status"; on the success row
// (no code yet) a status other than "ok" is internal_server_failure, and "ok" hands the reply to
// read_ok(response, record). On a refusal row it reads "error" too (for a response that keeps it),
// and a refusal still at internal_server_failure takes the code of the first phrase of `table`
// that the text holds. A missing or mistyped "status" or "error" is a shape error.
template<typename Response, typename ReadOk>
auto
search_reply_reader(search_phrase_table table, ReadOk read_ok)
{
  return [table, read_ok](Response& response, const utils::json::value& reply) {
    const json_record record{ reply, "reply" };
    response.status = record.text("status");
    if (!response.ctx.ec) {
      if (response.status == "ok") {
        read_ok(response, record);
      } else {
        response.ctx.ec = errc::make_error_code(errc::common::internal_server_failure);
      }
      return;
    }
    if constexpr (detail::has_error_text<Response>::value) {
      response.error = record.text("error");
      if (response.ctx.ec == errc::common::internal_server_failure) {
        if (auto code = table.code_for(response.error); code) {
          response.ctx.ec = *code;
        }
      }
    } else {
      // a response without the error text has no phrase to look up
      (void)table;
    }
  };
}

// The rows most search types share: 200 read for its "status", 400 a refusal read for the phrases,
// 404 feature_not_available (the service has no such endpoint) read for its texts; any other
// status by error_code_for_http_status.
template<typename Response, typename Reader>
[[nodiscard]] Response
decode_search_reply(http_error_context&& ctx, const io::http_response& encoded, Reader&& reader)
{
  return decode_reply<Response>(std::move(ctx),
                                encoded,
                                { { 200, {}, {}, true },
                                  { 400, errc::make_error_code(errc::common::internal_server_failure), {}, true },
                                  { 404, errc::make_error_code(errc::common::feature_not_available), {}, true } },
                                std::forward<Reader>(reader));
}

// For the types that read nothing of an "ok" reply.
template<typename Response>
auto
search_reply_reader(search_phrase_table table)
{
  return search_reply_reader<Response>(table, [](Response&, const json_record&) {});
}
} // namespace tarnwick::core::management
