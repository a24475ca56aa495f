/*
 * Runs a streamed response's bytes through llhttp and gathers the results in the owning parser's
 * public fields. The callbacks reach that owner through a pointer kept in the llhttp object, so
 * moving a parser has to keep the pointer right. feed returns the flags as they stand after the
 * bytes have run.
 */
#include "core/io/http_streaming_parser.hxx"

#include "core/io/llhttp_parser_state.hxx"

namespace tarnwick::core::io {
// llhttp's callback table and parser object; the status, headers and body chunk are the owner's.
struct http_streaming_parser_state : detail::llhttp_parser_state<http_streaming_parser, http_streaming_parser_state>
{
  using llhttp_parser_state::llhttp_parser_state;

  static http_streaming_parser_state& state_of(http_streaming_parser& self) { return *self.state_; }

  static http_streaming_parser& parsed_head(http_streaming_parser& self) { return self; }

  // Appends, so two body pieces "ab" and "cd" within one feed leave "abcd" in the chunk.
  static bool body_bytes(http_streaming_parser& self, std::string_view bytes)
  {
    self.body_chunk.append(bytes);
    return true;
  }

  static bool headers_done(http_streaming_parser& self)
  {
    self.headers_complete = true;
    return true;
  }
};

http_streaming_parser::http_streaming_parser()
  : state_{ std::make_shared<http_streaming_parser_state>(this) }
{
}

http_streaming_parser::~http_streaming_parser() = default;

// state_ stays null here, so feed fails until an assignment brings a state or reset creates one.
http_streaming_parser::http_streaming_parser(http_streaming_parser&& other) noexcept
{
  take_parsed(other);
}

http_streaming_parser&
http_streaming_parser::operator=(http_streaming_parser&& other) noexcept
{
  if (this != &other) {
    take_parsed(other);
    // In a swap both parsers already own a state, so this branch is passed over and each keeps its
    // own. When a state is taken over, data must be pointed at this object, or the callbacks would
    // go on writing into other.
    if (!state_ && other.state_) {
      state_ = std::move(other.state_);
      state_->parser.data = this;
    }
  }
  return *this;
}

void
http_streaming_parser::take_parsed(http_streaming_parser& other) noexcept
{
  status_code = other.status_code;
  status_message = std::move(other.status_message);
  headers = std::move(other.headers);
  body_chunk = std::move(other.body_chunk);
  header_field = std::move(other.header_field);
  headers_complete = other.headers_complete;
  complete = other.complete;
}

http_parser::feed_result
http_streaming_parser::feed(std::string_view bytes)
{
  if (!state_) {
    return { true, complete, headers_complete, "HPE_INTERNAL" };
  }
  if (!state_->execute(bytes)) {
    return { true, complete, headers_complete, error_name(), state_->head_overflow() };
  }
  return { false, complete, headers_complete, {} };
}

std::string
http_streaming_parser::error_name() const
{
  if (!state_) {
    return "HPE_INTERNAL";
  }
  return state_->error_name();
}

void
http_streaming_parser::reset()
{
  status_code = 0;
  status_message.clear();
  headers.clear();
  body_chunk.clear();
  header_field.clear();
  headers_complete = false;
  complete = false;
  // An existing state is initialised again with this owner; a moved-made parser gets a new one and
  // can be fed again.
  if (state_) {
    state_->init(this);
  } else {
    state_ = std::make_shared<http_streaming_parser_state>(this);
  }
}
} // namespace tarnwick::core::io
