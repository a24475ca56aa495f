#pragma once

#include "core/io/mcbp_message.hxx"
#include "core/protocol/client_opcode.hxx"
#include "core/protocol/request_body_base.hxx"
#include "core/protocol/response_frame.hxx"
#include "core/protocol/status.hxx"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace tarnwick::core::protocol {
// GET_COLLECTION_UID: the value is the collection path "scope.collection"; no key.
class get_collection_id_request_body : public request_body_base
{
public:
  static constexpr client_opcode opcode{ client_opcode::get_collection_uid };

  void collection_path(std::string_view path);
};

class get_collection_id_response_body
{
public:
  static constexpr client_opcode opcode{ client_opcode::get_collection_uid };

  // A successful reply carries 12 bytes of extras: manifest uid (8 bytes), collection uid (4 bytes).
  bool parse(const response_frame& frame);

  [[nodiscard]] std::uint64_t manifest_uid() const noexcept { return manifest_uid_; }

  [[nodiscard]] std::uint32_t collection_uid() const noexcept { return collection_uid_; }

private:
  std::uint64_t manifest_uid_{ 0 };
  std::uint32_t collection_uid_{ 0 };
};
} // namespace tarnwick::core::protocol
