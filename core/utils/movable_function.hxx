#pragma once

// A std::function that also takes callables that can only be moved (a lambda owning another
// handler, a socket, a promise...). A copyable callable is stored by value, so copies of the
// function copy it; a move-only one is moved to the heap once and shared, so every copy of the
// function calls the one callable, which is destroyed with the last copy.

#include <cstddef>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace tarnwick::core::utils {
template<typename Signature>
class movable_function;

template<typename R, typename... Args>
class movable_function<R(Args...)> : public std::function<R(Args...)>
{
  using base = std::function<R(Args...)>;

  template<typename F>
  static R invoke(F& f, Args&&... args)
  {
    if constexpr (std::is_void_v<R>) {
      std::invoke(f, std::forward<Args>(args)...);
    } else {
      return std::invoke(f, std::forward<Args>(args)...);
    }
  }

  // What the standard wrapper takes as empty: a null pointer, or an empty std::function.
  template<typename F>
  static bool is_null(const F& f) noexcept
  {
    if constexpr (std::is_pointer_v<F> || std::is_member_pointer_v<F>) {
      return f == nullptr;
    } else if constexpr (std::is_base_of_v<base, F>) {
      return !static_cast<bool>(f);
    } else {
      return false;
    }
  }

  // std::conjunction stops at the first false member without instantiating the rest: the
  // invocability test must not run for a copy of movable_function itself, whose argument types
  // may still be incomplete where the copy is declared.
  template<typename F>
  static constexpr bool accepts_v = std::conjunction_v<std::negation<std::is_same<std::decay_t<F>, movable_function>>,
                                                       std::negation<std::is_same<std::decay_t<F>, std::nullptr_t>>,
                                                       std::is_invocable_r<R, std::decay_t<F>&, Args...>>;

public:
  template<typename F>
  struct copy_wrapper
  {
    explicit copy_wrapper(F&& f)
      : callable(std::move(f))
    {
    }

    F callable;
  };

  template<typename F, typename Copyable = void>
  struct wrapper;

  // Copyable callables are held by value.
  template<typename F>
  struct wrapper<F, std::enable_if_t<std::is_copy_constructible_v<F>>>
  {
    explicit wrapper(const F& f)
      : callable(f)
    {
    }

    explicit wrapper(F&& f)
      : callable(std::move(f))
    {
    }

    R operator()(Args... args) { return invoke(callable, std::forward<Args>(args)...); }

    F callable;
  };

  // Move-only callables are shared by all copies.
  template<typename F>
  struct wrapper<F, std::enable_if_t<!std::is_copy_constructible_v<F>>>
  {
    explicit wrapper(F&& f)
      : shared(std::make_shared<copy_wrapper<F>>(std::move(f)))
    {
    }

    R operator()(Args... args) { return invoke(shared->callable, std::forward<Args>(args)...); }

    std::shared_ptr<copy_wrapper<F>> shared;
  };

  movable_function() noexcept = default;

  movable_function(std::nullptr_t) noexcept {}

  template<typename F, typename = std::enable_if_t<accepts_v<F>>>
  movable_function(F&& f)
  {
    if (!is_null<std::decay_t<F>>(f)) {
      base::operator=(wrapper<std::decay_t<F>>{ std::forward<F>(f) });
    }
  }

  movable_function(const movable_function&) = default;

  movable_function(movable_function&& other) noexcept
    : base(static_cast<base&&>(other))
  {
    other.base::operator=(nullptr);
  }

  ~movable_function() = default;

  movable_function& operator=(const movable_function&) = default;

  movable_function& operator=(movable_function&& other) noexcept
  {
    if (this != &other) {
      base::operator=(static_cast<base&&>(other));
      other.base::operator=(nullptr);
    }
    return *this;
  }

  movable_function& operator=(std::nullptr_t) noexcept
  {
    base::operator=(nullptr);
    return *this;
  }

  template<typename F, typename = std::enable_if_t<accepts_v<F>>>
  movable_function& operator=(F&& f)
  {
    return *this = movable_function(std::forward<F>(f));
  }
};
} // namespace tarnwick::core::utils
