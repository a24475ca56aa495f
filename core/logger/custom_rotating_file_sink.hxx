#pragma once

#include <spdlog/details/file_helper.h>
#include <spdlog/details/null_mutex.h>
#include <spdlog/formatter.h>
#include <spdlog/sinks/base_sink.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace tarnwick::core::logger {
// Writes numbered log files "{base}.{index:06}.txt". It continues in the highest-numbered file
// that exists and still has room, moves to the next number once the message bytes written pass
// the cycle size, and marks each file with an opening and a closing banner line. Files are never
// renamed or deleted. Records are always formatted with the pattern given at construction.
template<typename Mutex>
class custom_rotating_file_sink : public spdlog::sinks::base_sink<Mutex>
{
public:
  custom_rotating_file_sink(const std::string& base_filename, std::uint64_t max_size, const std::string& log_pattern);
  custom_rotating_file_sink(const custom_rotating_file_sink&) = delete;
  custom_rotating_file_sink& operator=(const custom_rotating_file_sink&) = delete;
  ~custom_rotating_file_sink() override;

protected:
  void sink_it_(const spdlog::details::log_msg& msg) override;
  void flush_() override;

private:
  std::unique_ptr<spdlog::details::file_helper> open_file();
  void add_hook(const std::string& hook);

  std::string base_filename_;
  std::uint64_t max_size_;
  std::unique_ptr<spdlog::details::file_helper> file_{};
  std::uint64_t current_size_{ 0 };
  std::unique_ptr<spdlog::formatter> formatter_{};
  std::uint32_t next_file_id_{ 0 };
  const std::string opening_log_file_{ "---------- Opening logfile: " };
  const std::string closing_log_file_{ "---------- Closing logfile" };
};

using custom_rotating_file_sink_mt = custom_rotating_file_sink<std::mutex>;
using custom_rotating_file_sink_st = custom_rotating_file_sink<spdlog::details::null_mutex>;

extern template class custom_rotating_file_sink<std::mutex>;
extern template class custom_rotating_file_sink<spdlog::details::null_mutex>;
} // namespace tarnwick::core::logger
