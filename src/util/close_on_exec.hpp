#pragma once
// Every descriptor the program opens is closed when it runs another program.
// Asio opens its sockets (connected, bound and accepted alike) without
// close-on-exec, so each place that makes one marks it here, at once: a
// program started meanwhile (the update's restart, a child) would otherwise
// hold a listener's port or a live connection.
namespace corvane::util {

// Sets FD_CLOEXEC on `fd`; a closed or invalid descriptor is left alone.
void close_on_exec(int fd);

}  // namespace corvane::util
