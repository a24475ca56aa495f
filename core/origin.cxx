#include "core/origin.hxx"

#include "core/cluster_options_json.hxx"
#include "core/topology/configuration.hxx"
#include "core/utils/connection_string.hxx"
#include "core/utils/json.hxx"

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include <random>
#include <stdexcept>

namespace tarnwick::core {
namespace {
// Each thread seeds its own generator once, from the system's random source.
std::mt19937&
shuffle_generator()
{
  thread_local std::mt19937 generator{ std::random_device{}() };
  return generator;
}

// Fisher-Yates: element i is exchanged with an element drawn uniformly from 0..i.
void
shuffle_nodes(origin::node_list& nodes)
{
  auto& generator = shuffle_generator();
  for (std::size_t i = 1; i < nodes.size(); ++i) {
    std::uniform_int_distribution<std::size_t> pick(0, i);
    const auto j = pick(generator);
    if (j != i) {
      std::swap(nodes[i], nodes[j]);
    }
  }
}
} // namespace

origin::origin(cluster_credentials credentials, const utils::connection_string& connstr)
  : options_{ connstr.options }
  , credentials_{ std::move(credentials) }
  , connection_string_{ connstr.input }
{
  nodes_.reserve(connstr.bootstrap_nodes.size());
  for (const auto& node : connstr.bootstrap_nodes) {
    nodes_.emplace_back(node.address, std::to_string(node.port > 0 ? node.port : connstr.default_port));
  }
  shuffle_unless_preserved();
}

origin::origin(cluster_credentials credentials,
               const std::string& hostname,
               const std::string& port,
               cluster_options options)
  : options_{ std::move(options) }
  , credentials_{ std::move(credentials) }
  , nodes_{ { hostname, port } }
{
}

origin::origin(cluster_credentials credentials,
               const std::string& hostname,
               std::uint16_t port,
               cluster_options options)
  : origin{ std::move(credentials), hostname, std::to_string(port), std::move(options) }
{
}

origin::origin(origin&& other, const topology::configuration& config)
  : origin{ std::move(other) }
{
  set_nodes_from_config(config);
}

origin::origin(const origin& other)
  : options_{ other.options_ }
  , credentials_{ other.credentials_ }
  , nodes_{ other.nodes_ }
{
}

origin&
origin::operator=(const origin& other)
{
  if (this != &other) {
    options_ = other.options_;
    credentials_ = other.credentials_;
    nodes_ = other.nodes_;
    next_node_ = 0;
    exhausted_ = false;
  }
  return *this;
}

origin::node_entry
origin::next_address()
{
  if (nodes_.empty()) {
    throw std::out_of_range("origin has no bootstrap nodes");
  }
  if (exhausted_ || next_node_ >= nodes_.size()) {
    exhausted_ = false;
    next_node_ = 0;
  }
  auto entry = nodes_[next_node_];
  ++next_node_;
  if (next_node_ >= nodes_.size()) {
    exhausted_ = true;
  }
  return entry;
}

bool
origin::exhausted() const noexcept
{
  return exhausted_;
}

void
origin::restart() noexcept
{
  exhausted_ = false;
  next_node_ = 0;
}

void
origin::set_nodes(node_list nodes)
{
  nodes_ = std::move(nodes);
  shuffle_unless_preserved();
  next_node_ = 0;
  exhausted_ = false;
}

void
origin::set_nodes_from_config(const topology::configuration& config)
{
  nodes_.clear();
  if (options_.network == "default") {
    for (const auto& node : config.nodes) {
      const auto& ports = options_.enable_tls ? node.services_tls : node.services_plain;
      if (ports.key_value) {
        nodes_.emplace_back(node.hostname, std::to_string(*ports.key_value));
      }
    }
  } else {
    for (const auto& node : config.nodes) {
      const auto port = node.port_or(options_.network, service_type::kv, options_.enable_tls, 0);
      if (port == 0) {
        continue;
      }
      nodes_.emplace_back(node.hostname_for(options_.network), std::to_string(port));
    }
  }
  shuffle_unless_preserved();
  next_node_ = 0;
}

const origin::node_list&
origin::nodes() const noexcept
{
  return nodes_;
}

std::vector<std::string>
origin::quoted_hostnames() const
{
  std::vector<std::string> result;
  result.reserve(nodes_.size());
  for (const auto& [hostname, port] : nodes_) {
    result.push_back(fmt::format(R"("{}:{}")", hostname, port));
  }
  return result;
}

std::string
origin::to_json() const
{
  utils::json::value bootstrap_nodes = utils::json::value::array();
  for (const auto& [hostname, port] : nodes_) {
    utils::json::value node = utils::json::value::object();
    node["hostname"] = hostname;
    node["port"] = port;
    bootstrap_nodes.push_back(std::move(node));
  }
  utils::json::value result = utils::json::value::object();
  result["bootstrap_nodes"] = std::move(bootstrap_nodes);
  result["options"] = core::to_json(options_);
  return utils::json::json_to_text(result);
}

cluster_options&
origin::options() noexcept
{
  return options_;
}

const cluster_options&
origin::options() const noexcept
{
  return options_;
}

const cluster_credentials&
origin::credentials() const noexcept
{
  return credentials_;
}

const std::string&
origin::username() const noexcept
{
  return credentials_.username;
}

const std::string&
origin::password() const noexcept
{
  return credentials_.password;
}

const std::string&
origin::certificate_path() const noexcept
{
  return credentials_.certificate_path;
}

const std::string&
origin::key_path() const noexcept
{
  return credentials_.key_path;
}

const std::string&
origin::connection_string() const noexcept
{
  return connection_string_;
}

void
origin::shuffle_unless_preserved()
{
  if (!options_.preserve_bootstrap_nodes_order) {
    shuffle_nodes(nodes_);
  }
}
} // namespace tarnwick::core
