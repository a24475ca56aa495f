/*
 * Sends one SRV query to a nameserver and hands the outcome to a handler. dns_client checks the
 * name and address, then creates a dns_srv_command, which encodes the query in its constructor and
 * sends it by UDP in execute. A failed send or receive, the UDP deadline, or an answer that is
 * truncated or does not decode leads to retry_with_tcp, whose chain is connect, write, length,
 * body. Results and failures end in deliver, which cancels what is still pending. The completions
 * share the buffers and two flags: retrying_with_tcp_ admits one TCP attempt, and delivered_ makes
 * late completions do nothing.
 */
#include "core/io/dns_client.hxx"

#include "core/crypto/random_generator_provider.hxx"
#include "core/error_codes.hxx"
#include "core/io/dns_message.hxx"
#include "core/io/dns_name_check.hxx"
#include "core/logger/logger.hxx"
#include "core/utils/deadline.hxx"
#include "core/utils/join_strings.hxx"

#include <asio/error.hpp>
#include <asio/post.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <spdlog/fmt/bin_to_hex.h>

#include <algorithm>
#include <string_view>
#include <utility>

// A macro and not a function, so that __LINE__ is the line of the log call. The UDP and deadline
// handlers log under the name of execute too, because they continue what it started.
#define TW_DNS_LOG_EXECUTE(lvl, ...)                                                                                   \
  TW_LOG_AT("core/io/dns_client", __LINE__, "tarnwick::core::io::dns::dns_srv_command::execute", (lvl), __VA_ARGS__)
#define TW_DNS_LOG_TCP(lvl, ...)                                                                                       \
  TW_LOG_AT(                                                                                                           \
    "core/io/dns_client", __LINE__, "tarnwick::core::io::dns::dns_srv_command::retry_with_tcp", (lvl), __VA_ARGS__)

