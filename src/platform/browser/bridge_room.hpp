#pragma once
// The bridge's listener and its room: which new connection is served,
// waits its turn or is closed, and which served one is closed to make room
// (as browser_shell.hpp tells, by runtime/listener_room.hpp's rules). All
// of it runs on the bridge's io thread.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http/verb.hpp>

#include "runtime/clock.hpp"
#include "runtime/listener_full_log.hpp"
#include "runtime/listener_room.hpp"
#include "runtime/notify.hpp"
#include "runtime/peer_account.hpp"

namespace corvane::shell {

// A connection being served.
struct BridgeConnection {
  BridgeConnection(runtime::Clock& clock, runtime::Notify& freed, runtime::PeerRoom r)
      : progress(clock, &freed), room(r) {}
  boost::asio::ip::tcp::socket* socket = nullptr;  // once served (a fresh one is never closed for room)
  runtime::ConnectionProgress progress;
  runtime::PeerRoom room;  // whose account holds its other end
  bool proven = false;  // has shown it holds the page's key: never closed for room
  // Given a place over the room's (runtime::kRoomAnsweredOver): its answer
  // ends the connection.
  bool answer_once = false;
};

class BridgeRoom {
 public:
  // Serves a connection given a place (already among the open ones).
  using Serve = std::function<void(boost::asio::ip::tcp::socket, std::shared_ptr<BridgeConnection>)>;

  // Outlives `ioc` (the coroutines its destructor destroys leave the room);
  // drop_waiting() before `ioc` goes.
  BridgeRoom(boost::asio::io_context& ioc, boost::asio::ip::tcp::acceptor& acceptor, runtime::Clock& clock,
             const std::string& log_module, Serve serve);
  ~BridgeRoom();
  BridgeRoom(const BridgeRoom&) = delete;
  BridgeRoom& operator=(const BridgeRoom&) = delete;

  // Takes every connection as it comes until the listener closes.
  boost::asio::awaitable<void> accept_loop();
  // Once a connection's head is read, over the cap: false when it is to be
  // closed.
  bool keep_after_head(const std::shared_ptr<BridgeConnection>& me, boost::beast::http::verb method);
  // A served connection ended.
  void leave(const std::shared_ptr<BridgeConnection>& me);
  // The owner's newcomers that wait their turn are closed.
  void drop_waiting() {
    waiting_.clear();
    queue_moved_.notify_one();
  }

 private:
  enum class Admitted : std::uint8_t { in, waits, closed };
  struct Admission {
    Admitted how = Admitted::in;
    std::optional<runtime::TimePoint> next;  // waits: when one may be closable, if nothing moves
  };
  struct Waiting {
    boost::asio::ip::tcp::socket socket;
    runtime::TimePoint since;
    std::uint64_t id;  // told apart from the others while it waits
    // Its whole request is in, behind others that waited already: it waits
    // only for a place over the room, ahead of the unfinished ones.
    bool whole = false;
  };

  bool take(boost::asio::ip::tcp::socket& socket, runtime::PeerRoom room, bool again);
  void start_serving(boost::asio::ip::tcp::socket socket, runtime::PeerRoom room, bool over = false);
  bool over_free() const;
  std::deque<Waiting>::iterator whole_place();
  void queue(boost::asio::ip::tcp::socket socket, bool whole);
  void answer_queued(std::uint64_t id, bool first);
  bool place_whole_waiting();
  boost::asio::awaitable<void> let_in_waiting();
  runtime::RoomPressure pressure_on(runtime::PeerRoom room);
  static std::size_t room_cap(runtime::PeerRoom room);
  static std::size_t room_limit(runtime::PeerRoom room);
  std::size_t held_in(runtime::PeerRoom room) const;
  runtime::ListenerFullLog& full_log_of(runtime::PeerRoom room);
  bool close_for_room(runtime::PeerRoom room, const BridgeConnection* me, bool longest,
                      std::optional<runtime::TimePoint>* next = nullptr, bool at_once = false);
  bool close_at_once();
  Admission admit(runtime::PeerRoom room);

  boost::asio::io_context& ioc_;
  boost::asio::ip::tcp::acceptor& acceptor_;
  runtime::Clock& clock_;
  const std::string log_module_;
  Serve serve_;
  // The owner's newcomers that may wait (kBridgeWaiting, fewer with few
  // descriptors, as the limit stands), and what the room's places may take.
  std::size_t waiting_most_;
  const std::uint64_t promised_;
  // Every connection being served, oldest first; an upgraded one stays,
  // kept, until its socket ends.
  std::vector<std::shared_ptr<BridgeConnection>> open_;
  runtime::Notify left_;  // a connection ended, or may be closed at once
  runtime::Notify queue_moved_;  // one of the owner's left the queue: a newcomer held may be taken
  bool letting_in_ = false;  // let_in_waiting runs
  // The owner's new connections without room yet, oldest first, each with
  // when it was taken.
  std::deque<Waiting> waiting_;
  std::uint64_t next_id_ = 0;
  // What a watch on a waiting socket finds when it ends after the room.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  // Since when some have waited without a break, and whether newcomers
  // past them were closed meanwhile (the server's pressed()).
  runtime::TimePoint pressed_since_{};
  bool overflowed_ = false;
  std::size_t over_queue_ = 0;  // how many may wait over the queue, sized as it last overflowed
  runtime::ListenerFullLog full_log_;
  runtime::ListenerFullLog others_full_log_;
  runtime::PeerAccounts accounts_;
};

}  // namespace corvane::shell
