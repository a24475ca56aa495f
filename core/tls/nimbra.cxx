#include "core/tls/nimbra.hxx"

namespace tarnwick::core::tls {
bool
is_nimbra_host(std::string_view host, std::string_view suffix)
{
  if (suffix.empty()) {
    return false;
  }
  const auto position = host.find(suffix);
  return position != std::string_view::npos && position + suffix.size() == host.size();
}
} // namespace tarnwick::core::tls
