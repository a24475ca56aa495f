#include "bench/support/native_server.hxx"

#include "bench/support/nonblocking_stream.hxx"
#include "bench/support/tls_contexts.hxx"

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tarnwick::bench {
namespace {
constexpr std::size_t header_size = 24;
// The clients only send NOOPs, bootstrap frames, small documents and small request heads:
// anything larger is a broken peer, and its connection is dropped.
constexpr std::size_t max_input = 1U << 20U;
// Output still queued beyond this stops reading from that connection until it drains.
constexpr std::size_t max_pending_output = 4U << 20U;

std::uint32_t
load_u32(const std::uint8_t* p)
{
  return (std::uint32_t{ p[0] } << 24U) | (std::uint32_t{ p[1] } << 16U) | (std::uint32_t{ p[2] } << 8U) | p[3];
}

std::uint16_t
load_u16(const std::uint8_t* p)
{
  return static_cast<std::uint16_t>((p[0] << 8U) | p[1]);
}

void
append_text(std::vector<std::uint8_t>& out, std::string_view text)
{
  out.insert(out.end(), text.begin(), text.end());
}

std::string
cluster_map(std::uint16_t port, std::uint16_t analytics_port)
{
  const auto p = std::to_string(port);
  const auto analytics = analytics_port == 0 ? std::string{} : R"(,"tzan":)" + std::to_string(analytics_port);
  return R"({"rev":1,"revEpoch":1,"name":"default","uuid":"bench","nodeLocator":"vbucket",)"
         R"("bucketCapabilitiesVer":"","bucketCapabilities":["collections","xattr","cccp","nodesExt"],)"
         R"("nodesExt":[{"services":{"kv":)" +
         p + analytics +
         R"(},"hostname":"127.0.0.1","nodeUUID":"bench-node","thisNode":true}],)"
         R"("vBucketServerMap":{"hashAlgorithm":"CRC","numReplicas":0,"serverList":["127.0.0.1:)" +
         p + R"("],"vBucketMap":[[0]]},"clusterName":"bench","clusterUUID":"bench"})";
}

// One key-value reply: its parts point into the server's settings, the tables below or `token`.
struct reply
{
  std::uint16_t status{ 0 };
  std::uint8_t datatype{ 0 };
  std::uint64_t cas{ 0 };
  std::string_view extras{};
  std::string_view value{};
  std::array<std::uint8_t, 16> token{};
};

// the user flags of every document
constexpr std::string_view document_flags{ "\x02\x00\x00\x06", 4 };
// manifest uid 0, collection id 0
constexpr std::string_view collection_id_extras{ "\0\0\0\0\0\0\0\0\0\0\0\0", 12 };

constexpr std::string_view error_map =
  R"({"version":2,"revision":1,"errors":{"0":{"name":"SUCCESS","desc":"Success","attrs":["success"]}}})";

struct connection
{
  explicit connection(int fd, SSL_CTX* tls)
    : stream{ fd, tls, true }
  {
  }

  nonblocking_stream stream;
  std::vector<std::uint8_t> in = std::vector<std::uint8_t>(64 * 1024);
  std::size_t in_size{ 0 };
  // where the search for the end of an HTTP head resumes
  std::size_t scanned{ 0 };
  std::vector<std::uint8_t> out{};
  std::size_t out_offset{ 0 };
  // HTTP replies owed, written straight from the one copy the server holds: a large reply is not
  // copied per request
  std::size_t replies_due{ 0 };
  std::size_t reply_offset{ 0 };
  std::uint32_t interest{ EPOLLIN };
  // the connection's HELLO asked for mutation tokens: mutation replies carry 16 bytes of extras
  bool mutation_tokens{ false };
  // sequence number of the connection's last mutation
  std::uint64_t seqno{ 0 };
};

// Whether a HELLO value (a list of two-byte features) asks for `feature`.
bool
hello_asks_for(const std::uint8_t* value, std::size_t size, std::uint16_t feature)
{
  for (std::size_t i = 0; i + 2 <= size; i += 2) {
    if (load_u16(value + i) == feature) {
      return true;
    }
  }
  return false;
}

