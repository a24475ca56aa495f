#pragma once

// Reads the Prometheus text exposition lines of a telemetry report: "name{labels} value [timestamp]".
// Label values are double-quoted with backslash escapes; the parser refuses anything else, so a
// report that is not valid exposition text fails the test.

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tarnwick::test::app_telemetry {
struct sample
{
  std::string name{};
  std::map<std::string, std::string> labels{};
  std::uint64_t value{ 0 };
  std::optional<std::uint64_t> timestamp{};
};

inline std::vector<sample>
parse_exposition(const std::string& text)
{
  std::vector<sample> samples;
  std::size_t at = 0;
  const auto fail = [&at](const std::string& why) { throw std::runtime_error(why + " at byte " + std::to_string(at)); };
  const auto number = [&]() {
    const auto start = at;
    std::uint64_t v = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      v = v * 10 + static_cast<std::uint64_t>(text[at++] - '0');
    }
    if (at == start) {
      fail("number expected");
    }
    return v;
  };
  while (at < text.size()) {
    sample s;
    while (at < text.size() && (std::isalnum(static_cast<unsigned char>(text[at])) != 0 || text[at] == '_')) {
      s.name.push_back(text[at++]);
    }
    if (s.name.empty() || at >= text.size() || text[at] != '{') {
      fail("metric name and '{' expected");
    }
    ++at;
    while (at < text.size() && text[at] != '}') {
      std::string key;
      while (at < text.size() && text[at] != '=') {
        key.push_back(text[at++]);
      }
      if (at + 1 >= text.size() || text[at + 1] != '"') {
        fail("quoted label value expected");
      }
      at += 2;
      std::string value;
      while (at < text.size() && text[at] != '"') {
        if (text[at] == '\\' && at + 1 < text.size()) {
          ++at;
        }
        value.push_back(text[at++]);
      }
      if (at >= text.size()) {
        fail("unterminated label value");
      }
      ++at;
      if (!s.labels.emplace(key, value).second) {
        fail("label repeated");
      }
      if (at < text.size() && text[at] == ',') {
        ++at;
      }
    }
    if (at >= text.size() || text[++at] != ' ') {
      fail("' ' expected after labels");
    }
    ++at;
    s.value = number();
    if (at < text.size() && text[at] == ' ') {
      ++at;
      s.timestamp = number();
    }
    if (at >= text.size() || text[at] != '\n') {
      fail("line feed expected");
    }
    ++at;
    samples.push_back(std::move(s));
  }
  return samples;
}

// The one sample of that name whose labels include all of `labels`.
inline const sample*
find_sample(const std::vector<sample>& samples,
            const std::string& name,
            const std::map<std::string, std::string>& labels)
{
  const sample* found = nullptr;
  for (const auto& s : samples) {
    if (s.name != name) {
      continue;
    }
    bool all = true;
    for (const auto& [k, v] : labels) {
      const auto it = s.labels.find(k);
      all = all && it != s.labels.end() && it->second == v;
    }
    if (all) {
      EXPECT_EQ(found, nullptr) << "two samples of " << name;
      found = &s;
    }
  }
  return found;
}
} // namespace tarnwick::test::app_telemetry
