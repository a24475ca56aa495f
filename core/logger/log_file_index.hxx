#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tarnwick::core::logger {
// Name of the numbered log file `index` of `base_name`: "{base}.{index:06}.txt".
std::string
log_file_name(const std::string& base_name, std::uint32_t index);

// Splits a path at its last slash or backslash: part 0 is the file part, part 1 the directory
// part ("." when there is no separator; trailing separators are trimmed, a lone leading one kept).
std::string
split_log_path(const std::string& path, int part);

// Paths of the entries of the base name's directory whose names start with its file part.
std::vector<std::string>
list_log_files(const std::string& base_name);

// Highest index among the existing numbered log files of `base_name`, 0 when there is none.
std::uint32_t
find_last_log_index(const std::string& base_name);
} // namespace tarnwick::core::logger
