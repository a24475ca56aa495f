/*
 * Appends formatted records to a numbered file and moves on once the byte count passes the limit.
 * The constructor picks the starting file from the numbers on disk, sink_it_ writes and rotates,
 * and add_hook puts a banner at each end of a file's use. next_file_id_ stays one past the open
 * file. The base sink holds its mutex around sink_it_ and flush_, so they take no lock.
 */
#include "core/logger/custom_rotating_file_sink.hxx"

#include "core/logger/log_file_index.hxx"

#include <spdlog/common.h>
#include <spdlog/details/log_msg.h>
#include <spdlog/details/os.h>
#include <spdlog/pattern_formatter.h>

#include <utility>

namespace tarnwick::core::logger {
template<typename Mutex>
custom_rotating_file_sink<Mutex>::custom_rotating_file_sink(const std::string& base_filename,
                                                            std::uint64_t max_size,
                                                            const std::string& log_pattern)
  : base_filename_{ base_filename }
  , max_size_{ max_size }
{
  // Starts at the highest number itself so that a file with room is continued: with 3 on disk,
  // file 3 is reopened and next_file_id_ becomes 4.
  next_file_id_ = find_last_log_index(base_filename_);
  file_ = open_file();
  current_size_ = file_->size();
  formatter_ = std::make_unique<spdlog::pattern_formatter>(
    log_pattern, spdlog::pattern_time_type::local, spdlog::details::os::default_eol);
  add_hook(opening_log_file_);
}

template<typename Mutex>
custom_rotating_file_sink<Mutex>::~custom_rotating_file_sink()
{
  try {
    add_hook(closing_log_file_);
    file_->close();
  } catch (...) {
    // Nothing sensible is left to do with a log file that cannot take its last line.
  }
}

template<typename Mutex>
void
custom_rotating_file_sink<Mutex>::sink_it_(const spdlog::details::log_msg& msg)
{
  current_size_ += msg.payload.size();
  spdlog::memory_buf_t formatted;
  formatter_->format(msg, formatted);
  file_->write(formatted);

  // Tested after the write, so a file may end above the limit: at 95 of 100 bytes, a 10-byte
  // payload is still written here.
  if (current_size_ <= max_size_) {
    return;
  }
  std::unique_ptr<spdlog::details::file_helper> next;
  try {
    next = open_file();
  } catch (const spdlog::spdlog_ex&) {
    // Keep writing to the current file; the next record tries again.
    --next_file_id_;
    return;
  }
  // Written only once the next file is open, so a failed open leaves no closing banner in a file
  // still in use.
  add_hook(closing_log_file_);
  std::swap(file_, next);
  // Must precede the opening banner, whose bytes add_hook adds to this count.
  current_size_ = file_->size();
  add_hook(opening_log_file_);
  next->close();
}

template<typename Mutex>
void
custom_rotating_file_sink<Mutex>::flush_()
{
  file_->flush();
}

template<typename Mutex>
std::unique_ptr<spdlog::details::file_helper>
custom_rotating_file_sink<Mutex>::open_file()
{
  auto file = std::make_unique<spdlog::details::file_helper>();
  do {
    file->open(log_file_name(base_filename_, next_file_id_++), false);
  } while (file->size() > max_size_);
  return file;
}

template<typename Mutex>
void
custom_rotating_file_sink<Mutex>::add_hook(const std::string& hook)
{
  std::string text = hook;
  if (hook == opening_log_file_) {
    text.append(file_->filename());
  }
  // The message only refers to `text`, which must therefore live until format has run.
  spdlog::details::log_msg msg{ spdlog::source_loc{}, "", spdlog::level::info, text };
  msg.thread_id = 0;
  spdlog::memory_buf_t formatted;
  formatter_->format(msg, formatted);
  current_size_ += formatted.size();
  file_->write(formatted);
}

template class custom_rotating_file_sink<std::mutex>;
template class custom_rotating_file_sink<spdlog::details::null_mutex>;
} // namespace tarnwick::core::logger
