/*
 * Implements the client side of a WebSocket connection without doing any I/O: the caller feeds
 * received bytes in and sends the encoded frames itself. feed passes the bytes to the current
 * handler, and a handler that returns another one is replaced by it. The codec starts in
 * open_handshake, moves to data_handler once the HTTP answer is accepted, and ends in
 * error_handler on a failure in either. Input may be split anywhere, because partial frames are
 * kept until the rest arrives. The buffers given to feed must be writable, as masked payloads are
 * decoded in place.
 */
#include "core/metrics/websocket_codec.hxx"

#include "core/crypto/algorithm.hxx"
#include "core/crypto/base64.hxx"
#include "core/crypto/digest.hxx"
#include "core/crypto/random_generator_provider.hxx"
#include "core/io/llhttp_parser_state.hxx"

#include <fmt/format.h>
#include <llhttp.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <map>
#include <new>
#include <optional>
#include <random>

namespace tarnwick::core::websocket {
namespace {
constexpr std::string_view rfc6455_guid{ "258EAFA5-E914-47DA-95CA-C5AB0DC85B11" };
// The collector sends one-byte requests and short control frames; a frame or reassembled message
// beyond this is refused before its bytes are buffered, so a hostile length cannot grow memory.
constexpr std::uint64_t max_message_size = 1U << 20U;

// Changes only ASCII letters, so comparisons do not depend on the locale.
[[nodiscard]] char
lower(char c) noexcept
{
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

[[nodiscard]] bool
equal_ignoring_case(std::string_view a, std::string_view b) noexcept
{
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

// Whether a comma-separated token list holds the token (spaces and tabs around tokens ignored).
[[nodiscard]] bool
has_token(std::string_view list, std::string_view token) noexcept
{
  while (true) {
    // For "keep-alive, Upgrade" and "upgrade", the first item fails, the rest is " Upgrade", and
    // trimming the space gives a match. An empty list yields one empty item and then false.
    const auto comma = list.find(',');
    auto item = list.substr(0, comma);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) {
      item.remove_prefix(1);
    }
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) {
      item.remove_suffix(1);
    }
    if (equal_ignoring_case(item, token)) {
      return true;
    }
    if (comma == std::string_view::npos) {
      return false;
    }
    list.remove_prefix(comma + 1);
  }
}

[[nodiscard]] websocket_payload
view(const std::byte* data, std::size_t size) noexcept
{
  return { data, size };
}

// The final state. It returns no successor, so the codec stays in it and each later feed reports
// the same message again.
class error_handler final : public handler
{
public:
  explicit error_handler(std::string message)
    : message_{ std::move(message) }
  {
  }

  void enter(websocket_codec& codec) const { codec.callbacks().on_error(codec, message_); }

  std::unique_ptr<handler> handle(std::byte* /* data */, std::size_t /* size */, websocket_codec& codec) override
  {
    enter(codec);
    return nullptr;
  }

private:
  std::string message_;
};

// Splits the byte stream into frames and calls back for each whole message or control frame. Two
// things survive between calls: the bytes of an unfinished frame and the message being put
// together from fragments.
class data_handler final : public handler
{
public:
  explicit data_handler(std::vector<std::byte> pending)
    : pending_{ std::move(pending) }
  {
  }

