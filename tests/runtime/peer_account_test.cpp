// The account at the other end of a loopback connection, as the kernel
// names it: this process's own, a child's running as another user, and
// none (counted as another account) once the other end is gone.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "common/loopback_listener.hpp"
#include "runtime/peer_account.hpp"

namespace corvane::runtime {
namespace {

constexpr std::uint32_t kOtherAccount = 65534;  // nobody

using Listener = testing::LoopbackListener;

TEST(PeerAccount, TheKernelNamesTheOwnerOfEachEnd) {
  ASSERT_TRUE(peer_accounts_offered()) << "this kernel answers socket diagnostics over netlink";
  Listener listener;
  ASSERT_TRUE(listener.listening());
  PeerAccounts accounts;
  const int client = listener.connect_to();
  ASSERT_GE(client, 0);
  const int accepted = listener.take();
  ASSERT_GE(accepted, 0);
  EXPECT_EQ(accounts.account_of(accepted), own_account());
  EXPECT_EQ(accounts.account_of(client), own_account()) << "the other way round too";
  EXPECT_EQ(accounts.room_of(accepted), PeerRoom::own);

  // The other end reset: no owner any more, another account's room.
  linger reset{1, 0};
  ::setsockopt(client, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
  ::close(client);
  char byte = 0;
  EXPECT_LE(::recv(accepted, &byte, 1, 0), 0);
  EXPECT_EQ(accounts.account_of(accepted), std::nullopt);
  EXPECT_EQ(accounts.room_of(accepted), PeerRoom::others);
  ::close(accepted);
}

// A dual-stack client (an IPv6 socket, as a JVM makes by default) reaches
// the IPv4 listener through the IPv4-mapped address; the kernel answers for
// it in its own family, naming its account as for a plain client.
TEST(PeerAccount, ADualStackClientIsNamedAsAnIPv4OneIs) {
  Listener listener;
  ASSERT_TRUE(listener.listening());
  PeerAccounts accounts;
  const int client = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(client, 0);
  sockaddr_in6 to{};
  to.sin6_family = AF_INET6;
  to.sin6_port = listener.addr.sin_port;
  ASSERT_EQ(::inet_pton(AF_INET6, "::ffff:127.0.0.1", &to.sin6_addr), 1);
  ASSERT_EQ(::connect(client, reinterpret_cast<const sockaddr*>(&to), sizeof(to)), 0);
  const int accepted = listener.take();
  ASSERT_GE(accepted, 0);
  EXPECT_EQ(accounts.account_of(accepted), own_account());
  EXPECT_EQ(accounts.room_of(accepted), PeerRoom::own);
  ::close(client);
  ::close(accepted);
}

TEST(PeerAccount, AChildRunningAsAnotherUserIsAnotherAccount) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to run a child as another user";
  Listener listener;
  PeerAccounts accounts;
  int done[2];
  ASSERT_EQ(::pipe2(done, O_CLOEXEC), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Only calls that are safe after a fork: connect as nobody, hold the
    // connection until the parent says it looked.
    ::close(done[1]);
    if (::setgid(kOtherAccount) != 0 || ::setuid(kOtherAccount) != 0) ::_exit(2);
    const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(c, reinterpret_cast<const sockaddr*>(&listener.addr), sizeof(listener.addr)) != 0) ::_exit(3);
    char byte;
    while (::read(done[0], &byte, 1) < 0 && errno == EINTR) {
    }
    ::_exit(0);
  }
  ::close(done[0]);
  const int accepted = listener.take();
  ASSERT_GE(accepted, 0);
  EXPECT_EQ(accounts.account_of(accepted), kOtherAccount);
  EXPECT_EQ(accounts.room_of(accepted), PeerRoom::others);
  ::close(done[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ::close(accepted);
}

}  // namespace
}  // namespace corvane::runtime
