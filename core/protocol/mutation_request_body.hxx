#pragma once

#include "core/document_id.hxx"
#include "core/protocol/durability_level.hxx"
#include "core/protocol/request_body.hxx"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace tarnwick::core::protocol {
// The request body of a command that changes one document: its key, the framing extras the
// command asks for (durability, preserve-expiry), and the extras and value its type defines.
class mutation_request_body
{
public:
  void id(const document_id& id) { key_ = make_protocol_key(id); }

  // Asks the server for a synchronous durable write; a level of none adds nothing.
  void durability(durability_level level, std::optional<std::uint16_t> timeout = {});

  [[nodiscard]] request_body_parts prepare() const noexcept
  {
    return { framing_extras_, { extras_.data(), extras_size_ }, key_, value_ };
  }

protected:
  static constexpr std::size_t max_extras = 20;

  void add_preserve_expiry();

  void value(std::vector<std::byte> bytes) noexcept { value_ = std::move(bytes); }

  // The extras, `size` bytes long from now on; each type keeps to one size.
  [[nodiscard]] std::byte* extras(std::size_t size) noexcept
  {
    extras_size_ = size < max_extras ? size : max_extras;
    return extras_.data();
  }

private:
  std::vector<std::byte> framing_extras_{};
  std::vector<std::byte> key_{};
  std::array<std::byte, max_extras> extras_{};
  std::size_t extras_size_{ 0 };
  std::vector<std::byte> value_{};
};

// Insert, upsert and replace: the whole document with its user flags and expiry in eight bytes
// of extras.
class document_mutation_request_body : public mutation_request_body
{
public:
  document_mutation_request_body() noexcept;

  void flags(std::uint32_t value) noexcept;
  void expiry(std::uint32_t value) noexcept;
  using mutation_request_body::value;
};

// Upsert and replace may keep the document's expiry instead of setting the one in the extras.
class expiry_keeping_request_body : public document_mutation_request_body
{
public:
  void preserve_expiry() { add_preserve_expiry(); }
};

// Append and prepend: bytes added to the stored value as they are; no extras.
class value_fragment_request_body : public mutation_request_body
{
public:
  using mutation_request_body::value;
};

// The datatype of a document stored with `flags`: JSON when the top byte names the JSON format of
// the common flags, else raw.
[[nodiscard]] constexpr std::uint8_t
datatype_of_flags(std::uint32_t flags) noexcept
{
  constexpr std::uint32_t json_format = 0x02;
  return (flags >> 24U) == json_format ? 0x01 : 0x00;
}
} // namespace tarnwick::core::protocol