  std::unique_ptr<handler> handle(std::byte* data, std::size_t size, websocket_codec& codec) override
  {
    // Stays empty when nothing was pending, and then frames are decoded straight from the caller's
    // buffer without a copy.
    std::vector<std::byte> joined;
    if (!pending_.empty()) {
      joined = std::move(pending_);
      pending_.clear();
      joined.insert(joined.end(), data, data + size);
      data = joined.data();
      size = joined.size();
    }
    auto& callbacks = codec.callbacks();
    while (size > 0) {
      // An open fragment makes a new text or binary frame an error, while control frames may still
      // come between the parts.
      auto frame = decode_frame(data, size, fragment_.has_value());
      if (frame.result == decoded_frame::kind::error) {
        return std::make_unique<error_handler>(fmt::format("Decoding error: {}", frame.error));
      }
      if (frame.result == decoded_frame::kind::incomplete) {
        if (!joined.empty()) {
          // keep the joined buffer rather than copy the rest of it again
          joined.erase(joined.begin(), joined.begin() + (data - joined.data()));
          pending_ = std::move(joined);
        } else {
          pending_.assign(data, data + size);
        }
        return nullptr;
      }
      const auto* payload = data + frame.payload_offset;
      switch (static_cast<opcode>(frame.opcode)) {
        case opcode::continuation:
          if (!fragment_) {
            return std::make_unique<error_handler>("Unexpected continuation frame");
          }
          // decode_frame limits each frame on its own, so the sum of the fragments has to be
          // checked here before it grows.
          if (fragment_->payload.size() + frame.payload_size > max_message_size) {
            return std::make_unique<error_handler>("Decoding error: unsupported error: message is too long");
          }
          fragment_->payload.insert(fragment_->payload.end(), payload, payload + frame.payload_size);
          if (frame.fin) {
            // the message leaves the handler before the callback, which may see the next frame
            auto message = std::move(*fragment_);
            fragment_.reset();
            if (message.code == opcode::text) {
              callbacks.on_text(codec, view(message.payload.data(), message.payload.size()));
            } else {
              callbacks.on_binary(codec, view(message.payload.data(), message.payload.size()));
            }
          }
          break;
        case opcode::text:
        case opcode::binary:
          if (frame.fin) {
            if (frame.opcode == static_cast<std::uint8_t>(opcode::text)) {
              // The payload points into the input or the joined buffer, so a callback must copy
              // what it wants to keep after it returns.
              callbacks.on_text(codec, view(payload, frame.payload_size));
            } else {
              callbacks.on_binary(codec, view(payload, frame.payload_size));
            }
          } else {
            // Later parts carry the continuation opcode, so the first frame's opcode is kept to
            // choose the callback at the end.
            fragment_ = fragment{ static_cast<opcode>(frame.opcode), { payload, payload + frame.payload_size } };
          }
          break;
        case opcode::close:
          callbacks.on_close(codec, view(payload, frame.payload_size));
          break;
        case opcode::ping:
          callbacks.on_ping(codec, view(payload, frame.payload_size));
          break;
        case opcode::pong:
          callbacks.on_pong(codec, view(payload, frame.payload_size));
          break;
        default:
          return std::make_unique<error_handler>(fmt::format("Unexpected frame.type: {}", frame.opcode));
      }
      // total_size covers the header, the key and the payload, so data now points to the next
      // frame, if there is one.
      data += frame.total_size;
      size -= frame.total_size;
    }
    return nullptr;
  }

private:
  struct fragment
  {
    opcode code;
    std::vector<std::byte> payload;
  };

  std::vector<std::byte> pending_;
  std::optional<fragment> fragment_{};
};

class open_handshake;

struct handshake_head
{
  std::uint32_t status_code{ 0 };
  std::string status_message{};
  std::map<std::string, std::string> headers{};
};

struct handshake_parser;

// Collects the server's HTTP answer over as many calls as it takes, then lets check decide between
// data_handler and error_handler.
class open_handshake final : public handler
{
public:
  open_handshake();

  std::unique_ptr<handler> handle(std::byte* data, std::size_t size, websocket_codec& codec) override;

  // read by the parser state
  std::string header_field{};
  bool complete{ false };

private:
  friend struct handshake_parser;

  std::unique_ptr<handler> check(const websocket_codec& codec, std::vector<std::byte> rest) const;

  handshake_head head_{};
  std::unique_ptr<io::detail::llhttp_parser_state<open_handshake, handshake_parser>> parser_;
};

struct handshake_parser : io::detail::llhttp_parser_state<open_handshake, handshake_parser>
{
  using llhttp_parser_state::llhttp_parser_state;