void
store_u32(std::uint8_t* p, std::uint32_t v)
{
  p[0] = static_cast<std::uint8_t>(v >> 24U);
  p[1] = static_cast<std::uint8_t>(v >> 16U);
  p[2] = static_cast<std::uint8_t>(v >> 8U);
  p[3] = static_cast<std::uint8_t>(v);
}

void
store_u64(std::uint8_t* p, std::uint64_t v)
{
  store_u32(p, static_cast<std::uint32_t>(v >> 32U));
  store_u32(p + 4, static_cast<std::uint32_t>(v));
}

constexpr std::uint16_t feature_mutation_seqno = 0x04;
constexpr std::uint8_t datatype_json = 0x01;
// the CAS of the one document every key names
constexpr std::uint64_t document_cas = 0x1234'5678'9abc'def0;
constexpr std::uint64_t partition_uuid = 0xbe5c'0000'0000'0001;
constexpr std::uint16_t status_unknown_collection = 0x88;
} // namespace

// What every loop of one server shares.
struct native_server::settings
{
  server_protocol protocol{};
  std::string map{};
  // the value of every document
  std::string document{};
  std::string http_reply{};
  SSL_CTX* tls{ nullptr };
};

// One epoll thread and the connections it serves. The first loop also accepts, handing the new
// connections to the loops in turn.
struct native_server::loop
{
  loop(const settings& s, int listening)
    : config{ s }
    , listener{ listening }
  {
    epoll = ::epoll_create1(EPOLL_CLOEXEC);
    wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    watch(wake, &wake);
  }

  ~loop()
  {
    stop();
    connections.clear();
    ::close(wake);
    ::close(epoll);
  }

  loop(const loop&) = delete;
  loop& operator=(const loop&) = delete;

  void start(std::vector<std::unique_ptr<loop>>* all)
  {
    if (listener >= 0) {
      peers = all;
      watch(listener, &listener);
    }
    thread = std::thread([this]() { run(); });
    pthread_getcpuclockid(thread.native_handle(), &clock);
  }

  void stop()
  {
    if (thread.joinable()) {
      const std::uint64_t one = 1;
      (void)::write(wake, &one, sizeof(one));
      thread.join();
    }
  }

