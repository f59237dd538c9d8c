#pragma once
// The descriptors a listener's room is sized from: those the process may
// open (its soft limit), less those it holds now and those the rooms of
// the listeners started before it may still take (each says so once it is
// sized). A room sized past what is left runs the process out of
// descriptors under a flood, and then everything else that needs one (the
// vault's file, a call's provider sockets, the database) fails too.
#include <cstdint>

namespace corvane::runtime {

// The soft limit (the most there is when it is unlimited or unknown).
std::uint64_t descriptors_allowed();
// Those the process holds now (none when it cannot be told).
std::uint64_t descriptors_open();
// A listener's room may take `n` more than it holds; given back when it
// stops.
void descriptors_promise(std::uint64_t n);
void descriptors_release(std::uint64_t n);
// What the rooms promised so far may still take.
std::uint64_t descriptors_promised();

}  // namespace corvane::runtime