  static handshake_parser& state_of(open_handshake& owner) { return static_cast<handshake_parser&>(*owner.parser_); }
  static handshake_head& parsed_head(open_handshake& owner) { return owner.head_; }
  // a rejection's body is read to its end (so that the whole answer is there), never kept
  static bool body_bytes(open_handshake& /* owner */, std::string_view /* bytes */) { return true; }
  static bool headers_done(open_handshake& /* owner */) { return true; }
};

open_handshake::open_handshake()
  : parser_{ std::make_unique<handshake_parser>(this) }
{
}

std::unique_ptr<handler>
open_handshake::handle(std::byte* data, std::size_t size, websocket_codec& codec)
{
  if (size == 0) {
    // nothing to parse (and the HTTP parser must not be handed an empty buffer, which may be null)
    return nullptr;
  }
  const std::string_view bytes{ reinterpret_cast<const char*>(data), size };
  if (!parser_->execute(bytes)) {
    // execute also returns false for a successful upgrade, where the parser pauses on purpose.
    // Only another error code or an oversized head is a failure.
    if (parser_->head_overflow() || llhttp_get_errno(&parser_->parser) != HPE_PAUSED_UPGRADE) {
      return std::make_unique<error_handler>(fmt::format("Failed to parse HTTP response: {}", parser_->error_name()));
    }
    // a 101 answer ends where the parser paused; what follows is the first frame
    const auto* stop = reinterpret_cast<const std::byte*>(llhttp_get_error_pos(&parser_->parser));
    const auto* end = data + size;
    // Keeps the range copied below inside this buffer; an unusable position means that no bytes
    // are left over.
    if (stop == nullptr || stop < data || stop > end) {
      stop = end;
    }
    complete = true;
    return check(codec, { stop, end });
  }
  if (!complete) {
    return nullptr;
  }
  return check(codec, {});
}

// Accepts the answer only if the status, the Connection and Upgrade headers and the accept value
// all fit, and reports the first that does not. The lookups are exact, so header names must be
// stored in lower case. The leftover bytes become the new handler's pending input, placed before
// what the next feed brings.
std::unique_ptr<handler>
open_handshake::check(const websocket_codec& codec, std::vector<std::byte> rest) const
{
  if (head_.status_code != 101) {
    return std::make_unique<error_handler>(
      fmt::format("Response status must be 101. ({} {})", head_.status_code, head_.status_message));
  }
  const auto header = [this](const std::string& name) -> std::string_view {
    const auto it = head_.headers.find(name);
    return it == head_.headers.end() ? std::string_view{} : std::string_view{ it->second };
  };
  if (!has_token(header("connection"), "upgrade")) {
    return std::make_unique<error_handler>(
      "Request has MUST contain Connection header field with value including \"Upgrade\"");
  }
  if (!equal_ignoring_case(header("upgrade"), "websocket")) {
    return std::make_unique<error_handler>(
      "Request has MUST contain Upgrade header field with value including \"websocket\"");
  }
  const auto accept = head_.headers.find("sec-websocket-accept");
  // Compared exactly, unlike the headers above, because case matters in base64. A match shows that
  // the answer belongs to this codec's key.
  if (accept == head_.headers.end() || accept->second != accept_value(codec.key())) {
    return std::make_unique<error_handler>("Request has MUST contain Sec-WebSocket-Accept with valid key");
  }
  return std::make_unique<data_handler>(std::move(rest));
}

[[nodiscard]] std::byte
mask_byte()
{
  thread_local std::random_device device{};
  thread_local std::uniform_int_distribution<int> distribution{ 0, 255 };
  return static_cast<std::byte>(distribution(device));
}
} // namespace

// Both sides can compute this from the key: the base64 form of the SHA-1 digest over the key text
// followed by the fixed GUID. The key is used as sent, without decoding its base64.
std::string
accept_value(std::string_view key)
{
  std::string text{ key };
  text.append(rfc6455_guid);
  return base64::encode(crypto::digest(crypto::Algorithm::SHA1, text));
}

// Decodes the one frame at the start of data. When bytes are missing it returns with the result
// untouched, so the default of decoded_frame has to be incomplete. For 0x81 0x05 and five payload
// bytes it reports a final text frame with payload_offset 2, payload_size 5 and total_size 7.
decoded_frame
decode_frame(std::byte* data, std::size_t size, bool continuing)
{
  decoded_frame frame{};
  const auto fail = [&frame](std::string message) {
    frame.result = decoded_frame::kind::error;
    frame.error = std::move(message);
    return frame;
  };
  if (size == 0) {
    return frame;
  }
  const auto b0 = std::to_integer<std::uint8_t>(data[0]);
  frame.fin = (b0 & 0x80U) != 0;
  frame.opcode = b0 & 0x0fU;
  const bool control = frame.opcode >= 8 && frame.opcode <= 10;
  // These checks need only the first byte, so a bad frame is refused before its length arrives.
  if ((b0 & 0x70U) != 0) {
    return fail("unsupported error: reserved bit used");
  }
  if (!frame.fin && control) {
    return fail("unsupported error: fragmented control frame");
  }
  if (continuing && (frame.opcode == 1 || frame.opcode == 2)) {
    return fail("unsupported error: expected continuation frame");
  }
  if (size < 2) {
    return frame;
  }
  const auto b1 = std::to_integer<std::uint8_t>(data[1]);
  const bool masked = (b1 & 0x80U) != 0;
  const std::uint8_t length_field = b1 & 0x7fU;
  // Control frames have no extended length, so 126 and 127 are refused here before they could be
  // read as markers.
  if (control && length_field > 125) {
    return fail("unsupported error: control frame is too long");
  }
  std::uint64_t length = length_field;
  std::size_t header = 2;
  // 126 means that the length is in the next two bytes, high byte first: 0x01 0x00 is 256. 127
  // means that it is in the next eight.
  if (length_field == 126) {
    if (size < 4) {
      return frame;
    }
    length = (std::uint64_t{ std::to_integer<std::uint8_t>(data[2]) } << 8U) | std::to_integer<std::uint8_t>(data[3]);
    header = 4;
  } else if (length_field == 127) {
    if (size < 10) {
      return frame;
    }
    length = 0;
    for (std::size_t i = 2; i < 10; ++i) {
      length = (length << 8U) | std::to_integer<std::uint8_t>(data[i]);
    }
    header = 10;
  }
  // Checked before the payload has arrived, so the caller does not go on buffering for it. It also
  // keeps the sum below from overflowing.
  if (length > max_message_size) {
    return fail("unsupported error: frame is too long");
  }
  const std::size_t key_size = masked ? 4 : 0;
  const auto total = header + key_size + static_cast<std::size_t>(length);
  if (size < total) {
    return frame;
  }
  // Reached only with the whole frame present. Unmasking a partial frame would change bytes that
  // the caller keeps and decodes again, and a second XOR would undo the first.
  if (masked) {
    const auto* key = data + header;
    auto* payload = data + header + key_size;
    for (std::size_t i = 0; i < length; ++i) {
      payload[i] ^= key[i % 4];
    }
  }
  frame.result = decoded_frame::kind::frame;
  frame.payload_offset = header + key_size;
  frame.payload_size = static_cast<std::size_t>(length);
  frame.total_size = total;
  return frame;
}

// Builds one final, masked frame; messages are not split, whatever their size. The top bit of the
// first byte marks it final, and the top bit of the second says that a mask key follows.
std::vector<std::byte>
encode_frame(opcode code, const std::byte* payload, std::size_t size)
{
  std::vector<std::byte> frame;
  // The longest header is 2 bytes, 8 of extended length and 4 of key, so the vector grows without
  // reallocating.
  frame.reserve(14 + size);
  frame.push_back(static_cast<std::byte>(0x80U | static_cast<std::uint8_t>(code)));
  if (size <= 125) {
    frame.push_back(static_cast<std::byte>(0x80U | size));
  } else if (size <= 0xffff) {
    // The mask bit together with 126. A size of 300 follows as 0x01 0x2c.
    frame.push_back(std::byte{ 0xfe });
    frame.push_back(static_cast<std::byte>(size >> 8U));
    frame.push_back(static_cast<std::byte>(size & 0xffU));
  } else {
    frame.push_back(std::byte{ 0xff });
    // Eight bytes, highest first: a size of 70000 ends in 0x01 0x11 0x70 after five zero bytes.
    for (int shift = 56; shift >= 0; shift -= 8) {
      frame.push_back(
        static_cast<std::byte>((static_cast<std::uint64_t>(size) >> static_cast<unsigned>(shift)) & 0xffU));
    }
  }
  // Each frame gets a new key, sent in front of the payload so that the receiver can reverse the
  // XOR.
  std::array<std::byte, 4> key{};
  for (auto& b : key) {
    b = mask_byte();
  }
  frame.insert(frame.end(), key.begin(), key.end());
  for (std::size_t i = 0; i < size; ++i) {
    frame.push_back(payload[i] ^ key[i % 4]);
  }
  return frame;
}
} // namespace tarnwick::core::websocket

