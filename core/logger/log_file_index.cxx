/*
 * Maps between a log base name and the numbered files on disk. find_last_log_index lists the
 * directory through list_log_files, which uses split_log_path to get the directory and the name
 * prefix, then reads the number back out of each path. Names that yield no usable number are
 * passed over.
 */
#include "core/logger/log_file_index.hxx"

#include <fmt/core.h>

#include <filesystem>
#include <limits>
#include <stdexcept>
#include <system_error>

namespace tarnwick::core::logger {
namespace {
bool
is_separator(char c)
{
  return c == '/' || c == '\\';
}
} // namespace

std::string
log_file_name(const std::string& base_name, std::uint32_t index)
{
  // Six digits is a minimum width: index 1000000 gives seven, so indexes are compared as numbers,
  // not as text.
  return fmt::format("{}.{:06}.txt", base_name, index);
}

std::string
split_log_path(const std::string& path, int part)
{
  const auto separator = path.find_last_of("/\\");
  if (separator == std::string::npos) {
    return part == 0 ? path : std::string{ "." };
  }
  if (part == 0) {
    return path.substr(separator + 1);
  }
  // "logs//app" first gives "logs/", which the loop trims to "logs"; "/app" keeps "/".
  std::string directory = separator == 0 ? path.substr(0, 1) : path.substr(0, separator);
  while (directory.size() >= 2 && is_separator(directory.back())) {
    directory.pop_back();
  }
  return directory;
}

std::vector<std::string>
list_log_files(const std::string& base_name)
{
  const auto directory = split_log_path(base_name, 1);
  const auto prefix = split_log_path(base_name, 0);
  std::vector<std::string> files;
  std::error_code ec;
  std::filesystem::directory_iterator entries{ directory, ec };
  // A directory that cannot be opened counts as having no files, so numbering starts from 0.
  if (ec) {
    return files;
  }
  for (const std::filesystem::directory_iterator end{}; entries != end; entries.increment(ec)) {
    if (ec) {
      break;
    }
    const auto name = entries->path().filename().string();
    if (name == "." || name == ".." || name.compare(0, prefix.size(), prefix) != 0) {
      continue;
    }
    files.emplace_back(directory + "/" + name);
  }
  return files;
}

std::uint32_t
find_last_log_index(const std::string& base_name)
{
  std::uint32_t last = 0;
  for (auto path : list_log_files(base_name)) {
    const auto extension = path.rfind(".txt");
    if (extension == std::string::npos) {
      continue;
    }
    path.resize(extension);
    const auto dot = path.rfind('.');
    if (dot == std::string::npos) {
      continue;
    }
    unsigned long index = 0;
    try {
      // "logs/app.000012.txt" has been cut to "logs/app.000012" and gives 12. "./app.txt" leaves
      // "/app" after its last dot, which throws and is skipped.
      index = std::stoul(path.substr(dot + 1));
    } catch (const std::invalid_argument&) {
      continue;
    } catch (const std::out_of_range&) {
      continue;
    }
    // unsigned long may be 64 bits wide; without this test the cast below would wrap to a wrong
    // index.
    if (index > std::numeric_limits<std::uint32_t>::max()) {
      continue;
    }
    last = std::max(last, static_cast<std::uint32_t>(index));
  }
  return last;
}
} // namespace tarnwick::core::logger
