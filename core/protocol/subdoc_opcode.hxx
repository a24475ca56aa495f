#pragma once

#include <cstdint>

namespace tarnwick::core::protocol {
// The operation of one path of a multi-path request. The client interprets only get_doc, get and
// exists; any other byte a caller puts in a spec travels unchanged and comes back unchanged.
enum class subdoc_opcode : std::uint8_t
{
  get_doc = 0x00,
  set_doc = 0x01,
  remove_doc = 0x04,
  get = 0xc5,
  exists = 0xc6,
  dict_add = 0xc7,
  dict_upsert = 0xc8,
  remove = 0xc9,
  replace = 0xca,
  array_push_last = 0xcb,
  array_push_first = 0xcc,
  array_insert = 0xcd,
  array_add_unique = 0xce,
  counter = 0xcf,
  get_count = 0xd2,
};
} // namespace tarnwick::core::protocol
