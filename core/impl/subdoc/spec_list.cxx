/*
 * Builds the list of path operations for a request, creating the shared list only when it is first
 * written to.
 */
#include "core/impl/subdoc/spec_list.hxx"

namespace tarnwick::core::impl::subdoc {
void
append_get_spec(std::vector<command>& specs, const get_spec& spec)
{
  command cmd{};
  cmd.opcode = spec.path.empty() ? protocol::subdoc_opcode::get_doc : protocol::subdoc_opcode::get;
  cmd.path = spec.path;
  // Without xattr the binary setting is ignored and the flags stay 0.
  if (spec.xattr) {
    cmd.flags = spec.binary ? static_cast<std::uint8_t>(path_flag::xattr | path_flag::binary_value) : path_flag::xattr;
  }
  specs.push_back(std::move(cmd));
}

std::vector<command>&
spec_list::bundle()
{
  if (!bundle_) {
    bundle_ = std::make_shared<command_bundle>();
  }
  return *bundle_;
}

const std::vector<command>&
spec_list::commands() const
{
  // A static list, so the returned reference outlives the call even without a bundle.
  static const command_bundle empty{};
  return bundle_ ? *bundle_ : empty;
}
} // namespace tarnwick::core::impl::subdoc
