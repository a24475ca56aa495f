/*
 * Turns packets into binary protocol frames and back; the enabled features decide which frames may
 * be written and whether keys carry a collection id. append_plain_request writes the common
 * request without framing extras and answers false for any other packet. append_packet covers the
 * remaining layouts: it sizes and checks the parts first, because the header that holds their
 * lengths precedes them, and encode_other_packet takes back its partial output on failure.
 * Decoding is split into finding one whole frame in a run of bytes and taking that frame apart.
 */
#include "core/mcbp/codec.hxx"

#include "core/error_codes.hxx"
#include "core/logger/logger.hxx"
#include "core/mcbp/big_endian.hxx"
#include "core/mcbp/buffer_reader.hxx"
#include "core/mcbp/buffer_writer.hxx"
#include "core/mcbp/frame_header.hxx"
#include "core/mcbp/leb128.hxx"
#include "core/protocol/opcode_facts.hxx"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>

namespace tarnwick::core::mcbp {
namespace {
using protocol::client_opcode;
using protocol::hello_feature;

constexpr std::size_t header_size = 24;
// header, framing extras, extras and key up to this size are written on the stack first
constexpr std::size_t staged_size = 384;
// the bounds of the common request shape written by append_plain_request; its fields before the
// value, with the longest collection-id prefix (five bytes), always fit the stage
constexpr std::size_t plain_max_extras_size = 32;
constexpr std::size_t plain_max_key_size = 250;
// The sum is 24 + 32 + 5 + 250 = 311 of 384 bytes, so append_plain_request can write its prefix to
// the stage without a check and has at least 73 bytes left for a small value.
static_assert(header_size + plain_max_extras_size + 5 + plain_max_key_size <= staged_size);
// the escaped length form reaches 15 + 255
constexpr std::size_t max_frame_data_size = 270;
constexpr double server_duration_exponent = 1.74;

// Frame entry ids.
constexpr std::uint8_t barrier_id = 0;
constexpr std::uint8_t durability_id = 1;
constexpr std::uint8_t stream_id_id = 2;
constexpr std::uint8_t open_tracing_id = 3;
constexpr std::uint8_t user_impersonation_id = 4;
constexpr std::uint8_t preserve_expiry_id = 5;
// Responses number their entries from 0 again, so an id has a meaning only together with the
// direction: 0 is the barrier in a request and the server duration in a response.
constexpr std::uint8_t server_duration_id = 0;
constexpr std::uint8_t response_frame_1_id = 1;
constexpr std::uint8_t response_frame_2_id = 2;

[[nodiscard]] constexpr bool
carries_collection_id(client_opcode opcode) noexcept
{
  return protocol::facts_of(opcode).key_carries_collection_id;
}

// Packs a duration into 16 bits as (2 * microseconds) ^ (1 / 1.74), which is fine for short times
// and coarse for long ones. 1000 microseconds become 78, and decode_server_duration turns 78 back
// into 979: the fraction is dropped both ways.
[[nodiscard]] std::uint16_t
encode_server_duration(std::uint64_t microseconds)
{
  const double encoded = std::pow(2.0 * static_cast<double>(microseconds), 1.0 / server_duration_exponent);
  // Saturates before the cast, because converting a double that does not fit the integer type is
  // undefined.
  if (!(encoded < 65535.0)) {
    return std::numeric_limits<std::uint16_t>::max();
  }
  return static_cast<std::uint16_t>(encoded);
}

// The inverse of encode_server_duration, encoded ^ 1.74 / 2. The largest input, 65535, stands for
// about 120 seconds.
[[nodiscard]] std::uint64_t
decode_server_duration(std::uint16_t encoded)
{
  return static_cast<std::uint64_t>(std::pow(static_cast<double>(encoded), server_duration_exponent) / 2);
}

// Size of a variable-length entry: header byte, escape byte when the data is 15 bytes or longer.
[[nodiscard]] std::size_t
variable_frame_size(const std::vector<std::byte>& data)
{
  // Must agree with write_variable_frame, since the header announces the size before the entry is
  // written. 14 bytes of data take 15, 20 bytes take 22.
  return (data.size() < 15 ? 1 : 2) + data.size();
}

// A low nibble of 15 says that the next byte holds the length less 15: 20 bytes under id 3 start
// with 0x3f 0x05. The escape byte ends at 255, so the data must not exceed 270 bytes, which
// append_packet checks beforehand.
void
write_variable_frame(buffer_writer& writer, std::uint8_t id, const std::vector<std::byte>& data)
{
  if (data.size() < 15) {
    writer.write_frame_header(id, static_cast<std::uint8_t>(data.size()));
  } else {
    writer.write_frame_header(id, 0x0f);
    writer.write_u8(static_cast<std::uint8_t>(data.size() - 15));
  }
  writer.write_bytes(data);
}

// Logs the reason at debug level and passes the code through, so that a refusal is a single return
// statement. The message goes to the log alone; the caller gets just the code.
[[nodiscard]] std::error_code
encode_failure(std::error_code ec, std::string_view message)
{
  TW_LOG_AT(
    "core/mcbp/codec", __LINE__, "tarnwick::core::mcbp::codec::encode_packet", logger::level::debug, "{}", message);
  return ec;
}

// The decoding counterpart: a failed decode reports 0 bytes consumed and an empty packet, whatever
// had been read by then.
[[nodiscard]] decoded_packet
decode_failure(std::error_code ec, std::string_view message)
{
  TW_LOG_AT(
    "core/mcbp/codec", __LINE__, "tarnwick::core::mcbp::codec::decode_packet", logger::level::debug, "{}", message);
  return { ec, 0, {} };
}
} // namespace

// The flag is computed from the member, as the parameter has already been moved from. It repeats
// one entry of the set so that encoding and decoding a packet need no set lookup for collections.
codec::codec(std::set<protocol::hello_feature> enabled_features)
  : enabled_features_{ std::move(enabled_features) }
  , collections_enabled_{ enabled_features_.count(hello_feature::collections) > 0 }
{
}

void
codec::enable_feature(protocol::hello_feature feature)
{
  enabled_features_.insert(feature);
  // The flag has to follow the set: the encoder and the decoder test the flag, while
  // is_feature_enabled looks in the set.
  if (feature == hello_feature::collections) {
    collections_enabled_ = true;
  }
}

bool
codec::is_feature_enabled(protocol::hello_feature feature) const
{
  return enabled_features_.count(feature) > 0;
}

// Writes a request without framing extras straight to the end of `output`. Each false is returned
// before `output` is touched, so the caller can then hand the same packet to the general path,
// which either encodes it or names the error.
bool
codec::append_plain_request(const packet& packet, std::vector<std::byte>& output) const
{
  if (packet.magic != protocol::magic::client_request || packet.status != protocol::key_value_status_code::success ||
      packet.barrier_frame || packet.durability_level_frame || packet.stream_id_frame || packet.open_tracing_frame ||
      packet.server_duration_frame || packet.user_impersonation_frame || packet.preserve_expiry_frame ||
      !packet.unsupported_frames.empty() || packet.extras.size() > plain_max_extras_size ||
      packet.key.size() > plain_max_key_size) {
    return false;
  }
  leb128_buffer key_prefix{};
  std::size_t key_prefix_size = 0;
  // Without collections the packet's collection id is not looked at and the key is written as it
  // is.
  if (collections_enabled_) {
    if (carries_collection_id(packet.opcode)) {
      // observe is refused with collections, and get_random_key carries the id in its extras
      // instead of its key, so neither has the plain layout. A nonzero id on another opcode
      // without a key prefix is left to append_packet too, which reports it.
      key_prefix_size = encode_leb128(packet.collection_id, key_prefix);
    } else if (packet.collection_id != 0 || packet.opcode == client_opcode::observe ||
               packet.opcode == client_opcode::get_random_key) {
      return false;
    }
  }
  const std::size_t key_size = key_prefix_size + packet.key.size();
  const std::size_t prefix_size = header_size + packet.extras.size() + key_size;
  const std::size_t value_size = packet.value.size();
  // The header's body length is a 32-bit field covering extras, key and value but not the header
  // itself.
  if (prefix_size - header_size + value_size > std::numeric_limits<std::uint32_t>::max()) {
    return false;
  }
  // Returns the end of the key, which is where a small value is put next.
  const auto write_prefix = [&](std::byte* out) {
    store_frame_header(out,
                       { static_cast<std::uint8_t>(protocol::magic::client_request),
                         static_cast<std::uint8_t>(packet.opcode),
                         0,
                         static_cast<std::uint16_t>(key_size),
                         static_cast<std::uint8_t>(packet.extras.size()),
                         packet.datatype,
                         packet.vbucket,
                         static_cast<std::uint32_t>(prefix_size - header_size + value_size),
                         packet.opaque,
                         packet.cas });
    out = copy_bytes(packet.extras, out + header_size);
    for (std::size_t i = 0; i < key_prefix_size; ++i) {
      *out++ = key_prefix[i];
    }
    return copy_bytes(packet.key, out);
  };

  // Laid out on the stack and appended: a small frame whole, in one copy, a larger one up to its
  // value, which is then copied once.
  alignas(16) std::array<std::byte, staged_size> stage; // NOLINT(cppcoreguidelines-pro-type-member-init)
  std::byte* end = write_prefix(stage.data());
  // Room for the whole frame is made once, so neither of the inserts below reallocates.
  reserve_frame(output, prefix_size + value_size);
  // The subtraction cannot wrap, as the prefix is at most 311 bytes. With a prefix that long a
  // value of 73 bytes still goes through the stage, and one of 74 is appended on its own.
  if (value_size <= small_copy_size && value_size <= stage.size() - prefix_size) {
    // memcpy rather than copy_bytes: measured faster here, likely because its wide stores are
    // what the copy into the buffer loads back at once
    if (value_size != 0) {
      std::memcpy(end, packet.value.data(), value_size);
      end += value_size;
    }
    output.insert(output.end(), stage.data(), end);
  } else {
    output.insert(output.end(), stage.data(), end);
    output.insert(output.end(), packet.value.begin(), packet.value.end());
  }
  return true;
}

// Works in three stages: settle the collection id and the sizes, check them against the header's
// fields, then write header, framing extras, extras, key and value in that order. Some refusals
// come while the framing extras are written, when `output` may already have grown, so the caller
// has to cut it back as encode_other_packet does.
std::error_code
codec::append_packet(const packet& packet, std::vector<std::byte>& output) const
{
  // The collection id goes before the key, or makes the extras of get_random_key; both are
  // written from here rather than from copies of the packet's key and extras.
  leb128_buffer key_prefix{};
  std::size_t key_prefix_size = 0;
  std::array<std::byte, 4> collection_extras{};
  const std::byte* extras_data = packet.extras.data();
  std::size_t extras_size = packet.extras.size();

  if (collections_enabled_) {
    if (packet.opcode == client_opcode::observe) {
      return encode_failure(errc::common::unsupported_operation,
                            "the observe operation is not supported with collections enabled");
    }
    if (carries_collection_id(packet.opcode)) {
      key_prefix_size = encode_leb128(packet.collection_id, key_prefix);
    } else if (packet.opcode == client_opcode::get_random_key) {
      // The four-byte id takes the place of the packet's own extras, which are not sent for this
      // opcode.
      store_u32(collection_extras.data(), packet.collection_id);
      extras_data = collection_extras.data();
      extras_size = collection_extras.size();
    } else if (packet.collection_id != 0) {
      return encode_failure(errc::common::invalid_argument,
                            "cannot encode collection id with a non-collection command");
    }
  }

  // Without the tracing feature the duration is left out silently instead of failing. It then adds
  // nothing to the size and does not by itself force the alternative layout.
  const bool write_server_duration = packet.server_duration_frame && is_feature_enabled(hello_feature::tracing);
  // Each amount here must equal what the matching block below writes, under the same condition,
  // because the sum goes into the header and fixes where the extras start.
  std::size_t framing_extras_size = 0;
  if (packet.barrier_frame) {
    framing_extras_size += 1;
  }
  if (packet.durability_level_frame) {
    // A header byte and the level make 2 bytes; the 16-bit timeout makes it 4. A timeout without a
    // level is not counted and not written.
    framing_extras_size += packet.durability_timeout_frame ? 4 : 2;
  }
  if (packet.stream_id_frame) {
    framing_extras_size += 3;
  }
  if (packet.open_tracing_frame) {
    framing_extras_size += variable_frame_size(*packet.open_tracing_frame);
  }
  if (write_server_duration) {
    framing_extras_size += 3;
  }
  if (packet.user_impersonation_frame) {
    framing_extras_size += variable_frame_size(*packet.user_impersonation_frame);
  }
  if (packet.preserve_expiry_frame) {
    framing_extras_size += 1;
  }

  auto magic = packet.magic;
  // Framing extras need the alternative magic, which gives one byte of the key length field to
  // their size. A request may use it only once the feature is enabled; a response is switched
  // without that check.
  if (framing_extras_size > 0) {
    if (magic == protocol::magic::client_request) {
      if (!is_feature_enabled(hello_feature::alt_request_support)) {
        return encode_failure(errc::common::unsupported_operation,
                              "cannot use frames in req packets without enabling the feature");
      }
      magic = protocol::magic::alt_client_request;
    } else if (magic == protocol::magic::client_response) {
      magic = protocol::magic::alt_client_response;
    } else {
      return encode_failure(errc::common::unsupported_operation, "cannot use frames with an unsupported magic");
    }
  }

  // What the length fields of the chosen layout cannot hold would corrupt the frame.
  if ((packet.open_tracing_frame && packet.open_tracing_frame->size() > max_frame_data_size) ||
      (packet.user_impersonation_frame && packet.user_impersonation_frame->size() > max_frame_data_size)) {
    return encode_failure(errc::common::invalid_argument, "cannot encode frame data longer than 270 bytes");
  }
  const std::size_t key_size = key_prefix_size + packet.key.size();
  // With framing extras the key length has one byte instead of two, so a key of 300 bytes that
  // fits a plain frame is refused here. The collection id prefix counts as part of the key.
  const std::size_t max_key_size = framing_extras_size > 0 ? 0xff : 0xffff;
  // The entries share 255 bytes: tracing data of 254 bytes passes the limit of 270 above, but with
  // its two leading bytes makes 256 and is refused here.
  if (framing_extras_size > 0xff || key_size > max_key_size || extras_size > 0xff) {
    return encode_failure(errc::common::invalid_argument, "cannot encode lengths that do not fit the packet header");
  }
  const std::size_t body_size = framing_extras_size + extras_size + key_size + packet.value.size();
  if (body_size > std::numeric_limits<std::uint32_t>::max()) {
    return encode_failure(errc::common::invalid_argument, "cannot encode a body longer than 4 GiB");
  }

  std::uint16_t vbucket_or_status = 0;
  // The header has one 16-bit field for both, the vbucket in a request and the status in a
  // response. A packet that sets the one its direction cannot carry is refused, as the value would
  // be lost.
  switch (packet.magic) {
    case protocol::magic::client_request:
    case protocol::magic::alt_client_request:
      if (packet.status != protocol::key_value_status_code::success) {
        return encode_failure(errc::common::invalid_argument, "cannot specify status in a request packet");
      }
      vbucket_or_status = packet.vbucket;
      break;
    case protocol::magic::client_response:
    case protocol::magic::alt_client_response:
      if (packet.vbucket != 0) {
        return encode_failure(errc::common::invalid_argument, "cannot specify vbucket in a response packet");
      }
      vbucket_or_status = static_cast<std::uint16_t>(packet.status);
      break;
    default:
      return encode_failure(errc::common::invalid_argument, "cannot encode status/vbucket for unknown packet magic");
  }

  // Everything before the value is written to the stack when it is small, and appended before the
  // value: the buffer then takes each byte once and is never zero-filled. A long key goes into
  // the buffer directly.
  const std::size_t prefix_size = header_size + framing_extras_size + extras_size + key_size;
  alignas(16) std::array<std::byte, staged_size> stage; // NOLINT(cppcoreguidelines-pro-type-member-init)
  const bool staged = prefix_size <= stage.size();
  const std::size_t start = output.size();
  // Reserved for the value as well, so that appending the prefix and then the value moves the
  // buffer at most once.
  reserve_frame(output, header_size + body_size);
  if (!staged) {
    output.resize(start + prefix_size);
  }
  // Taken after the resize above, which could have moved the buffer and left an earlier pointer
  // dangling.
  std::byte* out = staged ? stage.data() : output.data() + start;
  store_frame_header(out,
                     { static_cast<std::uint8_t>(magic),
                       static_cast<std::uint8_t>(packet.opcode),
                       static_cast<std::uint8_t>(framing_extras_size),
                       static_cast<std::uint16_t>(key_size),
                       static_cast<std::uint8_t>(extras_size),
                       packet.datatype,
                       vbucket_or_status,
                       static_cast<std::uint32_t>(body_size),
                       packet.opaque,
                       packet.cas });
  buffer_writer writer{ out + header_size };

  // Compares the packet's own magic, not the one chosen above, which has become the alternative
  // form by the time there are entries to write.
  const bool is_request = packet.magic == protocol::magic::client_request;
  if (packet.barrier_frame) {
    if (!is_request) {
      return encode_failure(errc::common::invalid_argument, "cannot use barrier frame in non-request packets");
    }
    writer.write_frame_header(barrier_id, 0);
  }
  if (packet.durability_level_frame) {
    if (!is_request) {
      return encode_failure(errc::common::invalid_argument, "cannot use durability level frame in non-request packets");
    }
    if (!is_feature_enabled(hello_feature::sync_replication)) {
      return encode_failure(errc::common::feature_not_available,
                            "cannot use sync replication frames without enabling the feature");
    }
    if (packet.durability_timeout_frame) {
      // Brings the timeout into the 16-bit field instead of letting the cast wrap: 70000 ms is
      // sent as 65535, a negative one as 0.
      const auto timeout =
        std::clamp<std::chrono::milliseconds::rep>(packet.durability_timeout_frame->count(), 0, 0xffff);
      // The length in the entry header leaves out the header byte itself: one byte of level and
      // two of timeout make 3.
      writer.write_frame_header(durability_id, 3);
      writer.write_u8(static_cast<std::uint8_t>(*packet.durability_level_frame));
      writer.write_u16(static_cast<std::uint16_t>(timeout));
    } else {
      writer.write_frame_header(durability_id, 1);
      writer.write_u8(static_cast<std::uint8_t>(*packet.durability_level_frame));
    }
  }
  if (packet.stream_id_frame) {
    if (!is_request) {
      return encode_failure(errc::common::invalid_argument, "cannot use stream id frame in non-request packets");
    }
    writer.write_frame_header(stream_id_id, 2);
    writer.write_u16(*packet.stream_id_frame);
  }
  if (packet.open_tracing_frame) {
    if (!is_request) {
      return encode_failure(errc::common::invalid_argument, "cannot use open tracing frame in non-request packets");
    }
    if (!is_feature_enabled(hello_feature::open_tracing)) {
      return encode_failure(errc::common::feature_not_available,
                            "cannot use open tracing frames without enabling the feature");
    }
    write_variable_frame(writer, open_tracing_id, *packet.open_tracing_frame);
  }
  if (packet.server_duration_frame) {
    // The direction is checked even when the tracing feature is off and the entry will not be
    // written, so a duration in a request is an error either way.
    if (packet.magic != protocol::magic::client_response) {
      return encode_failure(errc::common::invalid_argument, "cannot use server duration frame in non-response packets");
    }
    if (write_server_duration) {
      writer.write_frame_header(server_duration_id, 2);
      writer.write_u16(encode_server_duration(packet.server_duration_frame->count()));
    }
  }
  if (packet.user_impersonation_frame) {
    if (!is_request) {
      return encode_failure(errc::common::invalid_argument,
                            "cannot use user impersonation frame in non-request packets");
    }
    write_variable_frame(writer, user_impersonation_id, *packet.user_impersonation_frame);
  }
  if (packet.preserve_expiry_frame) {
    if (!is_request) {
      return encode_failure(errc::common::invalid_argument, "cannot use preserve expiry frame in non-request packets");
    }
    if (!is_feature_enabled(hello_feature::preserve_ttl)) {
      return encode_failure(errc::common::feature_not_available,
                            "cannot use preserve expiry frame without enabling the feature");
    }
    writer.write_frame_header(preserve_expiry_id, 0);
  }
  // Entries the decoder did not recognise are not passed on: a decoded packet that holds some
  // cannot be encoded again.
  if (!packet.unsupported_frames.empty()) {
    return encode_failure(errc::common::invalid_argument, "cannot use send packets with unsupported frames");
  }

  writer.write_bytes(extras_data, extras_size);
  // The id is part of the key on the wire and key_size includes it, so it goes directly before the
  // key's own bytes.
  for (std::size_t i = 0; i < key_prefix_size; ++i) {
    writer.write_u8(static_cast<std::uint8_t>(key_prefix[i]));
  }
  writer.write_bytes(packet.key);
  if (staged) {
    // `output` has not been written to until here when staged, so the refusals above leave its
    // contents alone.
    output.insert(output.end(), stage.data(), stage.data() + prefix_size);
  }
  output.insert(output.end(), packet.value.begin(), packet.value.end());
  return {};
}

std::error_code
codec::encode_other_packet(const packet& packet, std::vector<std::byte>& output) const
{
  // Remembers the old end, so that a failure removes just this packet's bytes and keeps the frames
  // appended before it. The capacity may stay larger.
  const std::size_t start = output.size();
  const auto ec = append_packet(packet, output);
  if (ec) {
    output.resize(start);
  }
  return ec;
}

tl::expected<std::vector<std::byte>, std::error_code>
codec::encode_packet(const packet& packet) const
{
  std::vector<std::byte> output;
  if (const auto ec = encode_packet(packet, output); ec) {
    return tl::make_unexpected(ec);
  }
  return output;
}

// Takes apart one whole frame: `header` must point to 24 bytes and `body` to body_size bytes. The
// length field in the header is not read here, so the caller's body_size is what counts. The
// extras, key and value are copied into the result, which does not refer to the input afterwards.
decoded_packet
codec::decode_packet(const std::byte* header, const std::byte* body, std::size_t body_size) const
{
  packet result{};
  const std::uint8_t magic_byte = load_u8(header);
  bool is_request = false;
  // The alternative magics are folded into the plain ones; their framing extras show up as fields
  // of the packet instead. The encoder chooses the alternative form again when such fields are
  // set.
  switch (magic_byte) {
    case 0x08:
    case 0x80:
      is_request = true;
      result.magic = protocol::magic::client_request;
      result.vbucket = load_u16(header + 6);
      break;
    case 0x18:
    case 0x81: {
      result.magic = protocol::magic::client_response;
      const std::uint16_t status = load_u16(header + 6);
      // A status number that is not known becomes `unknown`, so the original number is not kept,
      // but the packet still decodes.
      result.status = protocol::is_valid_status(status) ? static_cast<protocol::key_value_status_code>(status)
                                                        : protocol::key_value_status_code::unknown;
      break;
    }
    default:
      return decode_failure(errc::network::protocol_error, "cannot decode status/vbucket for unknown pkt magic");
  }
  result.opcode = static_cast<client_opcode>(load_u8(header + 1));
  result.datatype = load_u8(header + 5);
  result.opaque = load_u32(header + 12);
  result.cas = load_u64(header + 16);
  const std::size_t extras_size = load_u8(header + 4);
  const bool alt = protocol::has_framing_extras(magic_byte);
  // The same two bytes have two readings: 0x04 0x0a is 4 bytes of framing extras and a 10-byte key
  // in the alternative layout, but a key of 1034 bytes in the plain one.
  const std::size_t framing_extras_size = alt ? load_u8(header + 2) : 0;
  const std::size_t key_size = alt ? load_u8(header + 3) : load_u16(header + 2);
  // This check bounds every pointer computed from the lengths below; whatever the three parts
  // leave of the body is the value.
  if (framing_extras_size + extras_size + key_size > body_size) {
    return decode_failure(errc::network::protocol_error,
                          fmt::format("frames_len ({}) + ext_len ({}) + key_len ({}) > body_len ({})",
                                      framing_extras_size,
                                      extras_size,
                                      key_size,
                                      body_size));
  }

  buffer_reader frames{ body, framing_extras_size };
  while (frames.remaining() > 0) {
    // Has a value, since the loop runs only while a byte remains. The escape bytes read next have
    // no such guarantee and are checked.
    const auto control = frames.read_u8();
    std::size_t id = *control >> 4U;
    std::size_t length = *control & 0x0fU;
    // The id's escape byte comes before the length's, so the order of these two blocks matters:
    // 0xff 0x01 0x02 means id 16 with 17 bytes of data.
    if (id == 0x0f) {
      const auto extended = frames.read_u8();
      if (!extended) {
        return decode_failure(errc::network::protocol_error, "frame id runs past the framing extras");
      }
      id = 15 + *extended;
    }
    if (length == 0x0f) {
      const auto extended = frames.read_u8();
      if (!extended) {
        return decode_failure(errc::network::protocol_error, "frame length runs past the framing extras");
      }
      length = 15 + *extended;
    }
    const std::byte* data = frames.read_bytes(length);
    if (data == nullptr) {
      return decode_failure(errc::network::protocol_error, "frame data runs past the framing extras");
    }
    bool known = true;
    if (is_request) {
      if (id == barrier_id && length == 0) {
        result.barrier_frame = true;
      } else if (id == durability_id && (length == 1 || length == 3)) {
        result.durability_level_frame = static_cast<protocol::durability_level>(load_u8(data));
        if (length == 3) {
          result.durability_timeout_frame = std::chrono::milliseconds{ load_u16(data + 1) };
        } else {
          // If the entry is repeated, the last one counts as a whole: a level without a timeout
          // must not keep the timeout of an earlier entry.
          result.durability_timeout_frame.reset();
        }
      } else if (id == stream_id_id && length == 2) {
        result.stream_id_frame = load_u16(data);
      } else if (id == open_tracing_id && length > 0) {
        result.open_tracing_frame.emplace(data, data + length);
      } else if (id == user_impersonation_id && length > 0) {
        result.user_impersonation_frame.emplace(data, data + length);
      } else if (id == preserve_expiry_id && length == 0) {
        result.preserve_expiry_frame = true;
      } else {
        known = false;
      }
    } else {
      if (id == server_duration_id && length == 2) {
        result.server_duration_frame =
          std::chrono::duration<std::uint64_t, std::micro>{ decode_server_duration(load_u16(data)) };
      } else if (id == response_frame_1_id && length == 2) {
        result.response_frame_1 = load_u16(data);
      } else if (id == response_frame_2_id && length == 2) {
        result.response_frame_2 = load_u16(data);
      } else {
        known = false;
      }
    }
    // A known id with an unexpected length ends up here too, for example a stream id of three
    // bytes. It is kept with its data and does not fail the decode.
    if (!known) {
      result.unsupported_frames.push_back({ static_cast<std::uint8_t>(id), { data, data + length } });
    }
  }

  const std::byte* extras = body + framing_extras_size;
  const std::byte* key = extras + extras_size;
  const std::byte* value = key + key_size;
  result.extras.assign(extras, key);
  result.key.assign(key, value);
  result.value.assign(value, body + body_size);

  if (collections_enabled_) {
    if (result.opcode == client_opcode::observe) {
      return decode_failure(errc::common::feature_not_available,
                            "the observe operation is not supported with collections enabled");
    }
    // An empty key has no prefix to take off and is accepted as it is, whereas a key that consists
    // of nothing but a prefix is refused below.
    if (carries_collection_id(result.opcode) && !result.key.empty()) {
      std::uint64_t collection_id = 0;
      std::size_t used = 0;
      bool complete = false;
      // at most five groups: a 32-bit number
      while (used < result.key.size() && used < 5) {
        const auto group = static_cast<std::uint8_t>(result.key[used]);
        // Seven bits per byte, lowest group first, with the high bit meaning that more follow:
        // 0x89 0x01 is 9 + (1 << 7) = 137.
        collection_id |= static_cast<std::uint64_t>(group & 0x7fU) << (7 * used);
        ++used;
        if ((group & 0x80U) == 0) {
          complete = true;
          break;
        }
      }
      // Five groups can hold 35 bits, hence the check against 32. The sum is kept in 64 bits so
      // that the excess is still there to be seen.
      if (!complete || used == result.key.size() || collection_id > std::numeric_limits<std::uint32_t>::max()) {
        return decode_failure(errc::network::protocol_error, "unable to decode collection id");
      }
      result.collection_id = static_cast<std::uint32_t>(collection_id);
      // From here on the key is the bare document key, in the form the encoder expects when it
      // adds the prefix itself.
      result.key.erase(result.key.begin(), result.key.begin() + static_cast<std::ptrdiff_t>(used));
    }
  }
  // The size is that of the whole frame, prefix and framing extras included, so the caller can
  // step to the next frame by it.
  return { {}, header_size + body_size, std::move(result) };
}

// Decodes the first frame of a buffer that may hold less or more than one. An empty buffer is
// end_of_stream and an incomplete frame need_more_data, both with 0 bytes consumed, so the caller
// can try again from the same start once more bytes have arrived.
decoded_packet
codec::decode_packet(const std::byte* data, std::size_t size) const
{
  if (size == 0) {
    return { errc::network::end_of_stream, 0, {} };
  }
  if (size < header_size) {
    return { errc::network::need_more_data, 0, {} };
  }
  const std::size_t body_size = load_u32(data + 8);
  // Subtracting is possible because the size is at least 24 here, and unlike adding the header to
  // the announced length it cannot overflow. With 30 bytes present and a body length of 10, 6 is
  // less than 10 and more data is needed.
  if (size - header_size < body_size) {
    return { errc::network::need_more_data, 0, {} };
  }
  return decode_packet(data, data + header_size, body_size);
}
} // namespace tarnwick::core::mcbp