namespace tarnwick::core::io::dns {
namespace {
// A plain DNS answer over UDP fits in 512 bytes; a longer one arrives cut short with tc set, which
// sends the command to TCP.
constexpr std::size_t udp_answer_size = 512;

// The result refers to the bytes and does not copy them, so the buffer has to stay unchanged until
// the log line is formatted. The dump shows 32 bytes per row.
auto
hex_dump(const std::byte* data, std::size_t size)
{
  const auto* first = reinterpret_cast<const std::uint8_t*>(data);
  return spdlog::to_hex(first, first + size, 32);
}

std::string
rc_text(std::error_code ec)
{
  return ec ? ec.message() : std::string{ "ok" };
}

// Asio completes a cancelled wait or transfer with operation_aborted. The handlers treat it as a
// sign that another path has taken over, not as a failure: they neither retry nor deliver on it.
bool
is_cancelled(std::error_code ec)
{
  return ec == asio::error::operation_aborted;
}

// An ID an off-path sender cannot guess. Should the system's random source be unavailable, the
// lookup still goes out, with the provider's own clock fallback.
std::uint16_t
random_query_id()
{
  // The ID field of a DNS header is 16 bits wide, so only the low bits are kept: 0x12345678 would
  // become 0x5678.
  return static_cast<std::uint16_t>(RandomGeneratorProvider::next_or_clock());
}

// Keeps the order of the answers and drops their priority and weight, so a caller cannot sort by
// them afterwards. A message without SRV answers gives an empty list, which is delivered as a
// success.
std::vector<srv_target>
make_targets(const dns_message& message)
{
  std::vector<srv_target> targets;
  targets.reserve(message.answers.size());
  for (const auto& answer : message.answers) {
    targets.push_back({ utils::join_strings(answer.target, "."), answer.port });
  }
  return targets;
}
} // namespace

// Does no I/O: it only prepares the query bytes, so that execute and the TCP attempt can send the
// same ones. shared_from_this does not work inside a constructor, which is why starting the
// operations is left to execute.
dns_srv_command::dns_srv_command(asio::io_context& ctx,
                                 const std::string& name,
                                 const std::string& service,
                                 const asio::ip::address& address,
                                 std::uint16_t port,
                                 dns_srv_handler handler)
  : total_deadline_{ ctx }
  , udp_deadline_{ ctx }
  , udp_socket_{ ctx }
  , tcp_socket_{ ctx }
  , nameserver_endpoint_{ address, port }
  , handler_{ std::move(handler) }
  , id_{ random_query_id() }
{
  dns_message query{};
  // The ID is kept in id_ as well, because on_udp_receive compares it with the first two bytes of
  // each datagram.
  query.header.id = id_;
  query.header.rd = true;
  // encode_dns_message writes the number of questions it finds in the list, so this count has to
  // agree with the single push_back below.
  query.header.qdcount = 1;
  dns_question question{};
  question.qname = srv_question_name(service, name);
  query.questions.push_back(std::move(question));
  send_buffer_ = encode_dns_message(query);
}

std::string
dns_srv_command::address_text() const
{
  return nameserver_endpoint_.address().to_string();
}

// Needs a command owned by a shared_ptr, since each completion handler captures shared_from_this.
// Both timers count from this call, so the UDP time is part of the total and TCP gets what
// remains: with 500 ms in total and 250 ms for UDP, a TCP attempt begun at the UDP deadline has
// about 250 ms.
void
dns_srv_command::execute(std::chrono::milliseconds total_timeout, std::chrono::milliseconds udp_timeout)
{
  const auto address = address_text();
  const auto port = nameserver_endpoint_.port();
  TW_DNS_LOG_EXECUTE(logger::level::trace,
                     R"(Query DNS-SRV (UDP) address="{}:{}", udp_timeout={}ms, total_timeout={}ms)",
                     address,
                     port,
                     udp_timeout.count(),
                     total_timeout.count());

  // The socket has to be of the same family as the nameserver's address, or the send to it would
  // fail.
  const auto protocol = nameserver_endpoint_.address().is_v6() ? asio::ip::udp::v6() : asio::ip::udp::v4();
  std::error_code ec;
  udp_socket_.open(protocol, ec);
  // No timer or transfer has been started yet, so the handler runs inside this call and the
  // command ends with it. There is no TCP attempt in this case.
  if (ec) {
    return deliver(ec);
  }
  TW_LOG_PROTOCOL(R"([DNS, UDP, OUT] host="{}", port={}, buffer_size={}{:a})",
                  address,
                  port,
                  send_buffer_.size(),
                  hex_dump(send_buffer_.data(), send_buffer_.size()));
  const asio::ip::udp::endpoint udp_endpoint{ nameserver_endpoint_.address(), port };
  udp_socket_.async_send_to(asio::buffer(send_buffer_),
                            udp_endpoint,
                            [self = shared_from_this()](std::error_code send_ec, std::size_t bytes_sent) {
                              self->on_udp_send(send_ec, bytes_sent);
                            });

  // Stopped as soon as a matching reply arrives or UDP fails; the total deadline below keeps
  // running through the TCP attempt.
  udp_deadline_.expires_at(utils::saturating_deadline(udp_timeout));
  udp_deadline_.async_wait([self = shared_from_this()](std::error_code wait_ec) { self->on_udp_deadline(wait_ec); });
  total_deadline_.expires_at(utils::saturating_deadline(total_timeout));
  total_deadline_.async_wait(
    [self = shared_from_this()](std::error_code wait_ec) { self->on_total_deadline(wait_ec); });
}

void
dns_srv_command::on_udp_send(std::error_code ec, std::size_t bytes_sent)
{
  TW_LOG_PROTOCOL(R"([DNS, UDP, OUT] host="{}", port={}, rc={}, bytes_sent={})",
                  address_text(),
                  nameserver_endpoint_.port(),
                  rc_text(ec),
                  bytes_sent);
  // The timers may have ended the lookup while this completion was waiting to run.
  if (delivered_) {
    return;
  }
  // Reading starts only after the datagram has gone out; the UDP deadline already running covers
  // the wait for the reply.
  if (!ec) {
    return do_udp_receive();
  }
  // Stopped before the switch to TCP, so that the timer does not announce a UDP timeout for an
  // attempt that has already failed.
  udp_deadline_.cancel();
  // A cancelled send means on_udp_deadline or deliver has acted, and the first of these starts TCP
  // itself.
  if (is_cancelled(ec)) {
    return;
  }
  TW_DNS_LOG_EXECUTE(logger::level::debug,
                     R"(DNS UDP write operation has got error, retrying with TCP, address="{}:{}", ec={})",
                     address_text(),
                     nameserver_endpoint_.port(),
                     ec.message());
  retry_with_tcp();
}

void
dns_srv_command::do_udp_receive()
{
  // Back to full size before each receive. The buffer is a member because it has to outlive this
  // call, until the completion runs.
  receive_buffer_.resize(udp_answer_size);
  udp_socket_.async_receive_from(asio::buffer(receive_buffer_),
                                 udp_sender_,
                                 [self = shared_from_this()](std::error_code ec, std::size_t bytes_received) {
                                   self->on_udp_receive(ec, bytes_received);
                                 });
}

// Sorts a datagram into three cases: a foreign one is dropped and the wait goes on, an incomplete
// one leads to TCP, a whole one ends the lookup. The response code in the header is not looked at,
// so a reply without SRV records counts as a success with no targets.
void
dns_srv_command::on_udp_receive(std::error_code ec, std::size_t bytes_received)
{
  TW_LOG_PROTOCOL(R"([DNS, UDP, IN] host="{}", port={}, rc={}, bytes_received={}{:a})",
                  address_text(),
                  nameserver_endpoint_.port(),
                  rc_text(ec),
                  bytes_received,
                  hex_dump(receive_buffer_.data(), ec ? 0 : bytes_received));
  if (delivered_) {
    return;
  }
  if (ec) {
    udp_deadline_.cancel();
    if (is_cancelled(ec)) {
      return;
    }
    TW_DNS_LOG_EXECUTE(logger::level::debug,
                       R"(DNS UDP read operation has got error, retrying with TCP, address="{}:{}", ec={})",
                       address_text(),
                       nameserver_endpoint_.port(),
                       ec.message());
    return retry_with_tcp();
  }

  // Anyone can send us a datagram: only the nameserver's reply to this query counts.
  const bool from_nameserver =
    udp_sender_.address() == nameserver_endpoint_.address() && udp_sender_.port() == nameserver_endpoint_.port();
  // The ID travels high byte first: for id_ 0x1a2b the reply has to begin with 0x1a, 0x2b. The
  // size test comes first because the buffer is always 512 bytes long and would otherwise offer
  // bytes this datagram did not bring.
  const bool same_id = bytes_received >= 2 && std::to_integer<std::uint16_t>(receive_buffer_[0]) == (id_ >> 8U) &&
                       std::to_integer<std::uint16_t>(receive_buffer_[1]) == (id_ & 0xffU);
  if (!from_nameserver || !same_id) {
    // once the deadline has moved on to TCP, nobody waits for this socket any more
    if (!retrying_with_tcp_.load()) {
      // The UDP deadline is left as it is, so a stream of foreign datagrams cannot prolong the UDP
      // attempt.
      do_udp_receive();
    }
    return;
  }

  // Only a matching reply stops this timer. If it has already expired and its handler is queued,
  // delivered_ or retrying_with_tcp_ keeps that handler from doing anything twice.
  udp_deadline_.cancel();
  // Cut to what arrived, because the decoder takes the vector's size as the end of the message.
  receive_buffer_.resize(bytes_received);
  const auto answer = decode_dns_message(receive_buffer_);
  if (!answer || answer->header.tc) {
    // an answer that does not decode is treated like a truncated one: TCP may still give a
    // whole answer
    std::error_code ignored;
    // UDP has nothing more to give. The total deadline stays armed and now limits the TCP attempt.
    udp_socket_.close(ignored);
    TW_DNS_LOG_EXECUTE(logger::level::debug, "DNS UDP read operation returned truncated response, retrying with TCP");
    return retry_with_tcp();
  }
  total_deadline_.cancel();
  auto targets = make_targets(*answer);
  TW_DNS_LOG_EXECUTE(logger::level::debug, "DNS UDP returned {} records", targets.size());
  deliver({}, std::move(targets));
}

// The wait ends as cancelled when UDP has finished in time; otherwise UDP is given up and TCP
// takes over.
void
dns_srv_command::on_udp_deadline(std::error_code ec)
{
  if (is_cancelled(ec) || delivered_) {
    return;
  }
  std::error_code ignored;
  // Pending UDP work completes with operation_aborted, on which its handlers return without a
  // retry. That is why this method has to call retry_with_tcp itself.
  udp_socket_.cancel(ignored);
  TW_DNS_LOG_EXECUTE(
    logger::level::debug,
    R"(DNS UDP deadline has been reached, cancelling UDP operation and fall back to TCP, address="{}:{}")",
    address_text(),
    nameserver_endpoint_.port());
  retry_with_tcp();
}

// Ends the lookup in whatever stage it is; deliver cancels the sockets, so no operation has to be
// stopped here.
void
dns_srv_command::on_total_deadline(std::error_code ec)
{
  if (is_cancelled(ec) || delivered_) {
    return;
  }
  TW_DNS_LOG_EXECUTE(
    logger::level::debug,
    R"(DNS deadline has been reached, cancelling in-flight operations (tcp.is_open={}, address="{}:{}"))",
    tcp_socket_.is_open(),
    address_text(),
    nameserver_endpoint_.port());
  deliver(errc::common::unambiguous_timeout);
}

void
dns_srv_command::retry_with_tcp()
{
  // exchange returns the former value: the first caller gets false and goes on, a later one gets
  // true and leaves. A failed receive and an expired UDP deadline can both ask, and a second run
  // would open the socket again.
  if (retrying_with_tcp_.exchange(true)) {
    return;
  }
  // a saturated deadline (time_point::min() for a negative timeout) must not overflow here
  const auto now = std::chrono::steady_clock::now();
  const auto expiry = total_deadline_.expiry();
  // Used for the log line only; total_deadline_ is not restarted and goes on limiting the attempt.
  // Past the expiry it shows 0.
  const auto time_left =
    expiry > now ? std::chrono::duration_cast<std::chrono::milliseconds>(expiry - now) : std::chrono::milliseconds{ 0 };
  TW_DNS_LOG_TCP(logger::level::trace,
                 R"(Query DNS-SRV (TCP) address="{}:{}", time_left={}ms)",
                 address_text(),
                 nameserver_endpoint_.port(),
                 time_left.count());

  const auto protocol = nameserver_endpoint_.address().is_v6() ? asio::ip::tcp::v6() : asio::ip::tcp::v4();
  std::error_code ec;
  tcp_socket_.open(protocol, ec);
  if (!ec) {
    // Lets the small query leave at once instead of waiting to be joined with later data. Skipped
    // when open failed, since this call would overwrite that error.
    tcp_socket_.set_option(asio::ip::tcp::no_delay{ true }, ec);
  }
  if (ec) {
    // Posted so that on_tcp_connect, which handles the failure, runs from the context and not
    // inside the caller of this method.
    return asio::post(tcp_socket_.get_executor(), [self = shared_from_this(), ec]() { self->on_tcp_connect(ec); });
  }
  tcp_socket_.async_connect(nameserver_endpoint_, [self = shared_from_this()](std::error_code connect_ec) {
    self->on_tcp_connect(connect_ec);
  });
}

// A connection error is final, as UDP has been given up by now.
void
dns_srv_command::on_tcp_connect(std::error_code ec)
{
  if (delivered_ || is_cancelled(ec)) {
    return;
  }
  if (ec) {
    TW_DNS_LOG_TCP(logger::level::debug,
                   R"(DNS TCP connection has been aborted, address="{}:{}", ec={})",
                   address_text(),
                   nameserver_endpoint_.port(),
                   ec.message());
    return deliver(ec);
  }
  const auto size = send_buffer_.size();
  // Over TCP a message is preceded by its length in two bytes, high byte first: 39 bytes of query
  // give 0x00, 0x27 and a buffer of 41. The query is changed in place, so this must run once per
  // command, which retrying_with_tcp_ ensures; a second run would count the first prefix as part
  // of the message.
  send_buffer_.insert(send_buffer_.begin(),
                      { static_cast<std::byte>((size >> 8U) & 0xffU), static_cast<std::byte>(size & 0xffU) });
  TW_LOG_PROTOCOL(R"([DNS, TCP, OUT] host="{}", port={}, buffer_size={}{:a})",
                  address_text(),
                  nameserver_endpoint_.port(),
                  send_buffer_.size(),
                  hex_dump(send_buffer_.data(), send_buffer_.size()));
  asio::async_write(tcp_socket_,
                    asio::buffer(send_buffer_),
                    [self = shared_from_this()](std::error_code write_ec, std::size_t bytes_sent) {
                      self->on_tcp_write(write_ec, bytes_sent);
                    });
}

void
dns_srv_command::on_tcp_write(std::error_code ec, std::size_t bytes_sent)
{
  TW_LOG_PROTOCOL(R"([DNS, TCP, OUT] host="{}", port={}, rc={}, bytes_sent={})",
                  address_text(),
                  nameserver_endpoint_.port(),
                  rc_text(ec),
                  bytes_sent);
  if (delivered_ || is_cancelled(ec)) {
    return;
  }
  if (ec) {
    TW_DNS_LOG_TCP(logger::level::debug,
                   R"(DNS TCP write operation has been aborted, address="{}:{}", ec={})",
                   address_text(),
                   nameserver_endpoint_.port(),
                   ec.message());
    return deliver(ec);
  }
  // async_read succeeds only once the whole buffer is filled, so without an error both length
  // bytes are there.
  asio::async_read(tcp_socket_,
                   asio::buffer(tcp_length_),
                   [self = shared_from_this()](std::error_code read_ec, std::size_t bytes_received) {
                     self->on_tcp_length(read_ec, bytes_received);
                   });
}

void
dns_srv_command::on_tcp_length(std::error_code ec, std::size_t bytes_received)
{
  TW_LOG_PROTOCOL(R"([DNS, TCP, IN] host="{}", port={}, rc={}, bytes_received={}{:a})",
                  address_text(),
                  nameserver_endpoint_.port(),
                  rc_text(ec),
                  bytes_received,
                  spdlog::to_hex(tcp_length_, tcp_length_ + bytes_received, 32));
  if (delivered_ || is_cancelled(ec)) {
    return;
  }
  if (ec) {
    TW_DNS_LOG_TCP(logger::level::debug,
                   R"(DNS TCP buf size read operation has been aborted, address="{}:{}", ec={})",
                   address_text(),
                   nameserver_endpoint_.port(),
                   ec.message());
    return deliver(ec);
  }
  // two bytes bound the allocation to 64 KiB whatever the server announces
  const std::size_t length = (static_cast<std::size_t>(tcp_length_[0]) << 8U) | tcp_length_[1];
  // Bytes 0x01, 0x2c announce 300 bytes. An announced length of 0 gives an empty buffer, whose
  // read ends at once; the decoder then rejects it and the handler gets protocol_error.
  receive_buffer_.resize(length);
  TW_DNS_LOG_TCP(logger::level::debug, "DNS TCP schedule read of {} bytes", length);
  asio::async_read(tcp_socket_,
                   asio::buffer(receive_buffer_),
                   [self = shared_from_this()](std::error_code read_ec, std::size_t received) {
                     self->on_tcp_body(read_ec, received);
                   });
}

void
dns_srv_command::on_tcp_body(std::error_code ec, std::size_t bytes_received)
{
  TW_LOG_PROTOCOL(R"([DNS, TCP, IN] host="{}", port={}, rc={}, bytes_received={}{:a})",
                  address_text(),
                  nameserver_endpoint_.port(),
                  rc_text(ec),
                  bytes_received,
                  hex_dump(receive_buffer_.data(), std::min(bytes_received, receive_buffer_.size())));
  // A cancelled read comes from deliver, which has already called the handler.
  if (delivered_ || is_cancelled(ec)) {
    return;
  }
  if (ec) {
    TW_DNS_LOG_TCP(logger::level::debug,
                   R"(DNS TCP read operation has been aborted, address="{}:{}", ec={})",
                   address_text(),
                   nameserver_endpoint_.port(),
                   ec.message());
    return deliver(ec);
  }
  // Success means the buffer was filled, so this keeps its size. The tc flag is not examined here,
  // as there is no further transport to turn to.
  receive_buffer_.resize(bytes_received);
  const auto answer = decode_dns_message(receive_buffer_);
  if (!answer) {
    // no second chance after TCP: a malformed answer is the server breaking the protocol
    return deliver(errc::network::protocol_error);
  }
  auto targets = make_targets(*answer);
  TW_DNS_LOG_TCP(logger::level::debug, "DNS TCP returned {} records", targets.size());
  deliver({}, std::move(targets));
}

// The single place where the completions call the handler. The flag is set before anything else,
// so a second call, even one made from inside the handler, returns at once.
void
dns_srv_command::deliver(std::error_code ec, std::vector<srv_target> targets)
{
  if (delivered_) {
    return;
  }
  delivered_ = true;
  // what is still pending completes as cancelled, so the command goes away soon after
  std::error_code ignored;
  total_deadline_.cancel();
  udp_deadline_.cancel();
  // The TCP socket is still closed when UDP was enough, and cancelling a socket that is not open
  // only yields an error.
  if (udp_socket_.is_open()) {
    udp_socket_.cancel(ignored);
  }
  if (tcp_socket_.is_open()) {
    tcp_socket_.cancel(ignored);
  }
  // Moved to a local so that the command no longer holds the handler, or what it captured, while
  // the last cancelled operations keep the command alive. The call comes last, after all state is
  // settled.
  auto handler = std::move(handler_);
  handler_ = nullptr;
  handler(dns_srv_response{ ec, std::move(targets) });
}

// Only a reference is kept, so the context has to outlive the client.
dns_client::dns_client(asio::io_context& ctx)
  : ctx_{ ctx }
{
}

void
dns_client::lookup_srv(const std::string& name,
                       const std::string& service,
                       const dns_config& config,
                       dns_srv_handler&& handler)
{
  // Tested before the name, so without a nameserver even an invalid name gives an empty success.
  if (config.nameserver().empty()) {
    return handler(dns_srv_response{});
  }
  // a name DNS cannot carry is not sent: a nameserver would refuse it or answer another question
  if (auto invalid = check_dns_name(srv_question_name(service, name)); invalid) {
    return handler(dns_srv_response{ invalid, {} });
  }
  std::error_code ec;
  // IPv6 is tried first; when both parsers refuse the text, the handler gets the error of the IPv4
  // one.
  asio::ip::address address = asio::ip::make_address_v6(config.nameserver(), ec);
  if (ec) {
    address = asio::ip::make_address_v4(config.nameserver(), ec);
  }
  if (ec) {
    return handler(dns_srv_response{ ec, {} });
  }
  // The handler is moved away here, so no later line may use it. This pointer ends with the call;
  // from then on the pending operations own the command.
  const auto command =
    std::make_shared<dns_srv_command>(ctx_, name, service, address, config.port(), std::move(handler));
  // UDP may use half of the time, rounded down: 501 ms gives 250 ms. The rest is left for TCP.
  command->execute(config.timeout(), config.timeout() / 2);
}
} // namespace tarnwick::core::io::dns
