#include "bench/support/op_pipeline.hxx"

#include <chrono>

namespace tarnwick::bench {
namespace {
std::int64_t
now_ns()
{
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
    .count();
}
} // namespace

op_pipeline::op_pipeline(std::int64_t total)
  : total_{ total }
  , started_at_(static_cast<std::size_t>(total))
  , latencies_(static_cast<std::size_t>(total))
{
}

std::int64_t
op_pipeline::start()
{
  const auto index = started_.fetch_add(1);
  if (index >= total_) {
    return -1;
  }
  started_at_[static_cast<std::size_t>(index)] = now_ns();
  return index;
}

bool
op_pipeline::complete(std::int64_t index, bool ok)
{
  const auto i = static_cast<std::size_t>(index);
  latencies_[i] = now_ns() - started_at_[i];
  if (!ok) {
    failed_.fetch_add(1);
  }
  if (completed_.fetch_add(1) + 1 == total_) {
    finished_.set_value();
    return true;
  }
  return false;
}

void
op_pipeline::wait()
{
  finished_future_.wait();
}
} // namespace tarnwick::bench
