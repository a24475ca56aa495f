// The protocol log of a key-value session shows every frame it sends and every byte it receives,
// with the values of SASL frames masked: no password, nonce or proof reaches the log file.

#include "session_harness.hxx"

#include "core/logger/logger.hxx"
#include "core/logger/logger_names.hxx"

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>

using namespace tarnwick;
using tarnwick::test::cluster_control;

namespace {
class temporary_directory
{
public:
  temporary_directory()
  {
    std::random_device random;
    path_ = std::filesystem::temp_directory_path() / ("kv-protocol-log-" + std::to_string(random()));
    std::filesystem::create_directories(path_);
  }
  ~temporary_directory()
  {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  temporary_directory(const temporary_directory&) = delete;
  temporary_directory& operator=(const temporary_directory&) = delete;

  [[nodiscard]] std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
  std::filesystem::path path_{};
};

// The bytes of the hex dumps that follow the log lines containing `marker`, in file order.
std::vector<std::uint8_t>
dumped_bytes(const std::string& text, const std::string& marker)
{
  std::vector<std::uint8_t> bytes;
  std::istringstream lines(text);
  std::string line;
  bool collecting = false;
  auto is_dump_line = [](const std::string& l) {
    return l.size() > 6 && l[4] == ':' && l[5] == ' ' && std::isxdigit(static_cast<unsigned char>(l[0])) != 0;
  };
  while (std::getline(lines, line)) {
    if (collecting && is_dump_line(line)) {
      const auto hex = line.substr(6, line.find("  ", 6) - 6);
      std::istringstream tokens(hex);
      std::string token;
      while (tokens >> token) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(token, nullptr, 16)));
      }
      continue;
    }
    collecting = line.find(marker) != std::string::npos;
  }
  return bytes;
}

struct frame_view
{
  std::uint8_t opcode;
  std::string key;
  std::string value;
};

// Cuts the frames out of a byte stream; fails the test when the stream does not end on a frame.
std::vector<frame_view>
frames_of(const std::vector<std::uint8_t>& bytes)
{
  std::vector<frame_view> frames;
  std::size_t offset = 0;
  while (offset + 24 <= bytes.size()) {
    const auto* h = bytes.data() + offset;
    const bool flexible = h[0] == 0x08 || h[0] == 0x18;
    const std::size_t framing = flexible ? h[2] : 0;
    const std::size_t key = flexible ? h[3] : (std::size_t{ h[2] } << 8U | h[3]);
    const std::size_t extras = h[4];
    const std::size_t body =
      std::size_t{ h[8] } << 24U | std::size_t{ h[9] } << 16U | std::size_t{ h[10] } << 8U | h[11];
    if (offset + 24 + body > bytes.size()) {
      break;
    }
    const auto* b = h + 24;
    frames.push_back(
      { h[1],
        std::string(reinterpret_cast<const char*>(b + framing + extras), key),
        std::string(reinterpret_cast<const char*>(b + framing + extras + key), body - framing - extras - key) });
    offset += 24 + body;
  }
  EXPECT_EQ(offset, bytes.size()) << "the dumped bytes do not end on a frame";
  return frames;
}

std::string
read_file(const std::string& path)
{
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class KvSessionProtocolLog : public ::testing::Test
{
protected:
  static void SetUpTestSuite() { cluster_ = std::make_unique<test::test_cluster>(test::test_cluster_options{ 1 }); }
  static void TearDownTestSuite() { cluster_.reset(); }

  static std::unique_ptr<test::test_cluster> cluster_;
  test::io_thread io_{};
};
std::unique_ptr<test::test_cluster> KvSessionProtocolLog::cluster_{};

TEST_F(KvSessionProtocolLog, SaslValuesAreMaskedHeadersAndLengthsKept)
{
  const std::string server_nonce = "fixedservernonce0123456789";
  struct row
  {
    std::string mechanism;
    std::optional<std::string> behaviour;
  };
  const std::vector<row> rows{
    { "PLAIN", {} },
    { "SCRAM-SHA256", {} },
    { "SCRAM-SHA512", {} },
    // replies arrive one byte per read: a frame's value spans many reads
    { "SCRAM-SHA256", "byteWrites" },
    { "PLAIN", "byteWrites" },
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.mechanism + " " + r.behaviour.value_or("whole writes"));
    cluster_control(cluster_->control_url(), "reset");
    cluster_control(cluster_->control_url(), "setScram", { { "serverNonce", server_nonce } });
    if (r.behaviour) {
      cluster_control(cluster_->control_url(), "setKvBehaviour", { { *r.behaviour, true } });
    }
    const temporary_directory directory;
    const auto base = directory.file("traffic");
    core::logger::configuration config{};
    config.filename = base;
    config.console = false;
    config.synchronous = true;
    ASSERT_EQ(core::logger::create_protocol_logger(config), std::nullopt);
    {
      core::io::mcbp_session session(
        "client",
        "",
        io_.ctx(),
        test::make_origin("127.0.0.1", cluster_->port(0, "kv"), test::credentials_of(*cluster_, { { r.mechanism } })),
        nullptr,
        std::string{ "default" });
      const auto outcome = test::bootstrap_and_wait(session);
      ASSERT_FALSE(outcome.ec) << outcome.ec.message();
      session.stop(retry_reason::do_not_retry);
      ASSERT_EQ(test::wait_for_live_kv_connections(*cluster_, 0), 0);
    }
    // the I/O thread keeps its own reference to the protocol logger, so the file stays open:
    // flush it before reading
    if (auto protocol_logger = spdlog::get(core::logger::protocol_logger_name); protocol_logger) {
      protocol_logger->flush();
    }
    core::logger::shutdown();
    const auto text = read_file(base + ".000000.txt");

    EXPECT_EQ(text.find(cluster_->password()), std::string::npos);
    EXPECT_EQ(text.find(server_nonce), std::string::npos);

    const auto sent = frames_of(dumped_bytes(text, "[MCBP, OUT] host="));
    const auto received = frames_of(dumped_bytes(text, "[MCBP, IN] host="));
    std::size_t sasl_frames = 0;
    for (const auto* frames : { &sent, &received }) {
      for (const auto& f : *frames) {
        if (f.opcode == 0x21 || f.opcode == 0x22) {
          ++sasl_frames;
          if (frames == &sent) {
            EXPECT_EQ(f.key, r.mechanism);
          }
          EXPECT_EQ(f.value.find_first_not_of('*'), std::string::npos)
            << "opcode " << int{ f.opcode } << ": " << f.value;
        }
      }
    }
    // PLAIN: auth and its reply; SCRAM: auth, step and their replies
    EXPECT_EQ(sasl_frames, r.mechanism == "PLAIN" ? 2U : 4U);
    // other frames are shown as they are: the HELLO request carries the user agent
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.front().opcode, 0x1f);
    EXPECT_NE(sent.front().key.find("client/"), std::string::npos);
    // the node's replies are all there, up to the cluster map
    ASSERT_FALSE(received.empty());
    EXPECT_EQ(received.back().opcode, 0xb5);
    EXPECT_NE(received.back().value.find("\"rev\""), std::string::npos);
  }
}
} // namespace
