#pragma once

#include "core/impl/subdoc/command.hxx"

#include <memory>
#include <string>
#include <vector>

namespace tarnwick::core::impl::subdoc {
using command_bundle = std::vector<command>;

// A read of one path: the whole document for an empty path.
struct get_spec
{
  std::string path{};
  bool xattr{ false };
  // only with `xattr`: the attribute's value is binary
  bool binary{ false };
};

// Appends a get (0xc5), or a whole-document get (0x00) for an empty path.
void
append_get_spec(std::vector<command>& specs, const get_spec& spec);

// Builds the specs of one request; the bundle is made on first use and shared by the copies.
class spec_list
{
public:
  [[nodiscard]] std::vector<command>& bundle();

  // The specs so far; an empty list when nothing was ever added.
  [[nodiscard]] const std::vector<command>& commands() const;

private:
  std::shared_ptr<command_bundle> bundle_{};
};
} // namespace tarnwick::core::impl::subdoc
