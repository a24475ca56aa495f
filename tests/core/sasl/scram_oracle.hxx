/*
 * Passes a batch of cases to a node script as one hex-encoded JSON argument, reads its standard
 * output to the end, and parses that into answers. The call blocks until node exits and throws if
 * node cannot be started, exits with a failure or prints something unusable. Callers pair answers
 * with cases by position.
 */
#pragma once

// Runs scram_oracle.mjs (beside this file) under node and returns its answers.

#include <nlohmann/json.hpp>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace tarnwick::test {
struct scram_oracle_case
{
  std::string hash; // "sha1", "sha256" or "sha512"
  std::string user;
  std::string password;
  std::string client_nonce;
  std::string server_first;
  std::uint32_t iterations;
};

struct scram_oracle_answer
{
  std::string client_first;
  std::string client_final;
  std::string server_final;
};

inline std::vector<scram_oracle_answer>
ask_scram_oracle(const std::vector<scram_oracle_case>& cases)
{
  nlohmann::json input = nlohmann::json::array();
  for (const auto& c : cases) {
    input.push_back({ { "hash", c.hash },
                      { "user", c.user },
                      { "password", c.password },
                      { "clientNonce", c.client_nonce },
                      { "serverFirst", c.server_first },
                      { "iterations", c.iterations } });
  }
  // Hex keeps the argument free of anything the shell would read.
  std::string hex;
  static constexpr char digits[] = "0123456789abcdef";
  // Unsigned bytes keep b >> 4 within 0 to 15, a valid index into digits; '{' (0x7b) becomes "7b".
  // dump() throws on strings that are not valid UTF-8, so the cases must hold valid UTF-8.
  for (const unsigned char b : input.dump()) {
    hex.push_back(digits[b >> 4U]);
    hex.push_back(digits[b & 0x0fU]);
  }
  // TWPP_SOURCE_DIR must be a string literal, as it is joined to its neighbours at compile time.
  const std::string command = "node " TWPP_SOURCE_DIR "/tests/core/sasl/scram_oracle.mjs " + hex;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) {
    throw std::runtime_error("cannot start node");
  }
  std::string output;
  char buffer[4096];
  while (const std::size_t n = std::fread(buffer, 1, sizeof(buffer), pipe)) {
    output.append(buffer, n);
  }
  // pclose waits for node and returns its exit status, so it comes after the pipe has been
  // drained.
  if (::pclose(pipe) != 0) {
    throw std::runtime_error("node scram_oracle.mjs failed: " + output);
  }
  std::vector<scram_oracle_answer> answers;
  for (const auto& a : nlohmann::json::parse(output)) {
    answers.push_back({ a.at("clientFirst").get<std::string>(),
                        a.at("clientFinal").get<std::string>(),
                        a.at("serverFinal").get<std::string>() });
  }
  return answers;
}
} // namespace tarnwick::test
