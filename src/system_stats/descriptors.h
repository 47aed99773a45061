#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace velmo::system_stats {

// Raises the soft limit of open files to the hard limit, as a program that keeps many files open
// should: the process scan keeps a stat file open for every process it can. Once, at start,
// before any handle is made and before any thread starts, as it also grows the descriptor
// table to where the kept files go. Children started later inherit the raised limit.
void raise_descriptor_limit();
// The soft limit of open files; absent when there is none or it can't be read.
std::optional<std::uint64_t> descriptor_limit();

namespace detail {

// Descriptors left to everything but the collector's descriptors of one process each (stat
// files, pidfds): GTK, X, D-Bus, the accessibility bridge and the collector's other files. The
// program holds 17 of those in steady state and comes up whole under a limit of 19 (above twice
// the reserve it keeps four more: /proc, /proc/stat, /proc/meminfo and the pidfds' epoll set);
// eight times that leaves room for screen readers, input methods and whatever a theme or module
// opens.
inline constexpr std::size_t reserved_descriptors = 128;

// How many descriptors of one process each may be kept open under the current soft limit: all
// of it but the reserve, and none under twice the reserve, where every descriptor is better left
// to the rest.
std::size_t stat_file_budget();

// `fd` moved to a number of FD_SETSIZE or above, close-on-exec, so that the many descriptors the
// collector holds never push another library's below-FD_SETSIZE ones up to where select() can't
// take them. `fd` itself when the limit leaves no room up there.
int move_high(int fd);

}  // namespace detail

}  // namespace velmo::system_stats
