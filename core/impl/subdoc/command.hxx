#pragma once

#include "core/protocol/subdoc_opcode.hxx"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tarnwick::core::impl::subdoc {
// Bits of a path's flags. Other bits are sent as the caller set them.
namespace path_flag {
// create the missing objects on the way to the path
inline constexpr std::uint8_t create_parents{ 0x01 };
// the path addresses the extended attributes (virtual ones included); such specs go first
inline constexpr std::uint8_t xattr{ 0x04 };
// the server expands macros such as "${Mutation.CAS}" in the value
inline constexpr std::uint8_t expand_macros{ 0x10 };
// the attribute's value is binary; only sent to a node that granted binary attributes
inline constexpr std::uint8_t binary_value{ 0x20 };
} // namespace path_flag

// Bits of the one byte of document flags that the multi-path bodies carry in their extras.
namespace doc_flag {
inline constexpr std::uint8_t mkdoc{ 0x01 };
inline constexpr std::uint8_t add{ 0x02 };
inline constexpr std::uint8_t access_deleted{ 0x04 };
inline constexpr std::uint8_t create_as_deleted{ 0x08 };
inline constexpr std::uint8_t revive_document{ 0x10 };
inline constexpr std::uint8_t replica_read{ 0x20 };
} // namespace doc_flag

// One path operation of a lookup-in or mutate-in request.
struct command
{
  protocol::subdoc_opcode opcode{ protocol::subdoc_opcode::get };
  std::string path{};
  // the operand of a mutation; a lookup never sends it
  std::vector<std::byte> value{};
  std::uint8_t flags{ 0 };
  // position in the caller's list, set when the request is encoded; puts the results back in order
  std::uint64_t original_index{ 0 };
};
} // namespace tarnwick::core::impl::subdoc
