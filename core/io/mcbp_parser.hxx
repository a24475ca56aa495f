#pragma once

#include "core/io/mcbp_message.hxx"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace tarnwick::core::io {
// Cuts complete key-value frames out of the bytes read from one connection. Used by one thread
// at a time (the session's read handler).
class mcbp_parser
{
public:
  enum class result
  {
    // the message holds one complete frame
    ok = 0,
    // no complete frame buffered yet; the message must be ignored
    need_data = 1,
    // the stream cannot be parsed; the connection has to be dropped
    failure = 2,
  };

  // Largest body a frame may have, as received or once its snappy value is expanded: a document
  // of up to 20 MiB with up to 1 MiB of extended attributes, plus 1 MiB of headroom for framing
  // extras, extras, key and sub-document framing (a cluster map, even of a large cluster, is a few
  // MiB at most). Anything larger is a hostile or broken server and fails the connection instead
  // of making the client allocate what the 32-bit length field announces (up to 4 GiB).
  static constexpr std::size_t default_max_body_size = std::size_t{ 22 } * 1024 * 1024;

  mcbp_parser() = default;
  explicit mcbp_parser(std::size_t max_body_size);

  // Bodies from this size on are taken out of the stream as they arrive, and handed out without
  // another copy; smaller frames are buffered whole and copied out by next().
  static constexpr std::size_t min_body_to_extract = 1024;

  // Appends received bytes.
  void feed(const std::byte* data, std::size_t size);
  void feed(const std::vector<std::byte>& data);

  // Takes received bytes without copying them: complete small frames are handed out by next()
  // straight from `data`. The caller keeps `data` unchanged until it calls retain(), feed() or
  // lend() again; when the parser holds bytes of an earlier read, `data` is appended as by feed().
  void lend(const std::byte* data, std::size_t size)
  {
    if (lent_ == lent_end_ && offset_ == buffer_.size() && extracted_size_ == 0 && !collecting_ && !unplaceable_) {
      // nothing held back: the bytes are lent as they are
      buffer_.clear();
      offset_ = 0;
      placed_ = 0;
      lent_ = data;
      lent_end_ = data + size;
      return;
    }
    lend_behind(data, size);
  }

  // Copies what next() has not handed out of lent bytes, so that their memory may be reused.
  void retain()
  {
    if (lent_ != lent_end_) {
      retain_lent();
    }
  }

  // Takes the next complete frame out of the buffer.
  [[nodiscard]] result next(mcbp_message& msg)
  {
    if (lent_ != lent_end_ && next_lent(msg)) {
      return result::ok;
    }
    return next_buffered(msg);
  }

  // Received bytes not yet handed out.
  [[nodiscard]] std::size_t buffered_size() const noexcept
  {
    return buffer_.size() - offset_ + extracted_size_ + static_cast<std::size_t>(lent_end_ - lent_);
  }

private:
  void buffer_bytes(const std::byte* data, std::size_t size);
  // lend() when bytes are held back: they are kept first, and `data` is appended to them
  void lend_behind(const std::byte* data, std::size_t size);
  void retain_lent();
  // Hands out the next frame of the lent bytes when it is complete and small; false when the frame
  // has to take the buffered way.
  [[nodiscard]] bool next_lent(mcbp_message& msg);

  // next() for frames that are not handed out straight from lent bytes
  [[nodiscard]] result next_buffered(mcbp_message& msg);

  // Adds bytes to the large body being collected; returns the end of the bytes it took.
  const std::byte* collect_body(const std::byte* data, const std::byte* end);

  [[nodiscard]] result invalid_magic() const;
  [[nodiscard]] result too_large(const char* what, std::size_t size) const;

  // Keeps the first 16 header bytes of a frame handed out (magic, opcode, lengths, opaque), for
  // the log of a broken frame after it; copied as they are, decoded only when logged.
  void remember_frame(const std::byte* frame) noexcept
  {
    std::memcpy(last_frame_.data(), frame, last_frame_.size());
    has_last_frame_ = true;
  }

  // the headers of all frames and the bodies of small ones, as received
  std::vector<std::byte> buffer_{};
  // start of the bytes not yet consumed; the buffer is compacted once per feed
  std::size_t offset_{ 0 };
  // start of the first frame in the buffer whose bytes feed() has not all placed yet
  std::size_t placed_{ 0 };
  // set once that frame cannot be parsed: every later byte is buffered for next() to fail on
  bool unplaceable_{ false };
  // the large body of the frame at placed_ is being collected into body_
  bool collecting_{ false };
  std::vector<std::byte> body_{};
  // complete large bodies in stream order, from bodies_head_ on
  std::vector<std::vector<std::byte>> bodies_{};
  std::size_t bodies_head_{ 0 };
  // bytes in bodies_ and body_ not yet handed out
  std::size_t extracted_size_{ 0 };
  std::size_t max_body_size_{ default_max_body_size };
  std::array<std::byte, 16> last_frame_{};
  bool has_last_frame_{ false };
  // lent bytes not yet handed out; only while nothing else is buffered
  const std::byte* lent_{ nullptr };
  const std::byte* lent_end_{ nullptr };
};
} // namespace tarnwick::core::io
