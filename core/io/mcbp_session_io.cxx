// Writing, reading, request handlers and dispatch of received frames of a key-value session.

#include "core/io/mcbp_session_impl.hxx"

#include "core/error_codes.hxx"
#include "core/io/mcbp_bootstrap_handler.hxx"
#include "core/io/mcbp_log_mask.hxx"
#include "core/io/mcbp_message_handler.hxx"
#include "core/io/stream_impl.hxx"
#include "core/logger/logger.hxx"
#include "core/mcbp/big_endian.hxx"
#include "core/mcbp/queue_request.hxx"
#include "core/protocol/client_opcode.hxx"
#include "core/protocol/frame_text.hxx"
#include "core/protocol/magic.hxx"
#include "core/protocol/opcode_facts.hxx"
#include "core/protocol/status.hxx"
#include "core/protocol/status_mapping.hxx"

#include <asio/error.hpp>
#include <asio/post.hpp>

#include <spdlog/fmt/bin_to_hex.h>

#include <algorithm>
#include <thread>

namespace tarnwick::core::io {
namespace {
std::uint32_t
opaque_of(const io::mcbp_message& msg)
{
  return mcbp::load_u32(msg.header.data() + 12);
}

// Marks the dispatch of one read's frames, also when a handler throws.
class frame_dispatch_scope
{
public:
  explicit frame_dispatch_scope(bool& flag)
    : flag_{ flag }
  {
    flag_ = true;
  }
  frame_dispatch_scope(const frame_dispatch_scope&) = delete;
  frame_dispatch_scope& operator=(const frame_dispatch_scope&) = delete;
  frame_dispatch_scope(frame_dispatch_scope&&) = delete;
  frame_dispatch_scope& operator=(frame_dispatch_scope&&) = delete;
  ~frame_dispatch_scope() { flag_ = false; }

private:
  bool& flag_;
};

// Frames up to this size are copied back to back into runs, which go to the socket as one buffer
// each; larger frames go as they are. The socket takes a few buffers per system call.
constexpr std::size_t copied_frame_limit = 4096;
// Written runs are kept for the next ones up to this capacity, and at most this many.
constexpr std::size_t retained_run_capacity = 128 * 1024;
constexpr std::size_t retained_runs = 2;
} // namespace

// Where this thread encodes a request before it goes into the output: reused, so that a small
// request costs no allocation of its own.
std::vector<std::byte>&
mcbp_session_impl::frame_buffer()
{
  thread_local std::vector<std::byte> buffer;
  buffer.clear();
  return buffer;
}

void
mcbp_session_impl::queue_frame(std::vector<std::byte>&& frame)
{
  if (frame.size() > copied_frame_limit) {
    output_buffer_.emplace_back(std::move(frame));
    output_run_open_ = false;
    return;
  }
  if (!output_run_open_ || output_buffer_.empty()) {
    if (spare_runs_.empty()) {
      output_buffer_.emplace_back();
    } else {
      output_buffer_.emplace_back(std::move(spare_runs_.back()));
      spare_runs_.pop_back();
    }
    output_run_open_ = true;
  }
  auto& run = output_buffer_.back();
  run.insert(run.end(), frame.begin(), frame.end());
}

void
mcbp_session_impl::write(std::vector<std::byte>&& frame)
{
  if (stopped_) {
    return;
  }
  TW_LOG_TRACE("{} MCBP send {}", log_prefix(), protocol::printable_frame{ frame });
  std::scoped_lock lock(output_buffer_mutex_);
  queue_frame(std::move(frame));
}

void
mcbp_session_impl::flush()
{
  if (stopped_) {
    return;
  }
  bool start = false;
  {
    std::scoped_lock lock(output_buffer_mutex_);
    start = claim_write();
  }
  if (start) {
    schedule_write();
  }
}

void
mcbp_session_impl::write_and_flush(std::vector<std::byte>&& frame)
{
  if (stopped_) {
    return;
  }
  TW_LOG_TRACE("{} MCBP send {}", log_prefix(), protocol::printable_frame{ frame });
  bool start = false;
  {
    std::scoped_lock lock(output_buffer_mutex_);
    queue_frame(std::move(frame));
    start = claim_write();
  }
  if (start) {
    schedule_write();
  }
}

bool
mcbp_session_impl::claim_write()
{
  if (write_scheduled_ || output_buffer_.empty()) {
    return false;
  }
  write_scheduled_ = true;
  return true;
}

void
mcbp_session_impl::schedule_write()
{
  if (executor_.running_in_this_thread() && dispatching_frames_) {
    write_deferred_ = true;
    return;
  }
  asio::post(executor_, [self = shared_from_this()]() { self->do_write(); });
}

void
mcbp_session_impl::do_write()
{
  write_deferred_ = false;
  if (stopped_ || !stream_->is_open()) {
    std::scoped_lock lock(output_buffer_mutex_);
    write_scheduled_ = false;
    return;
  }
  std::uint64_t generation = 0;
  const asio::const_buffer* buffers = nullptr;
  std::size_t buffer_count = 0;
  {
    std::scoped_lock lock(output_buffer_mutex_, writing_buffer_mutex_);
    if (!writing_buffer_.empty()) {
      // the write in flight goes on with these frames when it completes
      return;
    }
    if (output_buffer_.empty()) {
      write_scheduled_ = false;
      return;
    }
    std::swap(output_buffer_, writing_buffer_);
    output_run_open_ = false;
    generation = connection_generation_;
    if (logger::should_log_protocol()) {
      log_frames(*this->info());
    }
    write_buffers_.clear();
    for (const auto& piece : writing_buffer_) {
      write_buffers_.emplace_back(asio::buffer(piece));
    }
    // the sequence stays as it is until the write ends: the next write step waits for that (or
    // for a new connection, whose socket is another)
    buffers = write_buffers_.data();
    buffer_count = write_buffers_.size();
  }
  stream_->async_write(
    buffers, buffer_count, [self = shared_from_this(), generation](std::error_code ec, std::size_t bytes_transferred) {
      if (ec) {
        // a failure may also be reported at once, from inside do_write
        asio::post(self->executor_,
                   [self, generation, ec, bytes_transferred]() { self->on_write(ec, bytes_transferred, generation); });
        return;
      }
      // called on the stream's strand, which is the session's
      self->on_write(ec, bytes_transferred, generation);
    });
}

void
mcbp_session_impl::log_frames(const session_info& info) const
{
  for (const auto& piece : writing_buffer_) {
    // a run holds whole frames back to back: one line and a fresh mask per frame
    std::size_t offset = 0;
    while (offset < piece.size()) {
      std::size_t size = piece.size() - offset;
      if (size >= 24) {
        size = std::min(size, 24 + std::size_t{ mcbp::load_u32(piece.data() + offset + 8) });
      }
      const auto masked = mcbp_log_mask{}.apply(piece.data() + offset, size);
      TW_LOG_PROTOCOL(R"([MCBP, OUT] host="{}", port={}, buffer_size={}{:a})",
                      info.endpoint_address,
                      info.endpoint_port,
                      size,
                      spdlog::to_hex(masked.begin(), masked.end(), 32));
      offset += size;
    }
  }
}

void
mcbp_session_impl::on_write(std::error_code ec, std::size_t bytes_transferred, std::uint64_t generation)
{
  if (logger::should_log_protocol()) {
    const auto info = this->info();
    TW_LOG_PROTOCOL(R"([MCBP, OUT] host="{}", port={}, rc={}, bytes_sent={})",
                    info->endpoint_address,
                    info->endpoint_port,
                    ec ? ec.message() : "ok",
                    bytes_transferred);
  }
  if (ec == asio::error::operation_aborted || stopped_) {
    return;
  }
  if (generation != connection_generation_) {
    // the write belonged to a connection that has since been replaced
    return;
  }
  last_active_ = std::chrono::steady_clock::now().time_since_epoch().count();
  if (ec) {
    TW_LOG_ERROR(R"({} IO error while writing to the socket("{}"): {} ({}))",
                 log_prefix(),
                 stream_->id(),
                 ec.value(),
                 ec.message());
    note_handshake_io_failure(ec);
    return stop(retry_reason::socket_closed_while_in_flight);
  }
  {
    std::scoped_lock lock(output_buffer_mutex_, writing_buffer_mutex_);
    for (auto& piece : writing_buffer_) {
      if (spare_runs_.size() < retained_runs && piece.capacity() <= retained_run_capacity) {
        piece.clear();
        spare_runs_.emplace_back(std::move(piece));
      }
    }
    writing_buffer_.clear();
  }
  do_write();
  do_read();
}

void
mcbp_session_impl::note_handshake_io_failure(std::error_code ec)
{
  if (!bootstrapped_ && bootstrap_handler_) {
    // the reconnect that follows reports it, should this node's attempts end here
    bootstrap_handler_->connection_failed(ec);
  }
}

void
mcbp_session_impl::do_read()
{
  if (stopped_ || reading_) {
    return;
  }
  if (!stream_->is_open()) {
    return;
  }
  reading_ = true;
  stream_->async_read_some(
    asio::buffer(input_buffer_),
    [self = shared_from_this(), stream_id = stream_id_, generation = connection_generation_.load()](
      std::error_code ec, std::size_t bytes_transferred) {
      if (ec) {
        // a failure may also be reported at once, from inside do_read
        asio::post(self->executor_, [self, stream_id, generation, ec, bytes_transferred]() {
          self->on_read(ec, bytes_transferred, stream_id, generation);
        });
        return;
      }
      // called on the stream's strand, which is the session's
      self->on_read(ec, bytes_transferred, stream_id, generation);
    });
}

void
mcbp_session_impl::on_read(std::error_code ec,
                           std::size_t bytes_transferred,
                           const std::shared_ptr<const std::string>& stream_id,
                           std::uint64_t generation)
{
  if (generation != connection_generation_) {
    // a completion of a connection that has since been replaced: the current connection has its
    // own read state
    if (ec && ec != asio::error::operation_aborted && !stopped_) {
      TW_LOG_ERROR(R"({} ignore IO error while reading from the socket: {} ({}), old_id="{}", new_id="{}")",
                   log_prefix(),
                   ec.value(),
                   ec.message(),
                   stream_id ? *stream_id : std::string{},
                   stream_->id());
    }
    return;
  }
  if (ec == asio::error::operation_aborted || stopped_) {
    reading_ = false;
    if (logger::should_log_protocol()) {
      const auto info = this->info();
      TW_LOG_PROTOCOL(R"([MCBP, IN] host="{}", port={}, rc={}, bytes_received={})",
                      info->endpoint_address,
                      info->endpoint_port,
                      ec ? ec.message() : "ok",
                      bytes_transferred);
    }
    return;
  }
  if (logger::should_log_protocol()) {
    const auto info = this->info();
    // the mask follows the frames across reads: a value may arrive in many pieces
    const auto masked = input_log_mask_.apply(input_buffer_.data(), bytes_transferred);
    TW_LOG_PROTOCOL(R"([MCBP, IN] host="{}", port={}, rc={}, bytes_received={}{:a})",
                    info->endpoint_address,
                    info->endpoint_port,
                    ec ? ec.message() : "ok",
                    bytes_transferred,
                    spdlog::to_hex(masked.begin(), masked.end(), 32));
  }
  last_active_ = std::chrono::steady_clock::now().time_since_epoch().count();
  if (ec) {
    reading_ = false;
    TW_LOG_ERROR(R"({} IO error while reading from the socket("{}"): {} ({}))",
                 log_prefix(),
                 stream_->id(),
                 ec.value(),
                 ec.message());
    note_handshake_io_failure(ec);
    return stop(retry_reason::socket_closed_while_in_flight);
  }
  // The frames are handed out straight from the read buffer, which takes the next read only once
  // the parser has kept what they left of it (a handler that throws leaves reading_ set, so no
  // read starts before a new connection replaces the parser).
  parser_.lend(input_buffer_.data(), bytes_transferred);
  bool read_more = false;
  {
    const frame_dispatch_scope scope(dispatching_frames_);
    read_more = dispatch_frames(generation);
  }
  parser_.retain();
  if (write_deferred_) {
    do_write();
  }
  if (read_more) {
    do_read();
  }
}

bool
mcbp_session_impl::dispatch_frames(std::uint64_t generation)
{
  // the trace lines of the frames below follow the log's state at the start of the read
  trace_frames_ = logger::should_log_anywhere(logger::level::trace);
  for (;;) {
    mcbp_message msg{};
    switch (parser_.next(msg)) {
      case mcbp_parser::result::ok: {
        if (stopped_) {
          return false;
        }
        if (trace_frames_) {
          TW_LOG_TRACE("{} MCBP recv {}", log_prefix(), protocol::printable_header{ msg.header });
        }
        if (bootstrapped_) {
          if (handler_) {
            handler_->handle(std::move(msg));
          }
        } else if (bootstrap_handler_) {
          // keep the handler alive while it runs: it may end the attempt that owns it
          auto handshake = bootstrap_handler_;
          handshake->handle(std::move(msg));
        }
        if (stopped_) {
          return false;
        }
        if (generation != connection_generation_ || !stream_->is_open()) {
          // the frame made the session drop this connection; the rest belongs to it
          return false;
        }
        break;
      }
      case mcbp_parser::result::need_data:
        reading_ = false;
        return !stopped_ && stream_->is_open();
      case mcbp_parser::result::failure:
        if (!bootstrapped_ && bootstrap_handler_) {
          // the node does not speak the protocol: the handshake ends saying so, not as a cancel
          auto handshake = bootstrap_handler_;
          if (handshake->reply_unparsable()) {
            return false;
          }
        }
        stop(retry_reason::kv_temporary_failure);
        return false;
    }
  }
}

void
mcbp_session_impl::send_or_queue(std::uint32_t opaque, std::vector<std::byte>&& frame)
{
  if (bootstrapped_ && stream_->is_open()) {
    write_and_flush(std::move(frame));
    return;
  }
  TW_LOG_DEBUG("{} the stream is not ready yet, put the message into pending buffer, opaque={}", log_prefix(), opaque);
  std::scoped_lock lock(pending_buffer_mutex_);
  if (bootstrapped_ && stream_->is_open()) {
    write_and_flush(std::move(frame));
    return;
  }
  pending_buffer_.emplace_back(std::move(frame));
}

void
mcbp_session_impl::write_and_subscribe(std::uint32_t opaque, std::vector<std::byte>&& frame, command_handler&& handler)
{
  // While the connection is up and no trace line of the frame is wanted, the completion and the
  // frame go in under one lock; otherwise the frame takes the way of any other (send_or_queue).
  const bool direct = bootstrapped_ && stream_->is_open() && !logger::should_log_anywhere(logger::level::trace);
  bool closed = false;
  bool duplicate = false;
  bool start = false;
  {
    std::scoped_lock lock(output_buffer_mutex_);
    // tested under the lock: stop sets the flag before it takes the handlers out
    if (stopped_) {
      closed = true;
    } else {
      duplicate = !command_handlers_.try_emplace(opaque, std::move(handler));
      if (!duplicate && direct) {
        queue_frame(std::move(frame));
        start = claim_write();
      }
    }
  }
  if (closed) {
    TW_LOG_WARNING(
      "{} MCBP cancel operation, while trying to write to closed session, opaque={}", log_prefix(), opaque);
    handler(
      errc::common::request_canceled, retry_reason::socket_closed_while_in_flight, io::mcbp_message{}, std::nullopt);
    return;
  }
  if (duplicate) {
    // sending the frame would hand its reply to the request already waiting under this opaque
    TW_LOG_WARNING("{} MCBP opaque already in use, the request is not sent, opaque={}", log_prefix(), opaque);
    handler(errc::network::request_already_queued, retry_reason::do_not_retry, io::mcbp_message{}, std::nullopt);
    return;
  }
  if (direct) {
    if (start) {
      schedule_write();
    }
    return;
  }
  send_or_queue(opaque, std::move(frame));
}

void
mcbp_session_impl::write_and_subscribe(const std::shared_ptr<mcbp::queue_request>& request,
                                       const std::shared_ptr<response_handler>& handler)
{
  const std::uint32_t opaque = request->packet.opaque;
  auto& encoded = frame_buffer();
  if (const auto ec = codec_.encode_packet(request->packet, encoded); ec) {
    TW_LOG_DEBUG("unable to encode packet. opaque={}, ec={}", opaque, ec.message());
    request->try_callback({}, ec);
    return;
  }
  bool closed = false;
  bool duplicate = false;
  {
    std::scoped_lock lock(operations_mutex_);
    if (stopped_) {
      closed = true;
    } else if (operation_nodes_.try_emplace(operations_, opaque, std::make_pair(request, handler))) {
      request->awaiting_map(weak_from_this());
    } else {
      duplicate = true;
    }
  }
  if (closed) {
    TW_LOG_WARNING("cancel operation while trying to write to closed mcbp session, opaque={}", opaque);
    handler->handle_response(request,
                             errc::common::request_canceled,
                             retry_reason::socket_closed_while_in_flight,
                             io::mcbp_message{},
                             std::nullopt);
    return;
  }
  if (duplicate) {
    TW_LOG_WARNING("{} MCBP opaque already in use, the request is not sent, opaque={}", log_prefix(), opaque);
    handler->handle_response(
      request, errc::network::request_already_queued, retry_reason::do_not_retry, io::mcbp_message{}, std::nullopt);
    return;
  }
  // a small frame is copied into the output, and the buffer stays with this thread
  send_or_queue(opaque, std::move(encoded));
}

void
mcbp_session_impl::remove_request(const std::shared_ptr<mcbp::queue_request>& request)
{
  std::scoped_lock lock(operations_mutex_);
  operation_nodes_.erase(operations_, request->packet.opaque);
}

bool
mcbp_session_impl::cancel(std::uint32_t opaque, std::error_code ec, retry_reason reason)
{
  if (stopped_) {
    return false;
  }
  command_handler handler{};
  {
    std::scoped_lock lock(output_buffer_mutex_);
    auto* entry = command_handlers_.find(opaque);
    if (entry == nullptr) {
      return false;
    }
    TW_LOG_DEBUG("{} MCBP cancel operation, opaque={}, ec={} ({})", log_prefix(), opaque, ec.value(), ec.message());
    if (!*entry) {
      return false;
    }
    handler = std::move(*entry);
    command_handlers_.erase(opaque);
  }
  handler(ec, reason, io::mcbp_message{}, std::nullopt);
  return true;
}

std::optional<key_value_error_map_info>
mcbp_session_impl::decode_error_code(std::uint16_t status) const
{
  if (executor_.running_in_this_thread()) {
    // the thread that replaces the map
    return error_map_ ? error_map_->find(status) : std::nullopt;
  }
  std::shared_ptr<const mcbp_error_entries> map{};
  {
    std::scoped_lock lock(info_mutex_);
    map = error_map_;
  }
  if (!map) {
    return std::nullopt;
  }
  return map->find(status);
}

bool
mcbp_session_impl::match_response(protocol::client_opcode opcode,
                                  std::uint16_t status,
                                  std::uint32_t opaque,
                                  io::mcbp_message&& msg)
{
  command_handler handler{};
  {
    std::scoped_lock lock(output_buffer_mutex_);
    command_handlers_.take_if(opaque, handler, [](const command_handler& entry) { return static_cast<bool>(entry); });
  }
  const auto reason = status == static_cast<std::uint16_t>(protocol::key_value_status_code::not_my_vbucket)
                        ? retry_reason::kv_not_my_vbucket
                        : retry_reason::do_not_retry;
  // every reply carries the error map's entry for its status, success included: handlers and
  // error contexts read it whatever the outcome. Replies are matched on the executor, where the
  // handshake also sets the map, so it is read here without the lock and without a reference of
  // its own: the map is replaced only by the handshake of a later connection, whose replies are
  // dispatched by a later read, never while this reply's handler runs.
  const auto* entries = error_map_.get();
  const auto& error_info = entries != nullptr ? entries->find(status) : mcbp_error_entries::none();
  // success, the status of most replies, maps to no error whatever the opcode
  const std::error_code ec = status == static_cast<std::uint16_t>(protocol::key_value_status_code::success)
                               ? std::error_code{}
                               : protocol::map_status_code(opcode, status);
  if (handler) {
    handler(ec, reason, std::move(msg), error_info);
    return true;
  }
  std::shared_ptr<mcbp::queue_request> request{};
  std::shared_ptr<response_handler> response_handler{};
  {
    std::scoped_lock lock(operations_mutex_);
    if (auto it = operations_.find(opaque); it != operations_.end() && it->second.first) {
      request = it->second.first;
      response_handler = it->second.second;
      if (!request->multi_response) {
        request->awaiting_map({});
        operation_nodes_.erase(operations_, it);
      }
    }
  }
  if (request) {
    if (response_handler) {
      response_handler->handle_response(request, ec, reason, std::move(msg), error_info);
    }
    return true;
  }
  return false;
}

void
mcbp_session_impl::message_handler::handle(io::mcbp_message&& msg)
{
  if (!session_) {
    return;
  }
  auto& session = *session_;
  const auto magic_byte = static_cast<std::uint8_t>(msg.header[0]);
  const auto opcode_byte = static_cast<std::uint8_t>(msg.header[1]);
  switch (magic_byte) {
    case static_cast<std::uint8_t>(protocol::magic::client_response):
    case static_cast<std::uint8_t>(protocol::magic::alt_client_response):
      break;
    case static_cast<std::uint8_t>(protocol::magic::server_request):
      if (opcode_byte == 0x01) {
        session.handle_config_push(std::move(msg));
      }
      return;
    case static_cast<std::uint8_t>(protocol::magic::client_request):
    case static_cast<std::uint8_t>(protocol::magic::alt_client_request):
    case static_cast<std::uint8_t>(protocol::magic::server_response):
      // the header alone, never the body: a document's value or a login step's reply
      TW_LOG_WARNING("{} unexpected magic: {} (opcode={:x}, opaque={}, body of {} bytes){:a}",
                     session.log_prefix(),
                     static_cast<protocol::magic>(magic_byte),
                     opcode_byte,
                     opaque_of(msg),
                     msg.body.size(),
                     spdlog::to_hex(msg.header.begin(), msg.header.end(), 32));
      return;
    default:
      return;
  }
  if (!protocol::is_known_opcode(opcode_byte)) {
    return;
  }
  const auto opcode = static_cast<protocol::client_opcode>(opcode_byte);
  const std::uint16_t status = msg.status();
  if (protocol::facts_of(opcode).matched_by_opaque) {
    if (status == static_cast<std::uint16_t>(protocol::key_value_status_code::not_my_vbucket)) {
      session.handle_not_my_vbucket(msg);
    }
    const std::uint32_t opaque = opaque_of(msg);
    if (session.match_response(opcode, status, opaque, std::move(msg))) {
      if (session.trace_frames_) {
        TW_LOG_TRACE("{} MCBP invoked operation handler: opcode={}, opaque={}, status={}",
                     session.log_prefix(),
                     opcode,
                     opaque,
                     protocol::describe_status(status));
      }
    } else {
      TW_LOG_DEBUG("{} unexpected orphan response: opcode={}, opaque={}, status={}",
                   session.log_prefix(),
                   opcode,
                   opaque,
                   protocol::describe_status(status));
    }
    return;
  }
  if (opcode == protocol::client_opcode::get_cluster_config) {
    session.handle_config_reply(std::move(msg));
    return;
  }
  // the header alone, never the body: it may hold a document's value
  TW_LOG_WARNING("{} unexpected client response: opcode={}, opaque={}, body of {} bytes{:a})",
                 session.log_prefix(),
                 opcode,
                 opaque_of(msg),
                 msg.body.size(),
                 spdlog::to_hex(msg.header.begin(), msg.header.end(), 32));
}
} // namespace tarnwick::core::io
