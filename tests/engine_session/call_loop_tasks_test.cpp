// A call's own tasks on the call's loop: with call loops, the opening text
// and the replies are asked for from the loop's thread (never through the
// shared network threads), and two calls sharing one loop each get theirs.
#include "engine_session/session_world.hpp"

#include <future>

#include <boost/asio/post.hpp>

namespace corvane::session_testing {
namespace {

using engine::SessionCommand;

std::thread::id thread_of(boost::asio::io_context& io) {
  std::promise<std::thread::id> id;
  boost::asio::post(io, [&] { id.set_value(std::this_thread::get_id()); });
  return id.get_future().get();
}

TEST(CallLoopTasks, OpeningAndRepliesOfTwoCallsRunOnTheirLoop) {
  World w(true, 1);
  const std::thread::id loop = thread_of(w.rt.call_io());
  auto agent = World::agent("");
  agent.advanced.opening = OpeningMode::generated;
  std::vector<engine::CallSessionHandle> calls;
  for (const char* opening : {"Bună ziua, aici Ana!", "Bună ziua, tot Ana!"}) {
    w.model->push(text_answer(opening));
    auto h = engine::call_session_build(w.env, w.chat(agent));
    ASSERT_TRUE(h.ok());
    ASSERT_TRUE(w.host->wait_for("call:turn", 1, opening));
    calls.push_back(std::move(h).value());
  }
  w.model->push(text_answer("Sigur, mâine."));
  w.model->push(text_answer("Da, azi."));
  calls[0].commands->send(SessionCommand{SessionCommand::Kind::text, "Vreau o programare.", {}});
  ASSERT_TRUE(w.host->wait_for("call:turn", 1, "Sigur, mâine."));
  calls[1].commands->send(SessionCommand{SessionCommand::Kind::text, "Sunteți deschiși?", {}});
  ASSERT_TRUE(w.host->wait_for("call:turn", 1, "Da, azi."));
  for (auto& h : calls) {
    w.ended.reset();
    h.commands->send(SessionCommand{SessionCommand::Kind::end, "", EndReasonKind::test_stopped});
    ASSERT_TRUE(w.wait_end());
  }
  auto threads = w.model->request_threads();
  ASSERT_EQ(threads.size(), 4u);
  for (auto t : threads) EXPECT_EQ(t, loop);
  // Each call's stored conversation holds its own answer.
  auto first = w.turns(calls[0].call_id);
  auto second = w.turns(calls[1].call_id);
  ASSERT_EQ(first.size(), 3u);
  ASSERT_EQ(second.size(), 3u);
  EXPECT_EQ(first[2].text, "Sigur, mâine.");
  EXPECT_EQ(second[2].text, "Da, azi.");
}

}  // namespace
}  // namespace corvane::session_testing
