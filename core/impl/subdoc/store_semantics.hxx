#pragma once

#include <cstdint>

namespace tarnwick::core::impl::subdoc {
// How a multi-path mutation treats the document as a whole.
enum class store_semantics : std::uint8_t
{
  // the document must exist
  replace = 0,
  // the document is created when missing (document flag mkdoc)
  upsert = 1,
  // the document must not exist yet (document flag add)
  insert = 2,
};
} // namespace tarnwick::core::impl::subdoc
