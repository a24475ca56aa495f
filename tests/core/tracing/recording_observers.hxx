#pragma once

// Test peers of the tracer and meter interfaces: they keep what the code under test hands them.

#include "core/metrics/meter.hxx"
#include "core/tracing/request_tracer.hxx"

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace tarnwick::test {
// Keeps its tags in the order they were added; may claim to ignore them, as a no-op span does.
class recording_span : public ::tarnwick::tracing::request_span
{
public:
  recording_span(std::string name, std::shared_ptr<request_span> parent, bool uses_tags)
    : request_span{ std::move(name), std::move(parent) }
    , uses_tags_{ uses_tags }
  {
  }

  void add_tag(const std::string& name, const std::string& value) override
  {
    const std::scoped_lock lock(mutex_);
    tags_.emplace_back(name, value);
  }

  void add_tag(const std::string& name, std::uint64_t value) override { add_tag(name, std::to_string(value)); }

  void end() override {}

  [[nodiscard]] bool uses_tags() const override { return uses_tags_; }

  [[nodiscard]] std::vector<std::pair<std::string, std::string>> tags() const
  {
    const std::scoped_lock lock(mutex_);
    return tags_;
  }

private:
  bool uses_tags_;
  mutable std::mutex mutex_{};
  std::vector<std::pair<std::string, std::string>> tags_{};
};

class recording_tracer : public ::tarnwick::tracing::request_tracer
{
public:
  explicit recording_tracer(bool spans_use_tags = true)
    : spans_use_tags_{ spans_use_tags }
  {
  }

  [[nodiscard]] std::shared_ptr<::tarnwick::tracing::request_span> start_span(
    std::string name,
    std::shared_ptr<::tarnwick::tracing::request_span> parent) override
  {
    return std::make_shared<recording_span>(std::move(name), std::move(parent), spans_use_tags_);
  }

private:
  bool spans_use_tags_;
};

// One call of record_value with what led to it. The clock is read when the meter hands out the
// recorder and again when the value arrives: the wrapper reads its own "now" between the two.
struct recorded_observation
{
  std::string name{};
  std::map<std::string, std::string> tags{};
  std::chrono::steady_clock::time_point recorder_requested{};
  std::chrono::steady_clock::time_point value_received{};
  std::int64_t value{};
};

class recording_meter : public ::tarnwick::metrics::meter
{
public:
  [[nodiscard]] std::shared_ptr<::tarnwick::metrics::value_recorder> get_value_recorder(
    const std::string& name,
    const std::map<std::string, std::string>& tags) override
  {
    recorded_observation observation{ name, tags, std::chrono::steady_clock::now() };
    return std::make_shared<recorder>(this, std::move(observation));
  }

  [[nodiscard]] std::vector<recorded_observation> observations() const
  {
    const std::scoped_lock lock(mutex_);
    return observations_;
  }

private:
  class recorder : public ::tarnwick::metrics::value_recorder
  {
  public:
    recorder(recording_meter* meter, recorded_observation observation)
      : meter_{ meter }
      , observation_{ std::move(observation) }
    {
    }

    void record_value(std::int64_t value) override
    {
      observation_.value_received = std::chrono::steady_clock::now();
      observation_.value = value;
      const std::scoped_lock lock(meter_->mutex_);
      meter_->observations_.push_back(observation_);
    }

  private:
    recording_meter* meter_;
    recorded_observation observation_;
  };

  mutable std::mutex mutex_{};
  std::vector<recorded_observation> observations_{};
};
} // namespace tarnwick::test
