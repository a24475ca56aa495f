#include "core/utils/close_hooks.hxx"

#include <asio/io_context.hpp>
#include <asio/post.hpp>

#include <utility>

namespace tarnwick::core::utils {
close_hooks::subscription::subscription(std::weak_ptr<close_hooks> owner, std::uint64_t id)
  : owner_{ std::move(owner) }
  , id_{ id }
{
}

close_hooks::subscription::subscription(subscription&& other) noexcept
  : owner_{ std::move(other.owner_) }
  , id_{ std::exchange(other.id_, 0) }
{
  other.owner_.reset();
}

close_hooks::subscription&
close_hooks::subscription::operator=(subscription&& other) noexcept
{
  if (this != &other) {
    release();
    owner_ = std::move(other.owner_);
    other.owner_.reset();
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

close_hooks::subscription::~subscription()
{
  release();
}

void
close_hooks::subscription::release()
{
  if (auto owner = owner_.lock(); owner) {
    owner->remove(id_);
  }
  owner_.reset();
  id_ = 0;
}

close_hooks::close_hooks(asio::io_context& ctx)
  : ctx_{ ctx }
{
}

close_hooks::subscription
close_hooks::add(hook&& callback)
{
  if (auto kept = keep(callback); kept) {
    return std::move(*kept);
  }
  asio::post(ctx_, std::move(callback));
  return {};
}

std::optional<close_hooks::subscription>
close_hooks::try_add(hook&& callback)
{
  auto kept = keep(callback);
  if (!kept) {
    // let go here, outside the lock: whatever it holds may take the lock again as it goes
    const hook dropped{ std::move(callback) };
  }
  return kept;
}

std::optional<close_hooks::subscription>
close_hooks::keep(hook& callback)
{
  std::scoped_lock lock(mutex_);
  if (ran_) {
    return std::nullopt;
  }
  // Ids only grow: the new hook goes last, where the hint puts it without a walk down the tree past
  // every hook still held.
  const auto id = ++next_id_;
  hooks_.emplace_hint(hooks_.end(), id, std::move(callback));
  return subscription{ weak_from_this(), id };
}

void
close_hooks::run()
{
  std::map<std::uint64_t, hook> taken{};
  {
    std::scoped_lock lock(mutex_);
    if (ran_) {
      return;
    }
    ran_ = true;
    std::swap(taken, hooks_);
  }
  for (auto& [id, callback] : taken) {
    if (callback) {
      callback();
    }
  }
}

std::size_t
close_hooks::size() const
{
  std::scoped_lock lock(mutex_);
  return hooks_.size();
}

void
close_hooks::remove(std::uint64_t id)
{
  hook removed{};
  {
    std::scoped_lock lock(mutex_);
    if (auto found = hooks_.find(id); found != hooks_.end()) {
      removed = std::move(found->second);
      hooks_.erase(found);
    }
  }
  // `removed` goes outside the lock: whatever it holds may take the lock again as it is released
}
} // namespace tarnwick::core::utils