  void watch(int fd, void* tag) const
  {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.ptr = tag;
    ::epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &event);
  }

  // Takes a new connection; called from the accepting loop's thread.
  void adopt(int fd)
  {
    auto c = std::make_unique<connection>(fd, config.tls);
    auto* raw = c.get();
    {
      std::scoped_lock lock(mutex);
      connections.emplace(fd, std::move(c));
    }
    watch(fd, raw);
  }

  void run()
  {
    std::array<epoll_event, 64> events{};
    while (true) {
      const int n = ::epoll_wait(epoll, events.data(), static_cast<int>(events.size()), -1);
      for (int i = 0; i < n; ++i) {
        void* tag = events[static_cast<std::size_t>(i)].data.ptr;
        if (tag == &wake) {
          return;
        }
        if (tag == &listener) {
          accept_all();
          continue;
        }
        serve(*static_cast<connection*>(tag));
      }
    }
  }

  void accept_all()
  {
    while (true) {
      const int fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        return;
      }
      const int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
      (*peers)[next_peer++ % peers->size()]->adopt(fd);
    }
  }

  void drop(connection& c)
  {
    ::epoll_ctl(epoll, EPOLL_CTL_DEL, c.stream.fd(), nullptr);
    std::scoped_lock lock(mutex);
    connections.erase(c.stream.fd());
  }

  [[nodiscard]] std::size_t pending_output(const connection& c) const
  {
    return c.out.size() - c.out_offset + c.replies_due * config.http_reply.size() - c.reply_offset;
  }

  // Writes what is queued; false when the connection broke.
  bool flush(connection& c) const
  {
    while (c.out_offset < c.out.size()) {
      const auto n = c.stream.write_some(c.out.data() + c.out_offset, c.out.size() - c.out_offset);
      if (n == nonblocking_stream::closed) {
        return false;
      }
      if (n == nonblocking_stream::would_block) {
        return true;
      }
      c.out_offset += static_cast<std::size_t>(n);
    }
    c.out.clear();
    c.out_offset = 0;
    const std::string& reply = config.http_reply;
    while (c.replies_due > 0) {
      const auto n = c.stream.write_some(reply.data() + c.reply_offset, reply.size() - c.reply_offset);
      if (n == nonblocking_stream::closed) {
        return false;
      }
      if (n == nonblocking_stream::would_block) {
        return true;
      }
      c.reply_offset += static_cast<std::size_t>(n);
      if (c.reply_offset == reply.size()) {
        c.reply_offset = 0;
        --c.replies_due;
      }
    }
    return true;
  }

  // Reads everything the socket has, answering as frames complete, then writes all answers at once.
  void serve(connection& c)
  {
    if (!flush(c)) {
      return drop(c);
    }
    bool wants_writable = c.stream.wants_writable();
    while (pending_output(c) < max_pending_output) {
      if (c.in_size == c.in.size()) {
        if (c.in.size() >= max_input) {
          return drop(c);
        }
        c.in.resize(c.in.size() * 2);
      }
      const auto n = c.stream.read_some(c.in.data() + c.in_size, c.in.size() - c.in_size);
      if (n == nonblocking_stream::closed) {
        return drop(c);
      }
      if (n == nonblocking_stream::would_block) {
        wants_writable = wants_writable || c.stream.wants_writable();
        break;
      }
      const bool drained = c.stream.plain() && c.in_size + static_cast<std::size_t>(n) < c.in.size();
      c.in_size += static_cast<std::size_t>(n);
      if (!(config.protocol == server_protocol::key_value ? answer_frames(c) : answer_heads(c))) {
        return drop(c);
      }
      if (drained) {
        break; // a short read took all the socket had: asking again would only say so
      }
    }
    if (!flush(c)) {
      return drop(c);
    }
    wants_writable = wants_writable || c.stream.wants_writable();
    const std::uint32_t interest = EPOLLIN | (wants_writable || pending_output(c) > 0 ? EPOLLOUT : 0U);
    if (interest != c.interest) {
      epoll_event event{};
      event.events = interest;
      event.data.ptr = &c;
      ::epoll_ctl(epoll, EPOLL_CTL_MOD, c.stream.fd(), &event);
      c.interest = interest;
    }
  }

  static void consume(connection& c, std::size_t used)
  {
    std::memmove(c.in.data(), c.in.data() + used, c.in_size - used);
    c.in_size -= used;
  }

  // false when the input is no key-value request stream
  bool answer_frames(connection& c)
  {
    std::size_t used = 0;
    while (c.in_size - used >= header_size) {
      const std::uint8_t* header = c.in.data() + used;
      const std::size_t body = load_u32(header + 8);
      if (body > max_input - header_size) {
        return false;
      }
      if (c.in_size - used < header_size + body) {
        break;
      }
      if (!answer_frame(header, body, c)) {
        return false;
      }
      used += header_size + body;
    }
    consume(c, used);
    return true;
  }

  bool answer_frame(const std::uint8_t* header, std::size_t body, connection& c) const
  {
    std::size_t framing = 0;
    std::size_t key = 0;
    if (header[0] == 0x80) {
      key = load_u16(header + 2);
    } else if (header[0] == 0x08) {
      framing = header[2];
      key = header[3];
    } else {
      return false;
    }
    const std::size_t extras = header[4];
    if (framing + extras + key > body) {
      return false;
    }
    const std::uint8_t* value = header + header_size + framing + extras + key;
    const std::size_t value_size = body - framing - extras - key;

    reply r{};
    switch (header[1]) {
      case 0x00: // GET: every key names the same JSON document
        r.extras = document_flags;
        r.value = config.document;
        r.datatype = datatype_json;
        r.cas = document_cas;
        break;
      case 0x01: // UPSERT: stored nowhere, answered as written
        r.cas = document_cas + ++c.seqno;
        if (c.mutation_tokens) {
          store_u64(r.token.data(), partition_uuid);
          store_u64(r.token.data() + 8, c.seqno);
          r.extras = { reinterpret_cast<const char*>(r.token.data()), r.token.size() };
        }
        break;
      case 0xbb: // GET_COLLECTION_ID: only the default collection exists
        if (std::string_view{ reinterpret_cast<const char*>(value), value_size } == "_default._default") {
          r.extras = collection_id_extras;
        } else {
          r.status = status_unknown_collection;
        }
        break;
      case 0x1f: // HELLO: grant every feature asked for
        r.value = { reinterpret_cast<const char*>(value), value_size & ~std::size_t{ 1 } };
        c.mutation_tokens = hello_asks_for(value, value_size, feature_mutation_seqno);
        break;
      case 0x20: // SASL_LIST_MECHS
        r.value = "PLAIN";
        break;
      case 0xfe: // GET_ERROR_MAP
        r.value = error_map;
        break;
      case 0xb5: // GET_CLUSTER_CONFIG
        r.value = config.map;
        break;
      case 0x0a: // NOOP
      case 0x21: // SASL_AUTH
      case 0x22: // SASL_STEP
      case 0x89: // SELECT_BUCKET
        break;
      default:
        r.status = 0x81; // unknown command
        break;
    }
    std::uint8_t head[header_size] = {
      0x81,
      header[1],
      0,
      0,
      static_cast<std::uint8_t>(r.extras.size()),
      r.datatype,
      static_cast<std::uint8_t>(r.status >> 8U),
      static_cast<std::uint8_t>(r.status),
    };
    store_u32(head + 8, static_cast<std::uint32_t>(r.extras.size() + r.value.size()));
    std::memcpy(head + 12, header + 12, 4);
    store_u64(head + 16, r.cas);
    c.out.insert(c.out.end(), std::begin(head), std::end(head));
    append_text(c.out, r.extras);
    append_text(c.out, r.value);
    return true;
  }

  // Answers every complete request head. Request bodies are skipped by the search: the bench
  // clients send none, or JSON text, which holds no raw line breaks.
  static bool answer_heads(connection& c)
  {
    static constexpr std::string_view head_end{ "\r\n\r\n" };
    std::size_t used = 0;
    std::size_t from = c.scanned >= 3 ? c.scanned - 3 : 0;
    while (true) {
      const void* found = ::memmem(c.in.data() + from, c.in_size - from, head_end.data(), head_end.size());
      if (found == nullptr) {
        break;
      }
      used = static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - c.in.data()) + head_end.size();
      from = used;
      ++c.replies_due;
    }
    consume(c, used);
    c.scanned = c.in_size;
    return c.in_size < max_input / 2;
  }

  const settings& config;
  // the listening socket for the accepting loop, -1 for the others
  int listener;
  std::vector<std::unique_ptr<loop>>* peers{ nullptr };
  std::size_t next_peer{ 0 };
  int epoll{ -1 };
  int wake{ -1 };
  std::mutex mutex{};
  std::unordered_map<int, std::unique_ptr<connection>> connections{};
  std::thread thread{};
  clockid_t clock{};
};

