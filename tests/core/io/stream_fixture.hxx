#pragma once

// The fixture of the tests that run the same cases on the plain and the TLS stream against the
// test cluster's key-value ports.

#include "stream_harness.hxx"

#include "../../support/test_cluster.hxx"

#include "core/cluster_options.hxx"
#include "core/io/plain_stream_impl.hxx"
#include "core/io/tls_stream_impl.hxx"
#include "core/tls/tls_context.hxx"

#include <asio/ssl/context.hpp>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace tarnwick::test {
enum class stream_kind
{
  plain,
  tls
};

inline std::string
stream_kind_name(const ::testing::TestParamInfo<stream_kind>& info)
{
  return info.param == stream_kind::plain ? "plain" : "tls";
}

// One test cluster for the suite; per test a TLS context that trusts the cluster's CA and an I/O
// context run by `Threads` threads.
template<std::size_t Threads>
class stream_fixture : public ::testing::TestWithParam<stream_kind>
{
protected:
  static void SetUpTestSuite() { cluster_ = std::make_unique<test_cluster>(test_cluster_options{ 1 }); }

  static void TearDownTestSuite() { cluster_.reset(); }

  void SetUp() override
  {
    core::cluster_options options{};
    core::tls::set_tls_options(tls_, options, true);
    tls_.load_verify_file(cluster_->ca_file());
  }

  std::unique_ptr<core::io::stream_impl> make_stream()
  {
    if (GetParam() == stream_kind::plain) {
      return std::make_unique<core::io::plain_stream_impl>(io_.ctx());
    }
    return std::make_unique<core::io::tls_stream_impl>(io_.ctx(), tls_);
  }

  std::uint16_t kv_port() const { return cluster_->port(0, GetParam() == stream_kind::plain ? "kv" : "kvSSL"); }

  static std::unique_ptr<test_cluster> cluster_;
  asio::ssl::context tls_{ core::tls::make_tls_context() };
  io_thread io_{ Threads };
};

template<std::size_t Threads>
std::unique_ptr<test_cluster> stream_fixture<Threads>::cluster_{};
} // namespace tarnwick::test
