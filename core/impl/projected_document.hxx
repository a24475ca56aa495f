#pragma once

// The projected read as one lookup: its specs (the flags attribute, the expiry attribute when
// asked, then one get per projected path, or one whole-document get when the paths would not fit
// one lookup), and the partial document rebuilt from the reply.

#include "core/impl/subdoc/command.hxx"
#include "core/protocol/cmd_lookup_in.hxx"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <tl/expected.hpp>

namespace tarnwick::core::impl {
struct projected_lookup
{
  // the paths read one by one; empty when the whole document is read
  std::vector<std::string> effective_projections{};
  std::vector<subdoc::command> specs{};
};

// `invalid_argument` when a projection is not a well-formed path (or, with
// `preserve_array_indexes`, asks for an index no document holds): nothing is sent then.
[[nodiscard]] tl::expected<projected_lookup, std::error_code>
make_projected_lookup(const std::vector<std::string>& projections, bool with_expiry, bool preserve_array_indexes);

struct projected_document
{
  // parsing_failure for JSON that does not parse, protocol_error for a reply that does not answer
  // the specs (missing fields, flags or expiry that are not numbers), path_not_found for a path
  // the whole document lacks, or the error of a path the server could not read
  std::error_code ec{};
  // compact JSON of the partial document, or the whole document as received; empty on error
  std::vector<std::byte> value{};
  std::uint32_t flags{ 0 };
  std::optional<std::uint32_t> expiry{};
};

// Builds the read's result from the reply fields of the lookup that `make_projected_lookup` made
// for the same arguments. Flags and expiry are kept when a later step fails.
[[nodiscard]] projected_document
make_projected_document(const std::vector<std::string>& projections,
                        const std::vector<std::string>& effective_projections,
                        bool with_expiry,
                        bool preserve_array_indexes,
                        const std::vector<protocol::lookup_in_response_body::entry>& fields);
} // namespace tarnwick::core::impl
