/*
 * Maps the texts in search service replies to error codes. phrase_text and phrase_code hold the
 * two halves of the mapping, and a search_phrase_table picks the phrases to test and their order.
 * search_error_from_body applies a table of all four phrases to a raw error body.
 */
#include "core/management/search_reply.hxx"

#include "core/management/error_helpers.hxx"
#include "core/utils/json.hxx"

#include <nlohmann/json.hpp>

namespace tarnwick::core::management {
std::string_view
phrase_text(search_phrase phrase) noexcept
{
  switch (phrase) {
    case search_phrase::index_not_found:
      return "index not found";
    case search_phrase::index_exists:
      return "index with the same name already exists";
    case search_phrase::index_quota:
      return "num_fts_indexes (active + pending)";
    case search_phrase::index_not_ready:
      return "no planPIndexes for indexName";
  }
  return {};
}

std::error_code
phrase_code(search_phrase phrase)
{
  switch (phrase) {
    case search_phrase::index_not_found:
      return errc::make_error_code(errc::common::index_not_found);
    case search_phrase::index_exists:
      return errc::make_error_code(errc::common::index_exists);
    case search_phrase::index_quota:
      return errc::make_error_code(errc::common::quota_limited);
    case search_phrase::index_not_ready:
      return errc::make_error_code(errc::search::index_not_ready);
  }
  return errc::make_error_code(errc::common::internal_server_failure);
}

std::optional<std::error_code>
search_phrase_table::code_for(std::string_view error) const
{
  for (std::size_t i = 0; i < size_; ++i) {
    // A substring test, so the phrase may stand anywhere in a longer message; when a text holds
    // two phrases, the one earlier in the table wins.
    if (text_contains(error, phrase_text(phrases_[i]))) {
      return phrase_code(phrases_[i]);
    }
  }
  return std::nullopt;
}

std::optional<std::error_code>
search_error_from_body(std::uint32_t status, std::string_view body)
{
  if (status != 400 && status != 500) {
    return std::nullopt;
  }
  // Tested on the raw body before any parsing, so a body that is not JSON can still give
  // index_not_found.
  if (text_contains(body, "no indexName:")) {
    return errc::make_error_code(errc::common::index_not_found);
  }
  static constexpr search_phrase_table every_phrase{
    search_phrase::index_not_found,
    search_phrase::index_exists,
    search_phrase::index_not_ready,
    search_phrase::index_quota,
  };
  try {
    const auto reply = utils::json::parse_json_text(body);
    const auto* error = reply.is_object() ? json_record{ reply }.find_if("error", json_kind::text) : nullptr;
    if (error == nullptr) {
      return errc::make_error_code(errc::common::parsing_failure);
    }
    // Empty here means a well-formed error with no known phrase, which the caller can tell apart
    // from parsing_failure.
    return every_phrase.code_for(error->get_ref<const std::string&>());
  } catch (const std::exception&) {
    // A body that does not parse makes the parser throw; the exception ends here as a code.
    return errc::make_error_code(errc::common::parsing_failure);
  }
}
} // namespace tarnwick::core::management
