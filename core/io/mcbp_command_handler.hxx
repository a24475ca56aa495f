#pragma once

#include "core/io/mcbp_message.hxx"
#include "core/key_value_error_map_info.hxx"
#include "core/retry_reason.hxx"

#include <cstddef>
#include <functional>
#include <new>
#include <optional>
#include <system_error>
#include <type_traits>
#include <utility>

namespace tarnwick::core::io {
// The completion of one request written with write_and_subscribe, called exactly once. A
// move-only callable kept inside the handler when it fits (a command's completion is a shared
// pointer and a time point), so that a request costs no allocation for it; a larger one is moved
// to the heap. The error-map entry passed to it is the session's, valid during the call.
class mcbp_command_handler
{
  template<typename F>
  static constexpr bool accepts_v =
    std::conjunction_v<std::negation<std::is_same<std::decay_t<F>, mcbp_command_handler>>,
                       std::negation<std::is_same<std::decay_t<F>, std::nullptr_t>>,
                       std::is_invocable_r<void,
                                           std::decay_t<F>&,
                                           std::error_code,
                                           retry_reason,
                                           mcbp_message&&,
                                           const std::optional<key_value_error_map_info>&>>;

public:
  mcbp_command_handler() noexcept = default;
  mcbp_command_handler(std::nullptr_t) noexcept {} // NOLINT(google-explicit-constructor)

  template<typename F, typename = std::enable_if_t<accepts_v<F>>>
  mcbp_command_handler(F&& f) // NOLINT(google-explicit-constructor)
  {
    using callable = std::decay_t<F>;
    if constexpr (std::is_pointer_v<callable>) {
      if (f == nullptr) {
        return;
      }
    }
    if constexpr (fits_inline<callable>()) {
      ::new (static_cast<void*>(storage_)) callable(std::forward<F>(f));
      operations_ = &operations_of<callable, true>::table;
    } else {
      ::new (static_cast<void*>(storage_)) callable*(new callable(std::forward<F>(f)));
      operations_ = &operations_of<callable, false>::table;
    }
  }

  mcbp_command_handler(mcbp_command_handler&& other) noexcept { take(other); }

  mcbp_command_handler& operator=(mcbp_command_handler&& other) noexcept
  {
    if (this != &other) {
      reset();
      take(other);
    }
    return *this;
  }

  mcbp_command_handler& operator=(std::nullptr_t) noexcept
  {
    reset();
    return *this;
  }

  mcbp_command_handler(const mcbp_command_handler&) = delete;
  mcbp_command_handler& operator=(const mcbp_command_handler&) = delete;

  ~mcbp_command_handler() { reset(); }

  [[nodiscard]] explicit operator bool() const noexcept { return operations_ != nullptr; }

  // Calls the callable; std::bad_function_call for an empty handler.
  void operator()(std::error_code ec,
                  retry_reason reason,
                  mcbp_message&& msg,
                  const std::optional<key_value_error_map_info>& error_info) const
  {
    if (operations_ == nullptr) {
      throw std::bad_function_call();
    }
    operations_->invoke(storage_, ec, reason, std::move(msg), error_info);
  }

private:
  static constexpr std::size_t inline_size = 48;

  struct operations
  {
    void (*invoke)(void* target,
                   std::error_code ec,
                   retry_reason reason,
                   mcbp_message&& msg,
                   const std::optional<key_value_error_map_info>& error_info);
    // moves the callable from `from` into the raw storage `to` and ends it in `from`
    void (*relocate)(void* to, void* from) noexcept;
    void (*destroy)(void* target) noexcept;
  };

  template<typename F>
  static constexpr bool fits_inline()
  {
    return sizeof(F) <= inline_size && alignof(F) <= alignof(void*) && std::is_nothrow_move_constructible_v<F>;
  }

  // The operations on a callable kept in the storage itself, or on the heap behind a pointer
  // kept there.
  template<typename F, bool Inline>
  struct operations_of
  {
    static F& callable(void* target) noexcept
    {
      if constexpr (Inline) {
        return *static_cast<F*>(target);
      } else {
        return **static_cast<F**>(target);
      }
    }
    static void invoke(void* target,
                       std::error_code ec,
                       retry_reason reason,
                       mcbp_message&& msg,
                       const std::optional<key_value_error_map_info>& error_info)
    {
      std::invoke(callable(target), ec, reason, std::move(msg), error_info);
    }
    static void relocate(void* to, void* from) noexcept
    {
      if constexpr (Inline) {
        auto* source = static_cast<F*>(from);
        ::new (to) F(std::move(*source));
        source->~F();
      } else {
        ::new (to) F*(*static_cast<F**>(from));
      }
    }
    static void destroy(void* target) noexcept
    {
      if constexpr (Inline) {
        static_cast<F*>(target)->~F();
      } else {
        delete *static_cast<F**>(target);
      }
    }

    static constexpr operations table{ &invoke, &relocate, &destroy };
  };

  void take(mcbp_command_handler& other) noexcept
  {
    if (other.operations_ != nullptr) {
      other.operations_->relocate(storage_, other.storage_);
      operations_ = other.operations_;
      other.operations_ = nullptr;
    }
  }

  void reset() noexcept
  {
    if (operations_ != nullptr) {
      // cleared first: the callable's destructor may reach this handler again
      const auto* ops = operations_;
      operations_ = nullptr;
      ops->destroy(storage_);
    }
  }

  const operations* operations_{ nullptr };
  // the callable, or the pointer to it; written only through the operations, so not cleared
  alignas(void*) mutable unsigned char storage_[inline_size];
};
} // namespace tarnwick::core::io
