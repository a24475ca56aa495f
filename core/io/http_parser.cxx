#include "core/io/http_parser.hxx"

#include "core/io/llhttp_parser_state.hxx"

namespace tarnwick::core::io {
// llhttp's callback table and parser object; the parsed response is the owner's.
struct http_parser_state : detail::llhttp_parser_state<http_parser, http_parser_state>
{
  using llhttp_parser_state::llhttp_parser_state;

  static http_parser_state& state_of(http_parser& self) { return *self.state_; }

  static http_response& parsed_head(http_parser& self) { return self.response; }

  static bool body_bytes(http_parser& self, std::string_view bytes)
  {
    if (self.response.body.append(bytes)) {
      return true;
    }
    state_of(self).body_too_large = true;
    return false;
  }

  // A collected body announced past the bound is refused before any of it is read.
  static bool headers_done(http_parser& self)
  {
    auto& state = state_of(self);
    const bool announced = (state.parser.flags & F_CONTENT_LENGTH) != 0;
    if (announced && !self.response.body.streams_rows() && state.parser.content_length > max_response_body_size) {
      state.body_too_large = true;
      return false;
    }
    return true;
  }

  // the body passed max_response_body_size, or its "content-length" announced that it would
  bool body_too_large{ false };
};

http_parser::http_parser()
  : state_{ std::make_shared<http_parser_state>(this) }
{
}

http_parser::~http_parser() = default;

http_parser::http_parser(http_parser&& other) noexcept
  : response{ std::move(other.response) }
  , header_field{ std::move(other.header_field) }
  , complete{ other.complete }
  , state_{ std::move(other.state_) }
{
  if (state_) {
    state_->parser.data = this;
  }
}

http_parser&
http_parser::operator=(http_parser&& other) noexcept
{
  if (this != &other) {
    response = std::move(other.response);
    header_field = std::move(other.header_field);
    complete = other.complete;
    state_ = std::move(other.state_);
    if (state_) {
      state_->parser.data = this;
    }
  }
  return *this;
}

http_parser::feed_result
http_parser::feed(std::string_view bytes)
{
  if (!state_) {
    return { true, complete, false, "HPE_INTERNAL" };
  }
  const bool ok = state_->execute(bytes);
  if (complete) {
    // a row-streamed body learns here whether its document closed before the message did
    response.body.finish();
  }
  if (!ok) {
    return { true, complete, false, error_name(), state_->head_overflow(), state_->body_too_large };
  }
  return { false, complete, false, {} };
}

std::string
http_parser::error_name() const
{
  if (!state_) {
    return "HPE_INTERNAL";
  }
  return state_->error_name();
}

void
http_parser::reset()
{
  complete = false;
  response = {};
  header_field.clear();
  if (state_) {
    state_->init(this);
    state_->body_too_large = false;
  } else {
    state_ = std::make_shared<http_parser_state>(this);
  }
}
} // namespace tarnwick::core::io
