// Key-value reply bodies: the first input byte picks a decoder (the bootstrap replies, the
// document reads and mutations, the replica reads, the collection, manifest and sequence-number
// lookups, the pushed cluster map, the extended error details and the framing extras), the rest
// is a frame under that decoder's opcode. A frame is decoded or refused as a protocol error,
// never read outside its bytes; what a decoded reply yields stays inside what the frame holds,
// and a request's response record is made from any decoded reply without raising anything.

#include "core/error_codes.hxx"
#include "core/impl/get_replica.hxx"
#include "core/impl/lookup_in_replica.hxx"
#include "core/impl/make_key_value_error_context.hxx"
#include "core/impl/observe_seqno.hxx"
#include "core/io/mcbp_message.hxx"
#include "core/operations/document_append.hxx"
#include "core/operations/document_decrement.hxx"
#include "core/operations/document_exists.hxx"
#include "core/operations/document_get.hxx"
#include "core/operations/document_get_and_lock.hxx"
#include "core/operations/document_get_and_touch.hxx"
#include "core/operations/document_increment.hxx"
#include "core/operations/document_insert.hxx"
#include "core/operations/document_prepend.hxx"
#include "core/operations/document_remove.hxx"
#include "core/operations/document_replace.hxx"
#include "core/operations/document_touch.hxx"
#include "core/operations/document_unlock.hxx"
#include "core/operations/document_upsert.hxx"
#include "core/protocol/client_response.hxx"
#include "core/protocol/cmd_cluster_map_change_notification.hxx"
#include "core/protocol/cmd_get_cluster_config.hxx"
#include "core/protocol/cmd_get_collection_id.hxx"
#include "core/protocol/cmd_get_collections_manifest.hxx"
#include "core/protocol/cmd_get_error_map.hxx"
#include "core/protocol/cmd_hello.hxx"
#include "core/protocol/cmd_sasl_auth.hxx"
#include "core/protocol/cmd_sasl_list_mechs.hxx"
#include "core/protocol/cmd_sasl_step.hxx"
#include "core/protocol/cmd_select_bucket.hxx"
#include "core/protocol/extended_error_info.hxx"
#include "core/protocol/frame_info_utils.hxx"
#include "core/protocol/hello_feature.hxx"
#include "core/protocol/server_request.hxx"
#include "core/protocol/status_mapping.hxx"
#include "core/protocol/subdoc_specs.hxx"
#include "tests/fuzz/fuzz_check.hxx"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>
#include <vector>

