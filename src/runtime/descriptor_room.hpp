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
// Newcomers a room lets wait under a limit of `allowed`: a sixty-fourth of
// it, from `least` to `most`. A room that sizes its waiting so promises it
// as the limit stands whenever it is asked (the limit may change on the
// running program).
std::uint64_t descriptors_waiting_share(std::uint64_t allowed, std::uint64_t least, std::uint64_t most);
void descriptors_promise_waiting(std::uint64_t least, std::uint64_t most);
void descriptors_release_waiting(std::uint64_t least, std::uint64_t most);
// What the rooms promised so far may still take, under the limit as it is.
std::uint64_t descriptors_promised();
// Newcomers a listener whose queue of `waiting` is full may keep over it,
// as the descriptors left allow: no more than that queue again, and none
// that would leave less than the rest of the program may still open (a
// sixteenth of the limit, up to 1,024) beside what the rooms promised.
std::uint64_t descriptors_over_queue(std::uint64_t waiting);

}  // namespace corvane::runtime