native_server::native_server(server_protocol protocol, std::size_t threads, native_server_content content)
  : settings_{ std::make_unique<settings>() }
{
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(listener_, 512) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  port_ = ntohs(address.sin_port);
  settings_->protocol = protocol;
  settings_->map = cluster_map(port_, content.analytics_port);
  settings_->document = content.document.empty() ? std::string{ default_document } : std::move(content.document);
  settings_->http_reply = content.http_reply.empty() ? std::string{ http_canned_reply, http_canned_reply_size }
                                                     : std::move(content.http_reply);
  if (protocol == server_protocol::https) {
    settings_->tls = make_server_tls_context();
  }
  for (std::size_t i = 0; i < std::max<std::size_t>(threads, 1); ++i) {
    loops_.push_back(std::make_unique<loop>(*settings_, i == 0 ? listener_ : -1));
  }
  for (auto& l : loops_) {
    l->start(&loops_);
  }
}

native_server::~native_server()
{
  for (auto& l : loops_) {
    l->stop();
  }
  loops_.clear();
  ::close(listener_);
  if (settings_->tls != nullptr) {
    SSL_CTX_free(settings_->tls);
  }
}

std::uint16_t
native_server::port() const
{
  return port_;
}

std::int64_t
native_server::cpu_ns() const
{
  std::int64_t total = 0;
  for (const auto& l : loops_) {
    timespec ts{};
    clock_gettime(l->clock, &ts);
    total += static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
  }
  return total;
}
} // namespace tarnwick::bench
