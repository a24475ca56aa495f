// Buffered request/response exchanges per second on pooled HTTP sessions, plain and TLS, with
// 1, 8 and 64 exchanges in flight, against a minimal keep-alive HTTP server in this process.
// Each chain checks a session out of the manager, writes one request, reads the response and
// checks the session back in. Compare the exchanges/s counter between runs.

#include "core/cluster_credentials.hxx"
#include "core/cluster_options.hxx"
#include "core/io/http_message.hxx"
#include "core/io/http_session.hxx"
#include "core/io/http_session_manager.hxx"
#include "core/topology/configuration.hxx"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ssl.hpp>
#include <asio/write.hpp>

#include <benchmark/benchmark.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace
{
using namespace tarnwick::core;

constexpr std::string_view canned_response{ "HTTP/1.1 200 OK\r\ncontent-type: application/json\r\ncontent-length: 2\r\n\r\n{}" };

// A throw-away self-signed certificate for the TLS listener.
void
use_self_signed_certificate(asio::ssl::context& tls)
{
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  X509_set_issuer_name(cert, name);
  X509_sign(cert, key, EVP_sha256());
  SSL_CTX_use_certificate(tls.native_handle(), cert);
  SSL_CTX_use_PrivateKey(tls.native_handle(), key);
  X509_free(cert);
  EVP_PKEY_free(key);
}

// Answers every request head on a connection with the canned response, keeping it open.
template<typename Stream>
class server_connection : public std::enable_shared_from_this<server_connection<Stream>>
{
public:
  explicit server_connection(std::shared_ptr<Stream> stream)
    : stream_{ std::move(stream) }
  {
  }

  void start()
  {
    read();
  }

private:
  void read()
  {
    stream_->async_read_some(asio::buffer(buffer_), [self = this->shared_from_this()](std::error_code ec, std::size_t n) {
      if (ec) {
        return;
      }
      self->pending_.append(self->buffer_.data(), n);
      std::size_t heads = 0;
      for (auto pos = self->pending_.find("\r\n\r\n"); pos != std::string::npos; pos = self->pending_.find("\r\n\r\n")) {
        self->pending_.erase(0, pos + 4);
        ++heads;
      }
      if (heads == 0) {
        self->read();
        return;
      }
      self->out_.clear();
      for (std::size_t i = 0; i < heads; ++i) {
        self->out_.append(canned_response);
      }
      asio::async_write(*self->stream_, asio::buffer(self->out_), [self](std::error_code wec, std::size_t) {
        if (!wec) {
          self->read();
        }
      });
    });
  }

  std::shared_ptr<Stream> stream_;
  std::array<char, 16384> buffer_{};
  std::string pending_{};
  std::string out_{};
};

class local_server
{
public:
  local_server()
    : guard_{ asio::make_work_guard(ctx_) }
    , plain_{ ctx_, { asio::ip::make_address("127.0.0.1"), 0 } }
    , tls_acceptor_{ ctx_, { asio::ip::make_address("127.0.0.1"), 0 } }
  {
    use_self_signed_certificate(tls_);
    accept_plain();
    accept_tls();
    thread_ = std::thread([this]() { ctx_.run(); });
  }

  ~local_server()
  {
    guard_.reset();
    ctx_.stop();
    thread_.join();
  }

  local_server(const local_server&) = delete;
  local_server& operator=(const local_server&) = delete;

  std::uint16_t plain_port() const
  {
    return plain_.local_endpoint().port();
  }
  std::uint16_t tls_port() const
  {
    return tls_acceptor_.local_endpoint().port();
  }

private:
  void accept_plain()
  {
    plain_.async_accept([this](std::error_code ec, asio::ip::tcp::socket socket) {
      if (ec) {
        return;
      }
      socket.set_option(asio::ip::tcp::no_delay(true));
      std::make_shared<server_connection<asio::ip::tcp::socket>>(std::make_shared<asio::ip::tcp::socket>(std::move(socket)))
        ->start();
      accept_plain();
    });
  }

  void accept_tls()
  {
    tls_acceptor_.async_accept([this](std::error_code ec, asio::ip::tcp::socket socket) {
      if (ec) {
        return;
      }
      socket.set_option(asio::ip::tcp::no_delay(true));
      using tls_stream = asio::ssl::stream<asio::ip::tcp::socket>;
      auto stream = std::make_shared<tls_stream>(std::move(socket), tls_);
      stream->async_handshake(asio::ssl::stream_base::server, [stream](std::error_code hec) {
        if (!hec) {
          std::make_shared<server_connection<tls_stream>>(stream)->start();
        }
      });
      accept_tls();
    });
  }

  asio::io_context ctx_{};
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  asio::ssl::context tls_{ asio::ssl::context::tls_server };
  asio::ip::tcp::acceptor plain_;
  asio::ip::tcp::acceptor tls_acceptor_;
  std::thread thread_{};
};

local_server&
server()
{
  static local_server instance;
  return instance;
}

// Runs `total` exchanges with `concurrency` chains over one manager.
class exchange_driver
{
public:
  exchange_driver(bool tls, std::size_t concurrency)
    : guard_{ asio::make_work_guard(ctx_) }
    , concurrency_{ concurrency }
  {
    client_tls_.set_verify_mode(asio::ssl::verify_none);
    manager_ = std::make_shared<io::http_session_manager>("bench", ctx_, client_tls_);
    cluster_options options{};
    options.network = "default";
    options.enable_tls = tls;
    options.idle_http_connection_timeout = std::chrono::seconds(60);
    topology::configuration config{};
    topology::configuration::node node{};
    node.hostname = "127.0.0.1";
    node.node_uuid = "bench-node";
    node.services_plain.analytics = server().plain_port();
    node.services_tls.analytics = server().tls_port();
    config.nodes.push_back(node);
    manager_->apply_cluster_config(config, options);
    credentials_.username = "u";
    credentials_.password = "p";
    request_.type = service_type::analytics;
    request_.method = "GET";
    request_.path = "/admin/ping";
    request_.headers["connection"] = "keep-alive";
    thread_ = std::thread([this]() { ctx_.run(); });
  }

  ~exchange_driver()
  {
    manager_->close_all_sessions();
    guard_.reset();
    ctx_.stop();
    thread_.join();
  }

  exchange_driver(const exchange_driver&) = delete;
  exchange_driver& operator=(const exchange_driver&) = delete;

  // false when an exchange failed
  bool run(std::size_t total)
  {
    remaining_ = total;
    failed_ = false;
    running_ = concurrency_;
    for (std::size_t i = 0; i < concurrency_; ++i) {
      asio::post(ctx_, [this]() { step(); });
    }
    std::unique_lock lock(mutex_);
    done_.wait(lock, [this]() { return running_ == 0; });
    return !failed_;
  }

private:
  void step()
  {
    if (remaining_.fetch_sub(1) <= 0 || failed_) {
      chain_ended();
      return;
    }
    auto [ec, session] = manager_->check_out(service_type::analytics, credentials_, {});
    if (ec) {
      fail();
      return;
    }
    if (session->is_connected()) {
      send(session);
      return;
    }
    const auto far = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    manager_->connect_then_callback(session, {}, far, far, [this](std::error_code cec, std::shared_ptr<io::http_session> s) {
      if (cec) {
        fail();
        return;
      }
      send(s);
    });
  }

  void send(const std::shared_ptr<io::http_session>& session)
  {
    auto request = request_;
    session->write_and_subscribe(request, [this, session](std::error_code ec, io::http_response&& response) {
      if (ec || response.status_code != 200) {
        fail();
        return;
      }
      manager_->check_in(service_type::analytics, session);
      step();
    });
  }

  void fail()
  {
    failed_ = true;
    chain_ended();
  }

  void chain_ended()
  {
    std::scoped_lock lock(mutex_);
    if (--running_ == 0) {
      done_.notify_all();
    }
  }

  asio::io_context ctx_{};
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  asio::ssl::context client_tls_{ asio::ssl::context::tls_client };
  std::shared_ptr<io::http_session_manager> manager_{};
  cluster_credentials credentials_{};
  io::http_request request_{};
  const std::size_t concurrency_;
  std::atomic<std::int64_t> remaining_{ 0 };
  std::atomic_bool failed_{ false };
  std::mutex mutex_{};
  std::condition_variable done_{};
  std::size_t running_{ 0 };
  std::thread thread_{};
};

void
bm_pooled_exchanges(benchmark::State& state)
{
  const bool tls = state.range(0) != 0;
  const auto concurrency = static_cast<std::size_t>(state.range(1));
  exchange_driver driver(tls, concurrency);
  // warm the pool: every chain gets its connection before timing starts
  if (!driver.run(concurrency * 4)) {
    state.SkipWithError("warm-up exchange failed");
    return;
  }
  constexpr std::size_t batch = 2000;
  std::size_t exchanges = 0;
  for (auto _ : state) {
    if (!driver.run(batch)) {
      state.SkipWithError("exchange failed");
      return;
    }
    exchanges += batch;
  }
  state.counters["exchanges/s"] = benchmark::Counter(static_cast<double>(exchanges), benchmark::Counter::kIsRate);
}

BENCHMARK(bm_pooled_exchanges)
  ->ArgNames({ "tls", "concurrency" })
  ->ArgsProduct({ { 0, 1 }, { 1, 8, 64 } })
  ->UseRealTime()
  ->Unit(benchmark::kMillisecond);
} // namespace