namespace tarnwick::core {
// Makes the handshake key from 16 random bytes, which give 24 base64 characters. If the generator
// fails, the constructor throws, so no codec exists without a key.
websocket_codec::websocket_codec(websocket_callbacks& callbacks)
  : callbacks_{ callbacks }
  , handler_{ std::make_unique<websocket::open_handshake>() }
{
  std::array<std::byte, 16> bytes{};
  if (!RandomGeneratorProvider::instance().getBytes(bytes.data(), static_cast<std::uint32_t>(bytes.size()))) {
    throw std::bad_alloc();
  }
  key_ = base64::encode(bytes.data(), bytes.size());
}

websocket_codec::~websocket_codec() = default;

// Runs the current handler and, if it returns a successor, installs it before any callback for the
// change, so that a callback already finds the codec in its new state.
void
websocket_codec::feed(std::byte* data, std::size_t size)
{
  auto next = handler_->handle(data, size, *this);
  if (!next) {
    return;
  }
  handler_ = std::move(next);
  if (auto* failed = dynamic_cast<websocket::error_handler*>(handler_.get()); failed != nullptr) {
    failed->enter(*this);
  } else if (dynamic_cast<websocket::data_handler*>(handler_.get()) != nullptr) {
    // Only the handshake returns a data_handler, so on_open is called at most once per codec.
    callbacks_.on_open(*this);
  }
}

void
websocket_codec::feed(std::string_view data)
{
  // Decoding can write to its input, which a string_view does not allow, so the text is copied
  // first.
  std::vector<std::byte> copy(reinterpret_cast<const std::byte*>(data.data()),
                              reinterpret_cast<const std::byte*>(data.data()) + data.size());
  feed(copy.data(), copy.size());
}

std::vector<std::byte>
websocket_codec::encode_text(std::string_view text)
{
  return websocket::encode_frame(websocket::opcode::text, reinterpret_cast<const std::byte*>(text.data()), text.size());
}

std::vector<std::byte>
websocket_codec::encode_binary(const std::vector<std::byte>& payload)
{
  return websocket::encode_frame(websocket::opcode::binary, payload.data(), payload.size());
}

std::vector<std::byte>
websocket_codec::encode_close(const std::vector<std::byte>& payload)
{
  return websocket::encode_frame(websocket::opcode::close, payload.data(), payload.size());
}

std::vector<std::byte>
websocket_codec::encode_ping(const std::vector<std::byte>& payload)
{
  return websocket::encode_frame(websocket::opcode::ping, payload.data(), payload.size());
}

// Takes a view, so the payload passed to on_ping can be echoed without copying it into a vector
// first.
std::vector<std::byte>
websocket_codec::encode_pong(websocket_payload payload)
{
  return websocket::encode_frame(websocket::opcode::pong, payload.data, payload.size);
}
} // namespace tarnwick::core
