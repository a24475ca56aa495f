#pragma once

#include "core/impl/subdoc/command.hxx"

#include <vector>

namespace tarnwick::core::impl::subdoc {
// Prepares a request's specs for the wire, in place: each gets its position in the caller's list
// as `original_index`, loses the binary-value bit unless the node granted binary attributes, and
// the specs are sorted stably so that every xattr spec comes first (the server requires it). The
// results are matched to the specs in this sent order and put back by `original_index`.
void
order_for_sending(std::vector<command>& specs, bool binary_xattr_granted);
} // namespace tarnwick::core::impl::subdoc
