/*
 * Gives tests a private directory that lives as long as its object, with helpers to read and write
 * whole files.
 */
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <system_error>

namespace tarnwick::test {
// A fresh directory under the system's temporary directory, removed with everything in it.
class temporary_directory
{
public:
  temporary_directory()
  {
    std::random_device random;
    for (;;) {
      path_ = std::filesystem::temp_directory_path() / ("tarnwick-logger-" + std::to_string(random()));
      // create_directory returns false when the directory already exists, so another number is
      // drawn; other failures throw and end the loop.
      if (std::filesystem::create_directory(path_)) {
        break;
      }
    }
  }
  temporary_directory(const temporary_directory&) = delete;
  temporary_directory& operator=(const temporary_directory&) = delete;
  ~temporary_directory()
  {
    // With an error_code, a failed removal is ignored instead of throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

  [[nodiscard]] std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
  std::filesystem::path path_;
};

inline std::string
read_file(const std::string& path)
{
  // A file that cannot be opened reads as empty text.
  std::ifstream in{ path, std::ios::binary };
  return { std::istreambuf_iterator<char>{ in }, std::istreambuf_iterator<char>{} };
}

inline void
write_file(const std::string& path, const std::string& content)
{
  std::ofstream out{ path, std::ios::binary | std::ios::trunc };
  out << content;
}
} // namespace tarnwick::test
