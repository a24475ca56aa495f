#pragma once

#include "core/io/http_head_assembler.hxx"
#include "core/io/http_parser.hxx"

#include <llhttp.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarnwick::core::io::detail {
// llhttp's callback table and parser object for a response parser `Owner`, together with the
// header piece being joined: everything that belongs to the position in the byte stream rather
// than to what has been parsed. Owners keep it on the heap so that the llhttp object never moves;
// the parser's user data points at the owner.
//
// `Derived` is the owner's state type (the owner's friend) and says where the parsed pieces go:
//   static Derived& state_of(Owner&);                  the owner's state
//   static auto& parsed_head(Owner&);                  what holds status_code, status_message and headers
//   static bool body_bytes(Owner&, std::string_view);  takes body bytes; false refuses them
//   static bool headers_done(Owner&);                  the status line and headers have ended;
//                                                      false refuses the response's body
template<typename Owner, typename Derived>
struct llhttp_parser_state
{
  llhttp_settings_t settings{};
  llhttp_t parser{};
  http_head_assembler head{};

  explicit llhttp_parser_state(Owner* owner)
  {
    llhttp_settings_init(&settings);
    settings.on_status = on_status;
    settings.on_status_complete = on_status_complete;
    settings.on_header_field = on_header_field;
    settings.on_header_field_complete = on_header_field_complete;
    settings.on_header_value = on_header_value;
    settings.on_header_value_complete = on_header_value_complete;
    settings.on_headers_complete = on_headers_complete;
    settings.on_body = on_body;
    settings.on_message_complete = on_message_complete;
    init(owner);
  }

  void init(Owner* owner)
  {
    llhttp_init(&parser, HTTP_RESPONSE, &settings);
    head.clear();
    head_seen_ = 0;
    trailer_seen_ = 0;
    head_complete_ = false;
    paused_at_head_ = false;
    paused_at_end_ = false;
    head_overflow_ = false;
    // llhttp_init clears the user data
    parser.data = owner;
  }

  // Runs llhttp over the bytes; false when it stopped on an error or the head grew too large.
  // llhttp pauses after each head (to measure it) and after each message (whatever follows is the
  // head of the next one, counted afresh), so bytes fed at once and fed in pieces give the same
  // result however many messages they hold.
  bool execute(std::string_view bytes)
  {
    if (head_overflow_) {
      return false;
    }
    const char* at = bytes.data();
    const char* const end = at + bytes.size();
    for (;;) {
      chunk_begin_ = at;
      const auto rc = llhttp_execute(&parser, at, static_cast<std::size_t>(end - at));
      chunk_begin_ = nullptr;
      if (rc == HPE_PAUSED && (paused_at_head_ || paused_at_end_)) {
        const char* resume_at = llhttp_get_error_pos(&parser);
        if (paused_at_head_) {
          // paused right after the head: its exact length is known now
          head_seen_ += static_cast<std::size_t>(resume_at - at);
          if (head_seen_ > max_response_head_size) {
            mark_head_overflow();
            return false;
          }
        } else {
          head_seen_ = 0;
          trailer_seen_ = 0;
          head_complete_ = false;
        }
        paused_at_head_ = false;
        paused_at_end_ = false;
        llhttp_resume(&parser);
        at = resume_at;
        continue;
      }
      if (rc == HPE_OK && !head_complete_) {
        // every byte so far belongs to the head, including those llhttp skips without a callback
        head_seen_ += static_cast<std::size_t>(end - at);
        if (head_seen_ > max_response_head_size) {
          mark_head_overflow();
        }
      }
      return rc == HPE_OK && !head_overflow_;
    }
  }

  [[nodiscard]] bool head_overflow() const noexcept { return head_overflow_; }

  // llhttp's name of the current error ("HPE_OK" when there is none); "HPE_HEADER_OVERFLOW" once
  // the head has passed max_response_head_size.
  [[nodiscard]] std::string error_name() const
  {
    if (head_overflow_) {
      return "HPE_HEADER_OVERFLOW";
    }
    return llhttp_errno_name(llhttp_get_errno(&parser));
  }

private:
  static Owner& owner(llhttp_t* p) { return *static_cast<Owner*>(p->data); }

