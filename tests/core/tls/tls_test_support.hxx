#pragma once

// What the TLS set-up tests share: the log lines written while a capture lives, certificates made
// with the openssl command in a temporary directory (and a suite fixture holding them), and a look
// into a context's trust store.

#include "tests/support/log_capture.hxx"

#include "core/logger/logger.hxx"

#include <asio/ssl/context.hpp>

#include <gtest/gtest.h>

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>

namespace tarnwick::test {

inline std::string
read_file(const std::filesystem::path& path)
{
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Two self-signed CAs, and a client certificate with its key signed by the first.
class certificate_files
{
public:
  certificate_files()
  {
    std::random_device random;
    dir_ = std::filesystem::temp_directory_path() / ("tarnwick-tls-" + std::to_string(random()));
    std::filesystem::create_directories(dir_);
    for (const auto* name : { "ca1", "ca2" }) {
      run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=" +
          std::string(name) + " -keyout " + path(std::string(name) + ".key") + " -out " +
          path(std::string(name) + ".pem"));
    }
    run("openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=client -keyout " +
        path("client.key") + " -out " + path("client.csr"));
    run("openssl x509 -req -days 2 -in " + path("client.csr") + " -CA " + path("ca1.pem") + " -CAkey " +
        path("ca1.key") + " -CAcreateserial -out " + path("client.pem"));
  }
  certificate_files(const certificate_files&) = delete;
  certificate_files& operator=(const certificate_files&) = delete;
  ~certificate_files()
  {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  [[nodiscard]] std::string path(const std::string& name) const { return (dir_ / name).string(); }

  [[nodiscard]] std::string text(const std::string& name) const { return read_file(dir_ / name); }

private:
  static void run(const std::string& command)
  {
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) {
      throw std::runtime_error("failed: " + command);
    }
  }

  std::filesystem::path dir_;
};

// A suite whose tests share one set of certificate files, made when the suite starts.
class certificate_files_test : public ::testing::Test
{
protected:
  static void SetUpTestSuite() { files_ = std::make_unique<certificate_files>(); }

  static void TearDownTestSuite() { files_.reset(); }

  static inline std::unique_ptr<certificate_files> files_{};
};

// Certificates held by the context's trust store (directories of the platform's store are
// consulted lazily and do not count).
inline std::size_t
trusted_certificates(asio::ssl::context& context)
{
  auto* objects = X509_STORE_get0_objects(SSL_CTX_get_cert_store(context.native_handle()));
  std::size_t count = 0;
  for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i) {
    if (X509_OBJECT_get_type(sk_X509_OBJECT_value(objects, i)) == X509_LU_X509) {
      ++count;
    }
  }
  return count;
}
} // namespace tarnwick::test
