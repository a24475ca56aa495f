#pragma once

// The client side of a WebSocket connection (RFC 6455) without any I/O: it checks the server's
// answer to the opening handshake, decodes the server's frames (reassembling fragmented messages)
// and builds masked client frames. No extensions, subprotocols or compression; pings and closes
// are reported, never answered on its own: the owner decides what to send.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::core {
class websocket_codec;

// A payload as the codec hands it over: valid only during the callback.
struct websocket_payload
{
  const std::byte* data{ nullptr };
  std::size_t size{ 0 };

  [[nodiscard]] bool empty() const noexcept { return size == 0; }
  [[nodiscard]] std::string_view text() const noexcept { return { reinterpret_cast<const char*>(data), size }; }
};

// What the codec finds, raised synchronously inside websocket_codec::feed. Each call receives the
// codec so that the receiver can build its answer with it.
class websocket_callbacks
{
public:
  virtual ~websocket_callbacks() = default;
  // A complete text (opcode 1) or binary (opcode 2) message, unfragmented or reassembled.
  virtual void on_text(websocket_codec& codec, websocket_payload payload) = 0;
  virtual void on_binary(websocket_codec& codec, websocket_payload payload) = 0;
  virtual void on_ping(websocket_codec& codec, websocket_payload payload) = 0;
  virtual void on_pong(websocket_codec& codec, websocket_payload payload) = 0;
  // The close frame's payload unchanged (status code and reason are not split).
  virtual void on_close(websocket_codec& codec, websocket_payload payload) = 0;
  // The server accepted the upgrade.
  virtual void on_open(websocket_codec& codec) = 0;
  // The connection is unusable; raised again with the same message on every later feed.
  virtual void on_error(websocket_codec& codec, const std::string& message) = 0;
};

namespace websocket {
enum class opcode : std::uint8_t
{
  continuation = 0,
  text = 1,
  binary = 2,
  close = 8,
  ping = 9,
  pong = 10,
};

// One state of the codec: the handshake, the open connection, or the final error.
class handler
{
public:
  virtual ~handler() = default;
  // Takes the next input (which it may change in place, to unmask) and returns the next state,
  // or null to stay.
  virtual std::unique_ptr<handler> handle(std::byte* data, std::size_t size, websocket_codec& codec) = 0;
};

// The value a server must answer in "Sec-WebSocket-Accept" for the key.
[[nodiscard]] std::string
accept_value(std::string_view key);

// One frame from the front of `data`, unmasked in place. `continuing` says whether a fragmented
// message is in progress.
struct decoded_frame
{
  enum class kind : std::uint8_t
  {
    frame,
    incomplete,
    error,
  };
  kind result{ kind::incomplete };
  std::uint8_t opcode{ 0 };
  bool fin{ false };
  std::size_t payload_offset{ 0 };
  std::size_t payload_size{ 0 };
  // header, masking key and payload
  std::size_t total_size{ 0 };
  std::string error{};
};

[[nodiscard]] decoded_frame
decode_frame(std::byte* data, std::size_t size, bool continuing);

// A complete masked client frame with FIN set; the mask is drawn afresh for every frame.
[[nodiscard]] std::vector<std::byte>
encode_frame(opcode code, const std::byte* payload, std::size_t size);
} // namespace websocket

class websocket_codec
{
public:
  // Draws the 16-byte handshake key from the process's random source; std::bad_alloc when the
  // source cannot deliver it.
  explicit websocket_codec(websocket_callbacks& callbacks);
  ~websocket_codec();
  websocket_codec(const websocket_codec&) = delete;
  websocket_codec& operator=(const websocket_codec&) = delete;
  websocket_codec(websocket_codec&&) = delete;
  websocket_codec& operator=(websocket_codec&&) = delete;

  // Base64 of the 16 random bytes, for the "Sec-WebSocket-Key" header.
  [[nodiscard]] const std::string& key() const noexcept { return key_; }

  // Bytes read from the server; may unmask them in place. All callbacks run inside the call.
  void feed(std::byte* data, std::size_t size);
  // Works on a copy of the bytes.
  void feed(std::string_view data);

  [[nodiscard]] websocket_callbacks& callbacks() const noexcept { return callbacks_; }

  [[nodiscard]] static std::vector<std::byte> encode_text(std::string_view text);
  [[nodiscard]] static std::vector<std::byte> encode_binary(const std::vector<std::byte>& payload);
  [[nodiscard]] static std::vector<std::byte> encode_close(const std::vector<std::byte>& payload);
  [[nodiscard]] static std::vector<std::byte> encode_ping(const std::vector<std::byte>& payload);
  [[nodiscard]] static std::vector<std::byte> encode_pong(websocket_payload payload);

private:
  std::string key_{};
  websocket_callbacks& callbacks_;
  std::unique_ptr<websocket::handler> handler_;
};
} // namespace tarnwick::core