  void mark_head_overflow()
  {
    head_overflow_ = true;
    // llhttp refuses all further input once its error is set
    parser.error = HPE_USER;
    parser.reason = "response head too large";
  }

  // Called with each piece of the head that llhttp hands over: false (and the parser failed) once
  // the head, counted from its first byte, reaches past the bound. The trailer fields of a chunked
  // body come through the same callbacks after the head; they are held to the same bound, counted
  // piece by piece since they may span any number of reads.
  static bool head_within_bound(llhttp_t* p, const char* at, std::size_t length)
  {
    auto& state = Derived::state_of(owner(p));
    if (state.head_complete_) {
      state.trailer_seen_ += length;
      if (state.trailer_seen_ > max_response_head_size) {
        state.mark_head_overflow();
        return false;
      }
      return true;
    }
    const char* const end = at + length;
    const auto in_chunk = state.chunk_begin_ == nullptr ? 0 : static_cast<std::size_t>(end - state.chunk_begin_);
    if (state.head_seen_ + in_chunk > max_response_head_size) {
      state.mark_head_overflow();
      return false;
    }
    return true;
  }

  static std::uint32_t status_code(llhttp_t* p) { return static_cast<std::uint32_t>(llhttp_get_status_code(p)); }

  static int on_status(llhttp_t* p, const char* at, std::size_t length)
  {
    if (!head_within_bound(p, at, length)) {
      return HPE_USER;
    }
    auto& parsed = Derived::parsed_head(owner(p));
    parsed.status_message.append(at, length);
    parsed.status_code = status_code(p);
    return 0;
  }

  static int on_status_complete(llhttp_t* p)
  {
    Derived::parsed_head(owner(p)).status_code = status_code(p);
    return 0;
  }

  static int on_header_field(llhttp_t* p, const char* at, std::size_t length)
  {
    if (!head_within_bound(p, at, length)) {
      return HPE_USER;
    }
    auto& self = owner(p);
    Derived::state_of(self).head.field_piece(self.header_field, { at, length });
    return 0;
  }

  static int on_header_field_complete(llhttp_t* p)
  {
    Derived::state_of(owner(p)).head.field_complete();
    return 0;
  }

  static int on_header_value(llhttp_t* p, const char* at, std::size_t length)
  {
    if (!head_within_bound(p, at, length)) {
      return HPE_USER;
    }
    Derived::state_of(owner(p)).head.value_piece({ at, length });
    return 0;
  }

  static int on_header_value_complete(llhttp_t* p)
  {
    auto& self = owner(p);
    Derived::state_of(self).head.value_complete(Derived::parsed_head(self).headers, self.header_field);
    return 0;
  }

  static int on_headers_complete(llhttp_t* p)
  {
    auto& self = owner(p);
    // a status line without reason phrase has no status text
    Derived::parsed_head(self).status_code = status_code(p);
    auto& state = Derived::state_of(self);
    state.head_complete_ = true;
    if (!Derived::headers_done(self)) {
      return HPE_USER;
    }
    // execute measures the head at this point and goes on
    state.paused_at_head_ = true;
    return HPE_PAUSED;
  }

  static int on_body(llhttp_t* p, const char* at, std::size_t length)
  {
    return Derived::body_bytes(owner(p), { at, length }) ? 0 : HPE_USER;
  }

  static int on_message_complete(llhttp_t* p)
  {
    owner(p).complete = true;
    // execute starts counting the next head here
    Derived::state_of(owner(p)).paused_at_end_ = true;
    return HPE_PAUSED;
  }

  // bytes of the head consumed by earlier calls of execute
  std::size_t head_seen_{ 0 };
  // bytes of trailer fields handed over since the head of the current message
  std::size_t trailer_seen_{ 0 };
  // start of the bytes of the current execute, null outside it
  const char* chunk_begin_{ nullptr };
  bool head_complete_{ false };
  bool paused_at_head_{ false };
  bool paused_at_end_{ false };
  bool head_overflow_{ false };
};
} // namespace tarnwick::core::io::detail
