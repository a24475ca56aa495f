#pragma once

// The shared state of one read over several copies of a document: the caller's handler, the
// copies still to answer, and (for the read of every copy) what the successful ones gave. Copies
// answer on any I/O thread, in any order, possibly before the sending loop ends; the lock makes
// exactly one of them answer the caller, outside the lock, and drops whatever comes after.

#include "core/error_codes.hxx"
#include "core/utils/movable_function.hxx"

#include <cstddef>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace tarnwick::core::impl {
// What both reads keep under their one lock.
template<typename Response>
class replica_context
{
public:
  using handler_type = utils::movable_function<void(Response)>;

  replica_context(handler_type&& handler, std::size_t expected_responses)
    : handler_{ std::move(handler) }
    , expected_responses_{ expected_responses }
  {
  }

protected:
  std::mutex mutex_{};
  // emptied when the read is answered
  handler_type handler_;
  // copies still to answer
  std::size_t expected_responses_;
  bool done_{ false };
};

// Answers once every copy has: the successful copies' entries in arrival order, or, when none
// succeeded, the last copy's error context.
template<typename Response, typename Entry>
class all_copies_context : public replica_context<Response>
{
public:
  using handler_type = typename replica_context<Response>::handler_type;
  using replica_context<Response>::replica_context;

  // One copy's answer: its entry when it succeeded, and its error context either way.
  template<typename ErrorContext>
  void answer(std::optional<Entry> entry, ErrorContext&& ctx)
  {
    handler_type handler{};
    std::vector<Entry> result{};
    {
      const std::scoped_lock lock(this->mutex_);
      if (this->done_) {
        return;
      }
      --this->expected_responses_;
      if (entry) {
        result_.push_back(std::move(*entry));
      }
      if (this->expected_responses_ > 0) {
        return;
      }
      this->done_ = true;
      handler = std::move(this->handler_);
      result = std::move(result_);
    }
    Response response{};
    if (result.empty()) {
      response.ctx = std::forward<ErrorContext>(ctx);
    } else {
      response.entries = std::move(result);
    }
    handler(std::move(response));
  }

private:
  // the successful copies' entries, in arrival order
  std::vector<Entry> result_{};
};

// Answers with the first copy that succeeds, or, when every copy failed, with the last one's
// context whose code says that no copy could be read.
template<typename Response>
class first_copy_context : public replica_context<Response>
{
public:
  using handler_type = typename replica_context<Response>::handler_type;
  using replica_context<Response>::replica_context;

  void answer(Response&& response)
  {
    handler_type handler{};
    {
      const std::scoped_lock lock(this->mutex_);
      if (this->done_) {
        return;
      }
      --this->expected_responses_;
      if (response.ctx.ec()) {
        if (this->expected_responses_ > 0) {
          return;
        }
        response.ctx.override_ec(errc::make_error_code(errc::key_value::document_irretrievable));
      }
      this->done_ = true;
      handler = std::move(this->handler_);
    }
    handler(std::move(response));
  }
};
} // namespace tarnwick::core::impl
