#pragma once

#include "core/error_context/search_error_context.hxx"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tarnwick::core::operations {
// What a search returned. Decoding fills fields in reply order and stops at the first malformed
// part, so a caller tests ctx.ec first.
struct search_response
{
  struct meta_data
  {
    std::string client_context_id{};
    std::uint64_t took{ 0 };
    std::uint64_t total_hits{ 0 };
    double max_score{ 0 };
    std::uint64_t successful{ 0 };
    std::uint64_t failed{ 0 };
    std::map<std::string, std::string> errors{};
  };

  struct location
  {
    std::string field{};
    std::string term{};
    std::uint64_t pos{ 0 };
    std::uint64_t start{ 0 };
    std::uint64_t end{ 0 };
    std::optional<std::vector<std::uint64_t>> array_positions{};
  };

  struct row
  {
    std::string index{};
    std::string id{};
    double score{ 0 };
    std::vector<location> locations{};
    std::map<std::string, std::vector<std::string>> fragments{};
    // JSON texts, empty when the hit has none
    std::string fields{};
    std::string explanation{};
  };

  struct facet_term
  {
    std::string term{};
    std::uint64_t count{ 0 };
  };

  struct facet_date_range
  {
    std::string name{};
    std::uint64_t count{ 0 };
    std::optional<std::string> start{};
    std::optional<std::string> end{};
  };

  // a bound that is absent, an integer or a fraction
  using numeric_bound = std::variant<std::monostate, std::uint64_t, double>;

  struct facet_numeric_range
  {
    std::string name{};
    std::uint64_t count{ 0 };
    numeric_bound min{};
    numeric_bound max{};
  };

  struct facet
  {
    std::string name{};
    std::string field{};
    std::uint64_t total{ 0 };
    std::uint64_t missing{ 0 };
    std::uint64_t other{ 0 };
    std::vector<facet_term> terms{};
    std::vector<facet_date_range> date_ranges{};
    std::vector<facet_numeric_range> numeric_ranges{};
  };

  search_error_context ctx{};
  std::string status{};
  meta_data meta{};
  std::string error{};
  std::vector<row> rows{};
  // in ascending order of name
  std::vector<facet> facets{};
};
} // namespace tarnwick::core::operations
