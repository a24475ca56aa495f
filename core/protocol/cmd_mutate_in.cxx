/*
 * Builds the request body of a multi-path mutation and decodes its reply. The setters for expiry,
 * user flags and document flags each store their field and then rebuild the whole extras array, so
 * they can be called in any order and repeated. Decoding checks each entry before using it and
 * gathers the entries in a local list, which replaces the stored one only after the value has been
 * read to its end.
 */
#include "core/protocol/cmd_mutate_in.hxx"

#include "core/mcbp/big_endian.hxx"
#include "core/mcbp/buffer_reader.hxx"
#include "core/protocol/decode_error.hxx"
#include "core/protocol/frame_info_utils.hxx"
#include "core/protocol/subdoc_specs.hxx"

namespace tarnwick::core::protocol {
void
mutate_in_request_body::expiry(std::uint32_t seconds) noexcept
{
  expiry_ = seconds;
  lay_out_extras();
}

void
mutate_in_request_body::user_flags(std::uint32_t flags) noexcept
{
  user_flags_ = flags;
  lay_out_extras();
}

void
mutate_in_request_body::doc_flags(std::uint8_t flags) noexcept
{
  doc_flags_ = flags;
  lay_out_extras();
}

std::error_code
mutate_in_request_body::specs(const std::vector<impl::subdoc::command>& specs)
{
  return encode_subdoc_specs(specs, true, value_);
}

void
mutate_in_request_body::preserve_expiry()
{
  add_preserve_expiry_frame_info(framing_extras_);
}

void
mutate_in_request_body::durability(durability_level level, std::optional<std::uint16_t> timeout)
{
  if (level != durability_level::none) {
    add_durability_frame_info(framing_extras_, level, timeout);
  }
}

void
mutate_in_request_body::lay_out_extras() noexcept
{
  // Packs the fields without gaps, so each offset depends on the fields before it. With expiry 0,
  // user flags 7 and document flags 1 the bytes are 0 at 0, 7 at 4 and 1 at 8, size 9; with
  // document flags alone the one byte sits at 0.
  std::size_t size = 0;
  if (expiry_ != 0 || user_flags_) {
    mcbp::store_u32(extras_.data(), expiry_);
    size = 4;
  }
  if (user_flags_) {
    mcbp::store_u32(extras_.data() + size, *user_flags_);
    size += 4;
  }
  if (doc_flags_ != 0) {
    extras_[size] = static_cast<std::byte>(doc_flags_);
    size += 1;
  }
  // Bytes past this size may be left from an earlier layout; prepare() hands out only the first
  // extras_size_.
  extras_size_ = size;
}

bool
mutate_in_response_body::parse(const response_frame& frame)
{
  if (!is_multi_path_status(static_cast<std::uint16_t>(frame.status))) {
    return false;
  }
  // Extras of another size are no error: the token keeps its earlier value, 0 in a fresh body.
  if (frame.extras.size() == 16) {
    partition_uuid_ = mcbp::load_u64(frame.extras.data());
    sequence_number_ = mcbp::load_u64(frame.extras.data() + 8);
  }
  std::vector<entry> fields;
  fields.reserve(max_subdoc_specs);
  mcbp::buffer_reader reader{ frame.value.data(), frame.value.size() };
  while (reader.remaining() > 0) {
    if (fields.size() == max_subdoc_specs) {
      throw_protocol_error("mutate_in reply with more entries than a request has specs");
    }
    const auto index = reader.read_u8();
    const auto status = reader.read_u16();
    if (!index || !status) {
      throw_protocol_error("truncated mutate_in reply entry");
    }
    if (*index >= max_subdoc_specs) {
      throw_protocol_error("mutate_in reply entry for a spec no request has");
    }
    if (!is_valid_status(*status)) {
      throw_protocol_error("mutate_in reply entry with an undefined status");
    }
    entry e{ *index, static_cast<key_value_status_code>(*status), {} };
    // Only a success carries a length and value. Another status ends the entry after its three
    // bytes, and reading a length there would eat into the next entry.
    if (e.status == key_value_status_code::success) {
      const auto length = reader.read_u32();
      if (!length) {
        throw_protocol_error("truncated mutate_in reply entry");
      }
      // Checked before the copy, so a bad length cannot cause a huge allocation.
      if (*length >= max_subdoc_value_length) {
        throw_protocol_error("mutate_in reply entry longer than a document");
      }
      const std::byte* value = reader.read_bytes(*length);
      if (value == nullptr) {
        throw_protocol_error("mutate_in reply entry runs past the end of the reply");
      }
      e.value.assign(value, value + *length);
    }
    fields.push_back(std::move(e));
  }
  fields_ = std::move(fields);
  return true;
}
} // namespace tarnwick::core::protocol
