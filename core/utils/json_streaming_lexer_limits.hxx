#pragma once

// Bounds on the text the streaming row lexer (json_streaming_lexer.hxx) holds at once. Every
// byte it holds comes from a server: without them a hostile one could grow a single row, or the
// text around the rows, until the client runs out of memory.

#include <cstddef>

namespace tarnwick::core::utils::json {
// One row, counted from the end of the row before it (or the start of the array), so the white
// space and the comma between rows count too. A row is one result object; documents in the
// store are at most 20 MiB, and a projection that joins a few of them stays well inside this.
inline constexpr std::size_t default_max_row_size = 64 * 1024 * 1024;

// The document without its rows: the header before the first row and the trailer after the
// array together. It holds the signature, errors, warnings, metrics and perhaps a plan: kilobytes
// in practice, and thousands of error or warning entries still fit many times over.
inline constexpr std::size_t default_max_metadata_size = 16 * 1024 * 1024;

struct streaming_lexer_limits
{
  std::size_t max_row_size{ default_max_row_size };
  std::size_t max_metadata_size{ default_max_metadata_size };
};
} // namespace tarnwick::core::utils::json