namespace {
using namespace tarnwick::core;
using tarnwick::fuzz::check;

// The largest server duration the two-byte entry can encode.
const double longest_server_duration = protocol::decode_server_duration(0xffff);

// The draws here are made as uint8_t while the frames and the error parser take std::byte; the
// values and their order stay the same.
std::vector<std::byte>
bytes_of(const std::vector<std::uint8_t>& in)
{
  std::vector<std::byte> out(in.size());
  std::transform(in.begin(), in.end(), out.begin(), [](auto b) { return std::byte{ b }; });
  return out;
}

// A frame around the fuzzer's header fields and body: mostly one of `magic` and `opcode`, with
// a body length that often fits and lengths of its parts that often fit inside it.
io::mcbp_message
frame_of(FuzzedDataProvider& provider, std::uint8_t magic, std::uint8_t opcode)
{
  io::mcbp_message msg;
  // ConsumeBytes gives fewer bytes than asked when the input runs out, so this overwrites just the
  // part of the header that was supplied. The draws of this function are order-dependent: moving
  // one changes what a saved input means.
  const auto header = provider.ConsumeBytes<std::uint8_t>(msg.header.size());
  std::transform(header.begin(), header.end(), msg.header.begin(), [](auto b) { return std::byte{ b }; });
  // Up to 4096 bytes are asked for, but a short input yields less. The length field below is
  // therefore taken from the body's actual size, not from the number drawn.
  const auto body =
    bytes_of(provider.ConsumeBytes<std::uint8_t>(provider.ConsumeIntegralInRange<std::size_t>(0, 4096)));
  // When this draw is false the fuzzer's own first two bytes stay, so frames with a foreign magic
  // or opcode reach the decoders too.
  if (provider.ConsumeBool()) {
    msg.header[0] = std::byte{ magic };
    msg.header[1] = std::byte{ opcode };
  }
  // Bytes 8 to 11 hold the body length in big-endian order: a body of 300 bytes (0x012c) gives 00
  // 00 01 2c. When the draw is false the fuzzer's length stays and may disagree with the body.
  if (provider.ConsumeBool()) {
    const auto size = static_cast<std::uint32_t>(body.size());
    msg.header[8] = static_cast<std::byte>(size >> 24U);
    msg.header[9] = static_cast<std::byte>(size >> 16U);
    msg.header[10] = static_cast<std::byte>(size >> 8U);
    msg.header[11] = static_cast<std::byte>(size);
  }
  if (provider.ConsumeBool()) {
    // framing extras (alternative magic only), extras and key of a few bytes each
    const bool alt = msg.header[0] == std::byte{ 0x18 };
    // Byte 0 is read after the magic may have been forced, so the layout follows the magic really
    // sent. Under 0x18 byte 2 is the length of the framing extras and byte 3 that of the key;
    // otherwise both bytes form one 16-bit key length, and the zero high byte keeps the key at 8
    // bytes or less.
    msg.header[2] = alt ? std::byte{ provider.ConsumeIntegralInRange<std::uint8_t>(0, 8) } : std::byte{ 0 };
    msg.header[3] = std::byte{ provider.ConsumeIntegralInRange<std::uint8_t>(0, 8) };
    // With the largest choices the parts take 8 + 8 + 21 = 37 bytes, so they fit any body of at
    // least that size, while shorter bodies can still be overrun by the announced lengths.
    msg.header[4] = std::byte{ provider.PickValueInArray<std::uint8_t>({ 0, 4, 12, 16, 20, 21 }) };
  }
  msg.body.assign(body.begin(), body.end());
  return msg;
}

// Draws which of the two response magics to offer, 0x81 or 0x18, before frame_of makes its own
// draws. Since frame_of may keep the fuzzer's bytes, the frame need not carry either one.
io::mcbp_message
response_frame_of(FuzzedDataProvider& provider, std::uint8_t opcode)
{
  return frame_of(provider, provider.ConsumeBool() ? 0x81 : 0x18, opcode);
}

// The decoded reply, or nothing when the frame was refused, which it may only be as a protocol
// error.
template<typename Holder, typename... Info>
bool
decode(std::optional<Holder>& holder, io::mcbp_message&& msg, Info&&... info)
{
  // The message is moved into the constructor, so callers must read what they need from it
  // beforehand. A constructor that throws leaves the holder empty. Exceptions other than
  // std::system_error are not caught and end the run as a crash, as does a system_error with
  // another code.
  try {
    holder.emplace(std::move(msg), std::forward<Info>(info)...);
  } catch (const std::system_error& e) {
    check(e.code() == tarnwick::errc::network::protocol_error, "a refused reply is a protocol error");
    return false;
  }
  return true;
}

// Builds a frame under Body's opcode, decodes it and checks what holds for replies of any kind.
// The returned pointer points into the caller's holder, so it is good only as long as the holder
// lives and is not refilled; null means the frame was refused.
template<typename Body>
const protocol::client_response<Body>*
decoded_reply(FuzzedDataProvider& provider, std::optional<protocol::client_response<Body>>& holder)
{
  auto msg = response_frame_of(provider, static_cast<std::uint8_t>(Body::opcode));
  // Taken before the move below, after which the message's body can no longer be relied on.
  const std::size_t body_size = msg.body.size();
  if (!decode(holder, std::move(msg))) {
    return nullptr;
  }
  check(holder->data().size() <= body_size, "a decoded reply lies inside its frame");
  const double duration = holder->info().server_duration_us;
  // Both comparisons are false for a NaN, so this rejects one as well as a value out of range.
  check(duration >= 0 && duration <= longest_server_duration, "a server duration is one the entry encodes");
  // what a failed bootstrap step logs, whatever the status and the error details
  check(holder->error_message().rfind("magic=", 0) == 0, "a reply describes itself");
  return &*holder;
}

// Takes the raw number so that callers need not share a status type; a caller holding the enum
// casts it first.
bool
succeeded(std::uint16_t status)
{
  return status == static_cast<std::uint16_t>(protocol::key_value_status_code::success);
}

// Checks the granted features against the room in the reply. An id takes two bytes and the
// division rounds down, so 5 bytes of data allow at most 2 features.
void
check_hello(FuzzedDataProvider& provider)
{
  std::optional<protocol::client_response<protocol::hello_response_body>> holder;
  const auto* reply = decoded_reply(provider, holder);
  if (reply == nullptr) {
    return;
  }
  const auto& features = reply->body().supported_features();
  check(features.size() <= reply->data().size() / 2, "no more features than two-byte ids in the reply");
  // The feature is cast back to its wire number, since the lookup of known features works on
  // numbers.
  check(std::all_of(features.begin(),
                    features.end(),
                    [](auto feature) { return protocol::is_known_hello_feature(static_cast<std::uint16_t>(feature)); }),
        "only features with a name are granted");
}

// On success the list must be the reply's value split at spaces; on any other status it must be
// empty, whatever bytes the body holds.
void
check_sasl_mechanisms(FuzzedDataProvider& provider)
{
  std::optional<protocol::client_response<protocol::sasl_list_mechs_response_body>> holder;
  const auto* reply = decoded_reply(provider, holder);
  if (reply == nullptr) {
    return;
  }
  const auto& mechanisms = reply->body().supported_mechanisms();
  if (reply->status() != protocol::key_value_status_code::success) {
    check(mechanisms.empty(), "a failed listing names no mechanism");
    return;
  }
  std::size_t total = 0;
  for (const auto& mechanism : mechanisms) {
    check(mechanism.find(' ') == std::string::npos, "a mechanism holds no space");
    // One is added for the space after each name, and the last name has none, hence the total - 1
    // below. "PLAIN SCRAM-SHA1" gives 6 + 11 = 17, and 16 is the length of the text.
    total += mechanism.size() + 1;
  }
  // The emptiness test has to come first: with no names total is 0 and total - 1 would wrap to a
  // huge number. A successful reply must therefore yield at least one entry, even if that entry is
  // an empty string.
  check(!mechanisms.empty() && total - 1 <= reply->data().size(), "the mechanisms are the reply's value");
}

// Shared by the auth and step replies, whose bodies both expose a value. The status is not
// consulted, so the bound applies to failed exchanges as well.
template<typename Body>
void
check_sasl_exchange(FuzzedDataProvider& provider)
{
  std::optional<protocol::client_response<Body>> holder;
  if (const auto* reply = decoded_reply(provider, holder); reply != nullptr) {
    check(reply->body().value().size() <= reply->data().size(), "the server's message is the reply's value");
  }
}

// For bodies with no property of their own here. The returned pointer is ignored on purpose, as
// the common checks have already run inside decoded_reply.
template<typename Body>
void
check_body(FuzzedDataProvider& provider)
{
  std::optional<protocol::client_response<Body>> holder;
  decoded_reply(provider, holder);
}

// Both ids must read as zero on failure, so bytes in the body of a failed reply cannot pass for a
// collection. A successful reply gets just the common checks.
void
check_collection_id(FuzzedDataProvider& provider)
{
  std::optional<protocol::client_response<protocol::get_collection_id_response_body>> holder;
  const auto* reply = decoded_reply(provider, holder);
  if (reply != nullptr && !succeeded(static_cast<std::uint16_t>(reply->status()))) {
    check(reply->body().collection_uid() == 0 && reply->body().manifest_uid() == 0,
          "a failed lookup names no collection");
  }
}

// This frame travels from server to client as a request, hence the magic 0x82 and a decoder other
// than client_response. It skips decoded_reply and its checks, and hands decode an extra argument,
// the endpoint details, which are forwarded to the constructor.
void
check_map_notification(FuzzedDataProvider& provider)
{
  using notification = protocol::server_request<protocol::cluster_map_change_notification_request_body>;
  auto msg = frame_of(provider, 0x82, 0x01);
  protocol::response_info info{};
  info.peer_address = "192.0.2.1";
  info.peer_port = 11210;
  std::optional<notification> holder;
  if (!decode(holder, std::move(msg), info)) {
    return;
  }
  const auto& body = holder->body();
  check(body.bucket().size() <= holder->data().size(), "the bucket name lies inside the frame");
  // The map text is optional, so it is tested before its pointers are read.
  if (body.config_text()) {
    const auto* text = reinterpret_cast<const char*>(holder->data().data());
    // Addresses are compared, not contents: an equal copy elsewhere would fail. The bounds are
    // those of the holder's own data, so a view left pointing at some other buffer is caught. The
    // end of the text may coincide with the end of the data.
    check(body.config_text()->data() >= text &&
            body.config_text()->data() + body.config_text()->size() <= text + holder->data().size(),
          "the map text is a view into the frame");
  }
  // Holds in both directions: neither a parsed map without text nor a text without a parsed map is
  // accepted.
  check(body.config().has_value() == body.config_text().has_value(), "a map comes with its text");
}

// Works on a bare value, not on a frame: all the remaining input goes to the parser.
void
check_error_info(FuzzedDataProvider& provider)
{
  const auto value = bytes_of(provider.ConsumeRemainingBytes<std::uint8_t>());
  key_value_extended_error_info info{};
  // A marker set beforehand shows whether a refusing parser has already written to the output; an
  // empty field could not tell that apart from a write of nothing.
  info.reference = "untouched";
  if (!protocol::parse_extended_error_info(value.data(), value.size(), info)) {
    check(info.reference == "untouched" && info.context.empty(), "a refused value leaves the output alone");
    return;
  }
  check(info.reference.size() + info.context.size() <= value.size(), "the details come from the value");
}

// Runs two readers of the server duration over one message. The scan gets the raw body without the
// header, so it may run over bytes that are not framing extras at all, while the parse gets the
// whole message. Their results are not compared with each other; each must just stay within the
// encodable range.
void
check_frame_infos(FuzzedDataProvider& provider)
{
  const bool last_wins = provider.ConsumeBool();
  // Any opcode will do, as no typed reply is built from this frame.
  auto msg = response_frame_of(provider, provider.ConsumeIntegral<std::uint8_t>());
  const double scanned = protocol::scan_server_duration(msg.body.data(), msg.body.size(), last_wins);
  check(scanned >= 0 && scanned <= longest_server_duration, "a scanned duration is one the entry encodes");
  const double parsed = protocol::parse_server_duration(msg);
  check(parsed >= 0 && parsed <= longest_server_duration, "a parsed duration is one the entry encodes");
}

// The names are fixed and the key alone varies, from empty to 16 bytes.
document_id
id_of(FuzzedDataProvider& provider)
{
  return { "bucket", "scope", "collection", provider.ConsumeRandomLengthString(16) };
}

// A request's response record from any reply under its opcode, with the error the status maps to.
template<typename Request>
void
check_request(FuzzedDataProvider& provider, Request request)
{
  using encoded_type = typename Request::encoded_response_type;
  constexpr auto opcode = encoded_type::body_type::opcode;
  auto msg = response_frame_of(provider, static_cast<std::uint8_t>(opcode));
  // The status is read here because the message is moved away two steps later. It comes from the
  // header as sent, so it may be a number that has no name.
  const std::uint16_t status = msg.status();
  std::optional<encoded_type> holder;
  if (!decode(holder, std::move(msg))) {
    return;
  }
  // The mapping depends on the opcode as well as the status, so the expected error is worked out
  // under the same opcode as the decoded body.
  const auto ec = protocol::map_status_code(opcode, status);
  check(!protocol::describe_status(status).empty(), "every status is described");
  // handed over as the command hands it, so that a request type taking the value over does
  auto response = request.make_response(impl::make_key_value_error_context(ec, request.id), std::move(*holder));
  // Here a missing document is a result, not a failure: the response carries no error and says the
  // document does not exist. The return is needed because the general check below expects the
  // mapped error to be kept and would abort on this case.
  if constexpr (std::is_same_v<Request, operations::exists_request>) {
    if (ec == tarnwick::errc::key_value::document_not_found) {
      check(!response.ctx.ec() && !response.document_exists, "a missing document is an answer");
      return;
    }
  }
  check(response.ctx.ec() == ec, "the response keeps the status's error");
  // The observe response is checked by its sequence number and partition id instead of a CAS. As
  // the test is constexpr, the CAS branch is dropped for this type and the response needs no cas
  // member.
  if constexpr (std::is_same_v<Request, impl::observe_seqno_request>) {
    check(response.active == request.active, "the copy asked is the copy answered");
    if (ec) {
      check(response.current_seqno == 0 && !response.old_partition_uuid, "a failed observe reads nothing");
    }
  } else if (ec) {
    check(response.cas == 0, "a failed reply gives no CAS");
  }
}

// For requests whose key alone is drawn here. Other fields are the caller's to set before the
// call, since the request is taken by value.
template<typename Request>
void
check_value_read(FuzzedDataProvider& provider, Request request)
{
  request.id = id_of(provider);
  check_request(provider, request);
}

// Differs from check_value_read in building the request itself and in drawing a partition, which
// belongs to the request and is not taken from the reply frame.
template<typename Request>
void
check_mutation(FuzzedDataProvider& provider)
{
  Request request{};
  request.id = id_of(provider);
  request.partition = provider.ConsumeIntegral<std::uint16_t>();
  check_request(provider, std::move(request));
}

// Kept apart from check_request because the request needs a list of paths. The number of paths is
// drawn independently of the body, so a reply may hold fewer or more results than were asked for,
// and the response still has to be all or nothing.
void
check_lookup_in_replica(FuzzedDataProvider& provider)
{
  using encoded_type = impl::lookup_in_replica_request::encoded_response_type;
  impl::lookup_in_replica_request request{};
  request.id = id_of(provider);
  // At least one path is requested, and no more than the protocol's limit.
  request.specs.resize(provider.ConsumeIntegralInRange<std::size_t>(1, protocol::max_subdoc_specs));
  for (std::size_t i = 0; i < request.specs.size(); ++i) {
    request.specs[i].opcode = provider.PickValueInArray(
      { protocol::subdoc_opcode::get, protocol::subdoc_opcode::exists, protocol::subdoc_opcode::get_count });
    request.specs[i].path = provider.ConsumeRandomLengthString(8);
    // Numbers the paths in the order they are asked, so request.specs[i] has original index i.
    request.specs[i].original_index = i;
  }
  auto msg = response_frame_of(provider, static_cast<std::uint8_t>(encoded_type::body_type::opcode));
  const std::uint16_t status = msg.status();
  std::optional<encoded_type> holder;
  if (!decode(holder, std::move(msg))) {
    return;
  }
  const auto ec = protocol::map_status_code(encoded_type::body_type::opcode, status);
  // The reply is passed as an lvalue and stays with the holder, unlike in check_request, which
  // moves it.
  const auto response = request.make_response(impl::make_key_value_error_context(ec, request.id), *holder);
  // With 3 paths asked, 0 or 3 fields pass and 2 do not. The status is not considered, so an empty
  // answer is accepted after a success too.
  check(response.fields.empty() || response.fields.size() == request.specs.size(),
        "a replica lookup answers every path or none");
}
} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  // Without this guard data[0] would be read from an empty input and size - 1 would wrap around.
  if (size == 0) {
    return 0;
  }
  // the first byte picks the decoder
  FuzzedDataProvider provider(data + 1, size - 1);
  // The remainder runs from 0 to 28, so byte 30 picks case 1. A new decoder needs a larger modulus
  // as well as a new case, and changing the modulus makes bytes of 29 and above in saved inputs
  // pick other decoders.
  switch (data[0] % 29) {
    case 0:
      check_hello(provider);
      break;
    case 1:
      check_sasl_mechanisms(provider);
      break;
    case 2:
      check_sasl_exchange<protocol::sasl_auth_response_body>(provider);
      break;
    case 3:
      check_sasl_exchange<protocol::sasl_step_response_body>(provider);
      break;
    case 4:
      check_body<protocol::select_bucket_response_body>(provider);
      break;
    case 5:
      check_body<protocol::get_error_map_response_body>(provider);
      break;
    case 6:
      check_body<protocol::get_cluster_config_response_body>(provider);
      break;
    case 7:
      check_collection_id(provider);
      break;
    case 8:
      check_map_notification(provider);
      break;
    case 9:
      check_error_info(provider);
      break;
    case 10:
      check_frame_infos(provider);
      break;
    case 11:
      check_value_read(provider, operations::exists_request{});
      break;
    // The braces give the request its own scope; without them the later case labels would jump
    // over its initialisation, which does not compile. The flag is set before the call because
    // check_value_read works on its own copy.
    case 12: {
      impl::observe_seqno_request request{};
      request.active = provider.ConsumeBool();
      check_value_read(provider, request);
      break;
    }
    case 13:
      check_value_read(provider, operations::get_request{});
      break;
    case 14:
      check_value_read(provider, operations::get_and_lock_request{});
      break;
    case 15:
      check_value_read(provider, operations::get_and_touch_request{});
      break;
    case 16:
      check_value_read(provider, impl::get_replica_request{});
      break;
    case 17:
      check_lookup_in_replica(provider);
      break;
    case 18:
      check_value_read(provider, operations::touch_request{});
      break;
    case 19:
      check_value_read(provider, operations::unlock_request{});
      break;
    // From here to case 27 the requests start from their defaults, so the type alone is passed and
    // check_mutation fills in the key and partition.
    case 20:
      check_mutation<operations::upsert_request>(provider);
      break;
    case 21:
      check_mutation<operations::insert_request>(provider);
      break;
    case 22:
      check_mutation<operations::replace_request>(provider);
      break;
    case 23:
      check_mutation<operations::remove_request>(provider);
      break;
    case 24:
      check_mutation<operations::append_request>(provider);
      break;
    case 25:
      check_mutation<operations::prepend_request>(provider);
      break;
    case 26:
      check_mutation<operations::increment_request>(provider);
      break;
    case 27:
      check_mutation<operations::decrement_request>(provider);
      break;
    // With 29 choices just the remainder 28 lands here. A case added without raising the modulus
    // would take that value away from the manifest reply or never be reached.
    default:
      check_body<protocol::get_collections_manifest_response_body>(provider);
      break;
  }
  // A refused frame also ends here, as a normal outcome; failed properties have aborted before
  // this point.
  return 0;
}
