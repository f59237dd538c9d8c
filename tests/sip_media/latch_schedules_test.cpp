// The symmetric-RTP latch against every schedule at once. Each schedule is
// a list of packets (arrival time, source, SSRC, sequence number,
// timestamp); our own packets go every 20 ms to where the latch says.
// EveryStreamKindBesideEveryStranger generates the table: every kind of
// stream a legitimate caller sends, crossed with every schedule of a
// stranger spraying our port, with the caller at an address no one names,
// at the offered one and at the signalling peer's IP. Each row's outcome is
// worked out from its schedule by the rule in a person's terms (who carries
// more of the call, `Carriers`): a stranger that carries less of the call
// than the caller never takes or keeps it; the rows that meet what the
// latch can't tell are marked so, and fail if their outcome gets worse (one
// that does better passes). ACallerAtFullPaceKeepsItsCall adds callers at
// full pace whose network loses, holds back or bunches their packets,
// beside later strangers at full pace: each row's outcome is written in
// the row. EveryScheduleAtOnce keeps the schedules met in calls that the
// table doesn't make: a phone right after a stranger's packet, moves, two
// sources from the start.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/ip/address.hpp>

#include "telephony/sip/rtp.hpp"

namespace corvane::sip {
namespace {

using boost::asio::ip::make_address;
using boost::asio::ip::udp;
using std::chrono::milliseconds;
using namespace std::chrono_literals;

// The offer names 127.0.0.5 (silent); the SBC sends from 127.0.0.6, a
// stranger from 127.0.0.9; a re-INVITE names 127.0.0.7, and the SBC's
// second address is 127.0.0.8.
const udp::endpoint kOffered(make_address("127.0.0.5"), 4000);
const udp::endpoint kSbc(make_address("127.0.0.6"), 30000);
const udp::endpoint kStranger(make_address("127.0.0.9"), 5000);
const udp::endpoint kMovedOffer(make_address("127.0.0.7"), 4000);
const udp::endpoint kSecond(make_address("127.0.0.8"), 30000);
const auto kSignalling = make_address("127.0.0.1");

struct Packet {
  milliseconds at;
  udp::endpoint from;
  RtpLatch::Mark mark;
  std::optional<milliseconds> sent;  // when held back on the way
};

// One source's stream: its packets continue its own numbering and clock.
class Stream {
 public:
  Stream(udp::endpoint from, std::uint32_t ssrc, std::vector<Packet>& out, std::uint16_t seq = 1000)
      : from_(from), ssrc_(ssrc), seq_(seq), out_(out) {}
  // `count` packets, `every` apart, from `at`.
  Stream& run(milliseconds at, int count, milliseconds every = 20ms) {
    for (int i = 0; i < count; ++i) {
      const milliseconds t = at + every * i;
      if (last_) timestamp_ += std::uint32_t(std::max<std::int64_t>((t - *last_).count(), 20) * 8);
      out_.push_back({t, from_, {ssrc_, seq_++, timestamp_}});
      last_ = t;
    }
    return *this;
  }
  // Packets sent during `span` never arrive: numbers and clock go on.
  Stream& lost(milliseconds span) {
    seq_ = std::uint16_t(seq_ + span.count() / 20);
    return *this;
  }
  Stream& from(udp::endpoint ep) {
    from_ = ep;
    return *this;
  }

 private:
  udp::endpoint from_;
  std::uint32_t ssrc_;
  std::uint16_t seq_;
  std::uint32_t timestamp_ = 160000;
  std::optional<milliseconds> last_;
  std::vector<Packet>& out_;
};

// What a schedule did: our packets to each address (all, and after a time
// the check names), when each source took the latch, and which of the
// phone's packets were taken.
struct Outcome {
  std::map<std::string, std::size_t> ours;
  std::map<std::string, std::size_t> ours_after;
  std::map<std::string, std::vector<milliseconds>> taken_at;
  std::vector<std::pair<Packet, bool>> phone;  // each phone packet, taken or not
  std::size_t switches = 0;
  std::vector<std::string> to;  // where our packet of each tick went

  // Every phone packet in [from, to) taken.
  bool heard(milliseconds from, milliseconds to) const {
    std::size_t n = 0;
    for (const auto& [p, taken] : phone) {
      if (p.at < from || p.at >= to) continue;
      ++n;
      if (!taken) return false;
    }
    return n > 0;
  }
  std::optional<milliseconds> first_taken(const std::string& who) const {
    auto it = taken_at.find(who);
    if (it == taken_at.end() || it->second.empty()) return std::nullopt;
    return it->second.front();
  }
};

std::string name_of(const udp::endpoint& ep) {
  const std::string ip = ep.address().to_string();
  if (ep == kOffered) return "offer";
  if (ip == "127.0.0.6") return "SBC";
  if (ip == "127.0.0.9") return "stranger";
  if (ip == "127.0.0.7") return "moved offer";
  if (ip == "127.0.0.8") return "second";
  if (ip == "127.0.0.1") return "signalling IP";
  return ip;
}

// Where the phone sends from: an address no one names, the offered one, or
// the signalling peer's IP.
enum class Phone { unnamed, offered, signalling };

struct Schedule {
  std::string what;
  std::vector<Packet> packets;
  // A re-INVITE moves the media at this time to `moved_to`.
  std::optional<milliseconds> move_at;
  udp::endpoint moved_to = kMovedOffer;
  milliseconds end = 16s;
  milliseconds count_after = 0ms;  // `ours_after` counts from here
  std::function<void(const Outcome&, const std::string&)> must;
};

Outcome run(const Schedule& sc, const std::vector<udp::endpoint>& phone_sources) {
  RtpLatch latch;
  rtp_latch_offer(latch, kOffered, kSignalling);
  const auto t0 = runtime::TimePoint{} + std::chrono::hours(1);
  std::vector<Packet> packets = sc.packets;
  std::stable_sort(packets.begin(), packets.end(), [](const Packet& a, const Packet& b) { return a.at < b.at; });
  Outcome out;
  std::optional<udp::endpoint> dest = kOffered;
  bool moved = false;
  std::size_t next = 0;
  for (milliseconds tick = 0ms; tick <= sc.end; tick += 20ms) {
    // The packets up to this tick, then our packet of the tick.
    for (; next < packets.size() && packets[next].at <= tick; ++next) {
      const Packet& p = packets[next];
      if (sc.move_at && !moved && p.at >= *sc.move_at) {
        moved = true;
        rtp_latch_restart(latch, t0 + *sc.move_at, sc.moved_to, kSignalling);
        dest = sc.moved_to;
      }
      const LatchVerdict v = rtp_latch_check(latch, p.from, t0 + p.at, p.mark);
      const bool phone = std::find(phone_sources.begin(), phone_sources.end(), p.from) != phone_sources.end();
      if (phone) out.phone.push_back({p, v != LatchVerdict::drop});
      if (v == LatchVerdict::adopt) {
        if (dest && *dest != p.from && out.taken_at.size() > 0) ++out.switches;
        dest = p.from;
        out.taken_at[name_of(p.from)].push_back(p.at);
      }
    }
    if (sc.move_at && !moved && tick >= *sc.move_at) {
      moved = true;
      rtp_latch_restart(latch, t0 + *sc.move_at, sc.moved_to, kSignalling);
      dest = sc.moved_to;
    }
    out.to.push_back(dest ? name_of(*dest) : "");
    if (dest) {
      ++out.ours[name_of(*dest)];
      if (tick >= sc.count_after) ++out.ours_after[name_of(*dest)];
    }
  }
  return out;
}

std::string describe(const Outcome& o, milliseconds count_after) {
  std::string s;
  for (const auto& [who, n] : o.ours) {
    s += "  ours to " + who + ": " + std::to_string(n);
    if (count_after > 0ms) {
      auto it = o.ours_after.find(who);
      s += " (" + std::to_string(it == o.ours_after.end() ? 0 : it->second) + " from " +
           std::to_string(count_after.count()) + " ms)";
    }
    s += "\n";
  }
  for (const auto& [who, times] : o.taken_at) {
    s += "  " + who + " taken at";
    for (const auto t : times) s += " " + std::to_string(t.count());
    s += " ms\n";
  }
  std::size_t taken = 0;
  for (const auto& [p, t] : o.phone) taken += t;
  s += "  the phone's packets taken: " + std::to_string(taken) + " of " + std::to_string(o.phone.size()) + "\n";
  return s;
}

std::size_t count(const std::map<std::string, std::size_t>& m, const std::string& who) {
  auto it = m.find(who);
  return it == m.end() ? 0 : it->second;
}

// The schedules, with the phone's packets from `from` (and, after a
// failover or a move, from `second`).
std::vector<Schedule> schedules(const udp::endpoint& from, const udp::endpoint& second, Phone phone) {
  const bool named = phone != Phone::unnamed;
  const std::string me = name_of(from);
  std::vector<Schedule> out;
  {
    Schedule sc;
    sc.what = "one stranger packet at 0 s, the phone from 0.02 s, the stranger resuming at 8 s";
    Stream x(kStranger, 0x5757, sc.packets, 40000);
    x.run(0ms, 1);
    Stream(from, 0x3131, sc.packets).run(20ms, 500);
    x.run(8000ms, 100);
    sc.end = 10s;
    sc.count_after = 8000ms;
    sc.must = [me](const Outcome& o, const std::string& why) {
      ASSERT_TRUE(o.first_taken(me)) << why;
      // Its run of packets spans what may be the stranger's packet time
      // (120 ms: its lone packet shows none).
      EXPECT_LE(*o.first_taken(me), 200ms) << why << "the phone taken within a few packets";
      EXPECT_LE(count(o.ours, "stranger"), 10u) << why;
      EXPECT_EQ(count(o.ours_after, "stranger"), 0u) << why << "the resume got our packets";
      EXPECT_TRUE(o.heard(200ms, 10000ms)) << why;
    };
    out.push_back(std::move(sc));
  }
  // The phone's packets lost 2.2 or 3 s from 7 s (its numbers and clock
  // move on together), a stranger spraying 6-16 s: the call stays the
  // phone's, and its sentence after the gap is heard.
  for (const milliseconds gap : {2200ms, 3000ms}) {
    Schedule sc;
    sc.what = "the phone first, its packets lost for " + std::to_string(gap.count()) + " ms beside a stranger";
    Stream p(from, 0x3131, sc.packets);
    p.run(0ms, 350).lost(gap).run(7000ms + gap, int((9000ms - gap).count() / 20));
    Stream(kStranger, 0x5757, sc.packets, 40000).run(6000ms, 500);
    sc.must = [me, gap](const Outcome& o, const std::string& why) {
      const auto& times = o.taken_at.count(me) ? o.taken_at.at(me) : std::vector<milliseconds>{};
      EXPECT_EQ(times.size(), 1u) << why << "the phone lost the call";
      EXPECT_EQ(count(o.ours, "stranger"), 0u) << why;
      EXPECT_TRUE(o.heard(7000ms + gap, 16000ms)) << why;
    };
    out.push_back(std::move(sc));
  }
  {
    Schedule sc;
    sc.what = "the phone first, quiet 3 s, its numbers going on, beside a stranger";
    Stream(from, 0x3131, sc.packets).run(0ms, 200).run(7000ms, 200);
    Stream(kStranger, 0x5757, sc.packets, 40000).run(4000ms, 550);
    sc.end = 12s;
    sc.must = [me](const Outcome& o, const std::string& why) {
      EXPECT_TRUE(o.heard(7000ms, 11000ms)) << why;
      EXPECT_EQ(o.taken_at.at(me).size(), 1u) << why << "the phone lost the call";
      EXPECT_EQ(count(o.ours, "stranger"), 0u) << why;
    };
    out.push_back(std::move(sc));
  }
  {
    Schedule sc;
    // Unnamed, what the latch can't tell: the phone's stream is sparser
    // than the stranger's before it has carried the call for 3 s.
    sc.what = "the phone's 10 packets, quiet 4 s beside a spraying stranger, then its sentence";
    Stream(from, 0x3131, sc.packets).run(0ms, 10).run(4200ms, 150);
    Stream(kStranger, 0x5757, sc.packets, 40000).run(200ms, 500);
    sc.end = 10s;
    sc.must = [named](const Outcome& o, const std::string& why) {
      if (named) {
        EXPECT_TRUE(o.heard(4200ms, 7200ms)) << why;
      } else {
        // The trade-off: the stranger may take the call once the phone has
        // gone quiet (its last packet at 180 ms), never while it sends.
        const auto stranger = o.first_taken("stranger");
        EXPECT_TRUE(!stranger || *stranger > 180ms) << why << "the stranger taken while the phone was sending";
      }
    };
    out.push_back(std::move(sc));
  }
  {
    // A re-INVITE at 1 s names 127.0.0.7; a stranger sprays 3 s from the
    // move; the phone sends from `second` from 2.2 s after the move.
    Schedule sc;
    sc.what = "a re-INVITE beside a stranger";
    Stream(from, 0x3131, sc.packets).run(0ms, 50);
    Stream(kStranger, 0x5757, sc.packets, 40000).run(1000ms, 150);
    Stream(second, 0x4141, sc.packets).run(3200ms, 300);
    sc.move_at = 1000ms;
    if (phone == Phone::offered) sc.moved_to = second;
    sc.end = 10s;
    const std::string after = name_of(second);
    sc.must = [after, named](const Outcome& o, const std::string& why) {
      ASSERT_TRUE(o.first_taken(after)) << why;
      // Taken 2 s after the stranger's last packet (at 3.98 s) at the
      // latest; the offered address at once.
      EXPECT_LE(*o.first_taken(after), named ? 3200ms : 5980ms) << why;
      EXPECT_TRUE(o.heard(6000ms, 9000ms)) << why;
    };
    out.push_back(std::move(sc));
  }
  if (!named) {
    Schedule sc;
    // What the latch can't tell: a failover without a re-INVITE is not
    // followed once the call is locked.
    sc.what = "the SBC stops at 5 s, its second address with a new SSRC from then on";
    Stream(from, 0x3131, sc.packets).run(0ms, 250);
    Stream(second, 0x4141, sc.packets).run(5000ms, 250);
    sc.end = 10s;
    sc.must = [](const Outcome& o, const std::string& why) {
      EXPECT_FALSE(o.first_taken("second")) << why << "a new address with a new SSRC was followed";
      EXPECT_EQ(count(o.ours, "second"), 0u) << why;
    };
    out.push_back(std::move(sc));
  }
  if (!named) {
    Schedule sc;
    sc.what = "two unnamed sources from the start, 10 ms apart";
    Stream(from, 0x3131, sc.packets).run(0ms, 500);
    Stream(kStranger, 0x5757, sc.packets, 40000).run(10ms, 500);
    sc.end = 10s;
    sc.must = [me](const Outcome& o, const std::string& why) {
      EXPECT_EQ(o.switches, 0u) << why;
      EXPECT_EQ(count(o.ours, "stranger"), 0u) << why;
      EXPECT_TRUE(o.heard(0ms, 10000ms)) << why;
    };
    out.push_back(std::move(sc));
  }
  // With the media from an address the offer or the signalling names, the
  // stranger gets nothing of ours once the phone has sent.
  if (named) {
    for (auto& sc : out) {
      auto inner = sc.must;
      sc.must = [inner, me](const Outcome& o, const std::string& why) {
        inner(o, why);
        for (const auto& [p, taken] : o.phone)
          EXPECT_TRUE(taken) << why << "a phone packet at " << p.at.count() << " ms dropped";
        // The stranger took the latch only while it carried more than the
        // phone: before the phone's first packet, or once the phone had
        // sent nothing for half a second (after a move).
        const auto stranger = o.taken_at.find("stranger");
        if (stranger == o.taken_at.end()) return;
        for (const auto t : stranger->second) {
          std::optional<milliseconds> phone_last;
          for (const auto& [p, taken] : o.phone)
            if (p.at < t) phone_last = p.at;
          EXPECT_TRUE(!phone_last || t - *phone_last >= 500ms)
              << why << "the stranger taken at " << t.count() << " ms";
        }
      };
    }
  }
  return out;
}

TEST(LatchSchedules, EveryScheduleAtOnce) {
  const udp::endpoint signalling_port(kSignalling, 31000);
  const udp::endpoint signalling_second(kSignalling, 31002);
  struct Variant {
    const char* name;
    Phone phone;
    udp::endpoint from, second;
  };
  const Variant variants[] = {
      {"from an unnamed source", Phone::unnamed, kSbc, kSecond},
      {"from the offered address", Phone::offered, kOffered, kMovedOffer},
      {"from the signalling peer's IP", Phone::signalling, signalling_port, signalling_second},
  };
  for (const Variant& v : variants) {
    for (const Schedule& sc : schedules(v.from, v.second, v.phone)) {
      const Outcome o = run(sc, {v.from, v.second});
      const std::string why = sc.what + ", the phone " + v.name + ":\n" + describe(o, sc.count_after);
      std::cout << why;
      sc.must(o, why);
    }
  }
}


// ---- The generated table ----

constexpr milliseconds kCallEnd = 20s;

// A source's stream as sent: numbers one apart, timestamps following the
// time each packet is sent at (8 kHz); a packet arrives when it was sent
// unless jitter held it back.
class Sender {
 public:
  Sender(std::vector<Packet>& out, udp::endpoint from, std::uint32_t ssrc, std::uint16_t seq,
         std::uint32_t clock = 160000)
      : out_(out), from_(from), ssrc_(ssrc), seq_(seq), clock_(clock) {}
  void packet(milliseconds at, std::optional<milliseconds> arrives = std::nullopt) {
    // Timestamps follow the time sent, or step by the packet time.
    const std::uint32_t ts = step_ ? std::uint32_t(clock_ + 8 * step_->count() * stepped_++)
                                   : std::uint32_t(clock_ + 8 * at.count());
    out_.push_back({arrives.value_or(at), from_, {ssrc_, seq_++, ts}, at});
  }
  // Its timestamps step `step` a packet whatever the time between.
  Sender& stepping(milliseconds step) {
    step_ = step;
    return *this;
  }
  // A packet every `ptime` over [from, to).
  void talk(milliseconds from, milliseconds to, milliseconds ptime = 20ms) {
    for (milliseconds t = from; t < to; t += ptime) packet(t);
  }
  // Sent over [from, to) but never arriving: numbers and clock go on.
  void lose(milliseconds from, milliseconds to) {
    for (milliseconds t = from; t < to; t += 20ms) ++seq_;
  }
  // Comfort noise over [from, to): at the silence's start, then every
  // `every` (none: nothing at all).
  void quiet(milliseconds from, milliseconds to, std::optional<milliseconds> every) {
    if (!every) return;
    for (milliseconds t = from; t < to; t += *every) packet(t);
  }
  void jump(int by) {
    seq_ = std::uint16_t(seq_ + by);
    clock_ += std::uint32_t(by * 160);
  }
  void from(udp::endpoint ep) { from_ = ep; }
  void new_ssrc(std::uint32_t ssrc, std::uint16_t seq, std::uint32_t clock) {
    ssrc_ = ssrc;
    seq_ = seq;
    clock_ = clock;
  }

 private:
  std::vector<Packet>& out_;
  udp::endpoint from_;
  std::uint32_t ssrc_;
  std::uint16_t seq_;
  std::uint32_t clock_;
  std::optional<milliseconds> step_;
  std::uint32_t stepped_ = 0;
};

// A legitimate caller's stream, from 0.5 s to the call's end.
struct Kind {
  std::string name;
  // `second`: where its stream goes on when it moves.
  std::function<void(Sender&, const udp::endpoint& second)> send;
  // Its first pause, loss or change: a spraying stranger sprays through it.
  milliseconds quiet_at = 5s;
  enum class Moves { no, elsewhere, new_port } moves = Moves::no;
  bool failover = false;  // to `second` with a new SSRC, no new offer
  // A new offer then names 127.0.0.7, which stays silent.
  std::optional<milliseconds> offer_at;
};

std::string every_name(std::optional<milliseconds> every) {
  return every ? "comfort noise every " + std::to_string(every->count()) + " ms" : "no comfort noise";
}

std::vector<Kind> stream_kinds() {
  std::vector<Kind> out;
  out.push_back({"steady 20 ms", [](Sender& s, const udp::endpoint&) { s.talk(500ms, kCallEnd); }});
  for (const milliseconds ptime : {30ms, 60ms, 120ms})
    out.push_back({"ptime " + std::to_string(ptime.count()),
                   [ptime](Sender& s, const udp::endpoint&) { s.talk(500ms, kCallEnd, ptime); }});
  // Every second from 1.3 s the network holds packets back for 120, 200,
  // 300 or 400 ms, and they arrive together behind the gap.
  for (const milliseconds ptime : {20ms, 60ms})
    out.push_back({"ptime " + std::to_string(ptime.count()) + " with jitter gaps to 400 ms and bursts behind",
                   [ptime](Sender& s, const udp::endpoint&) {
                     const milliseconds holds[] = {120ms, 200ms, 300ms, 400ms};
                     for (milliseconds t = 500ms; t < kCallEnd; t += ptime) {
                       std::optional<milliseconds> arrives;
                       if (t >= 1300ms) {
                         const milliseconds into = (t - 1300ms) % 1000ms;
                         const milliseconds hold = holds[((t - 1300ms) / 1000ms) % 4];
                         if (into < hold) arrives = t - into + hold;
                       }
                       s.packet(t, arrives);
                     }
                   }});
  const std::optional<milliseconds> noises[] = {200ms, 1000ms, 2500ms, 5000ms, std::nullopt};
  // Silence suppression: 5 s of speech, a pause, speech again.
  for (const milliseconds pause : {3s, 5s, 10s})
    for (const auto every : noises)
      out.push_back({"silence suppression, pauses of " + std::to_string(pause.count() / 1000) + " s, " +
                         every_name(every),
                     [pause, every](Sender& s, const udp::endpoint&) {
                       for (milliseconds t = 500ms; t < kCallEnd; t += 5s + pause) {
                         s.talk(t, std::min(t + 5s, kCallEnd));
                         s.quiet(t + 5s, std::min(t + 5s + pause, kCallEnd), every);
                       }
                     },
                     5500ms});
  for (const auto every : noises) {
    // Its first pause before it has carried the call for 3 s.
    Kind early{"a pause of 5 s at 2.5 s, " + every_name(every), [every](Sender& s, const udp::endpoint&) {
                 s.talk(500ms, 2500ms);
                 s.quiet(2500ms, 7500ms, every);
                 s.talk(7500ms, 12500ms);
                 s.quiet(12500ms, 15500ms, every);
                 s.talk(15500ms, kCallEnd);
               },
               2500ms};
    out.push_back(early);
    // The caller says nothing at first.
    Kind noise_only{"silence at first (" + every_name(every) + "), speech from 9 s",
                    [every](Sender& s, const udp::endpoint&) {
                      s.quiet(500ms, 9000ms, every);
                      s.talk(9000ms, 14000ms);
                      s.quiet(14000ms, 16000ms, every);
                      s.talk(16000ms, kCallEnd);
                    },
                    500ms};
    out.push_back(noise_only);
  }
  for (const milliseconds gap : {2200ms, 3000ms})
    out.push_back({"a loss of " + std::to_string(gap.count()) + " ms at 7 s",
                   [gap](Sender& s, const udp::endpoint&) {
                     s.talk(500ms, 7000ms);
                     s.lose(7000ms, 7000ms + gap);
                     s.talk(7000ms + gap, kCallEnd);
                   },
                   7000ms});
  for (const int by : {-5000, 20000})
    out.push_back({by < 0 ? "its numbering restarting backwards at 8 s" : "its numbering restarting forwards at 8 s",
                   [by](Sender& s, const udp::endpoint&) {
                     s.talk(500ms, 8000ms);
                     s.jump(by);
                     s.talk(8000ms, kCallEnd);
                   },
                   8000ms});
  out.push_back({"5 SSRCs, a new one every 2 s from 4 s",
                 [](Sender& s, const udp::endpoint&) {
                   s.talk(500ms, 4000ms);
                   for (int i = 1; i < 5; ++i) {
                     s.new_ssrc(0x3131 + std::uint32_t(i), std::uint16_t(7000 * i), 90000u * std::uint32_t(i));
                     s.talk(2000ms * (i + 1), i == 4 ? kCallEnd : 2000ms * (i + 2));
                   }
                 },
                 4000ms});
  out.push_back({"numbers and clock wrapping",
                 [](Sender& s, const udp::endpoint&) {
                   s.new_ssrc(0x3131, 65400, 0xFFFFFFFFu - 8u * 3000u);
                   s.talk(500ms, kCallEnd);
                 }});
  {
    Kind k{"its own stream from another address at 8 s (a NAT's new mapping)",
           [](Sender& s, const udp::endpoint& second) {
             s.talk(500ms, 8000ms);
             s.from(second);
             s.talk(8000ms, kCallEnd);
           },
           8000ms};
    k.moves = Kind::Moves::elsewhere;
    out.push_back(k);
  }
  {
    Kind k{"quiet 2.5 s from 8 s, then a new port of its IP with a new SSRC",
           [](Sender& s, const udp::endpoint& second) {
             s.talk(500ms, 8000ms);
             s.from(second);
             s.new_ssrc(0x3232, 20000, 500000);
             s.talk(10500ms, kCallEnd);
           },
           8000ms};
    k.moves = Kind::Moves::new_port;
    out.push_back(k);
  }
  {
    Kind k{"a failover at 8 s to another address with a new SSRC, no new offer",
           [](Sender& s, const udp::endpoint& second) {
             s.talk(500ms, 8000ms);
             s.from(second);
             s.new_ssrc(0x3333, 30000, 700000);
             s.talk(8000ms, kCallEnd);
           },
           8000ms};
    k.moves = Kind::Moves::elsewhere;
    k.failover = true;
    out.push_back(k);
  }
  // A new offer at 6 s names an address that stays silent; the caller's
  // stream goes on as it was, with a new SSRC, or from a new port of its IP.
  for (const int how : {0, 1, 2}) {
    Kind k{how == 0   ? "a new offer at 6 s, its stream going on"
           : how == 1 ? "a new offer at 6 s, its stream going on with a new SSRC"
                      : "a new offer at 6 s, its stream going on from a new port with a new SSRC",
           [how](Sender& s, const udp::endpoint& second) {
             s.talk(500ms, 6000ms);
             if (how > 0) s.new_ssrc(0x3434, 25000, 600000);
             if (how == 2) s.from(second);
             s.talk(6000ms, kCallEnd);
           },
           6000ms};
    if (how == 2) k.moves = Kind::Moves::new_port;
    k.offer_at = 6000ms;
    out.push_back(k);
  }
  return out;
}

// A stranger spraying our port from 127.0.0.9; `quiet_at` is the caller's,
// `first` the caller's first packet.
struct StrangerSchedule {
  std::string name;
  std::function<void(std::vector<Packet>&, milliseconds quiet_at, milliseconds first)> send;
};

std::vector<StrangerSchedule> stranger_schedules() {
  std::vector<StrangerSchedule> out;
  const auto sender = [](std::vector<Packet>& p) { return Sender(p, kStranger, 0x5757, 40000); };
  out.push_back({"no stranger", [](std::vector<Packet>&, milliseconds, milliseconds) {}});
  for (const bool burst : {true, false}) {
    const std::string lead = burst ? "a stranger's 60 packets first" : "one stranger packet first";
    const auto first = [burst](Sender& s) {
      if (burst) {
        s.talk(0ms, 1200ms);
      } else {
        s.packet(0ms);
      }
    };
    out.push_back({lead + ", then nothing", [=](std::vector<Packet>& p, milliseconds, milliseconds) {
                     Sender s = sender(p);
                     first(s);
                   }});
    for (const milliseconds at : {2500ms, 6000ms, 8000ms})
      out.push_back({lead + ", its stream going on at " + std::to_string(at.count()) + " ms for 6 s",
                     [=](std::vector<Packet>& p, milliseconds, milliseconds) {
                       Sender s = sender(p);
                       first(s);
                       s.talk(at, at + 6s);
                     }});
    out.push_back({lead + ", then one packet every 1.5 s from 8 s", [=](std::vector<Packet>& p, milliseconds, milliseconds) {
                     Sender s = sender(p);
                     first(s);
                     s.talk(8000ms, kCallEnd, 1500ms);
                   }});
  }
  out.push_back({"a stranger at pace for 6 s first", [=](std::vector<Packet>& p, milliseconds, milliseconds) {
                   sender(p).talk(0ms, 6000ms);
                 }});
  out.push_back({"a stranger's packet every 1.5 s from the start", [=](std::vector<Packet>& p, milliseconds, milliseconds) {
                   sender(p).talk(0ms, kCallEnd, 1500ms);
                 }});
  out.push_back({"a stranger's packet every 1.5 s from 8 s", [=](std::vector<Packet>& p, milliseconds, milliseconds) {
                   sender(p).talk(8000ms, kCallEnd, 1500ms);
                 }});
  out.push_back({"a stranger's 5 packets at pace, then one every 1.9 s", [=](std::vector<Packet>& p, milliseconds, milliseconds) {
                   Sender s = sender(p);
                   s.talk(0ms, 100ms);
                   s.talk(1980ms, kCallEnd, 1900ms);
                 }});
  out.push_back({"a stranger spraying at pace for 6 s through the caller's first pause",
                 [=](std::vector<Packet>& p, milliseconds quiet_at, milliseconds) {
                   sender(p).talk(quiet_at + 200ms, quiet_at + 6200ms);
                 }});
  out.push_back({"a stranger's 5 packets with 5 SSRCs first", [](std::vector<Packet>& p, milliseconds, milliseconds) {
                   for (std::uint32_t i = 0; i < 5; ++i)
                     Sender(p, kStranger, 0x5757 + i, std::uint16_t(40000 + 1000 * i)).packet(milliseconds(20 * i));
                 }});
  out.push_back({"a stranger spraying 5 SSRCs in turn for 6 s through the caller's first pause",
                 [](std::vector<Packet>& p, milliseconds quiet_at, milliseconds) {
                   std::vector<Sender> five;
                   for (std::uint32_t i = 0; i < 5; ++i)
                     five.emplace_back(p, kStranger, 0x5757 + i, std::uint16_t(40000 + 1000 * i));
                   int i = 0;
                   for (milliseconds t = quiet_at + 200ms; t < quiet_at + 6200ms; t += 20ms) five[i++ % 5].packet(t);
                 }});
  out.push_back({"a stranger spraying at pace for 6 s from just before the caller's first pause or new offer",
                 [=](std::vector<Packet>& p, milliseconds quiet_at, milliseconds) {
                   sender(p).talk(quiet_at - 500ms, quiet_at + 5500ms);
                 }});
  // Faster than any media: a packet every 5 or 10 ms, its timestamps
  // stepping 20 ms, for 6 s from before, at or just after the caller's
  // first pause or new offer.
  for (const milliseconds every : {5ms, 10ms})
    for (const milliseconds phase : {-500ms, 0ms, 7ms})
      out.push_back({"a stranger spraying every " + std::to_string(every.count()) + " ms for 6 s from " +
                         std::to_string(phase.count()) + " ms to the caller's first pause or new offer",
                     [=](std::vector<Packet>& p, milliseconds quiet_at, milliseconds) {
                       Sender s = sender(p);
                       s.stepping(20ms);
                       s.talk(quiet_at + phase, quiet_at + phase + 6s, every);
                     }});
  // A stranger sending one packet (or a pair 20 ms apart) every `gap` to the
  // call's end, its timestamps stepping 20 or 120 ms a packet, from before,
  // with or just after the caller's first packet.
  struct Trickle {
    milliseconds gap, step;
    bool pairs;
  };
  std::vector<Trickle> trickles;
  for (const milliseconds gap : {20ms, 30ms, 40ms, 60ms, 100ms, 200ms, 300ms, 500ms, 520ms, 620ms, 750ms, 1000ms, 1500ms, 2000ms})
    for (const milliseconds step : {20ms, 120ms}) trickles.push_back({gap, step, false});
  for (const milliseconds gap : {60ms, 100ms, 200ms, 520ms, 1000ms, 2000ms}) trickles.push_back({gap, 20ms, true});
  const std::pair<const char*, milliseconds> starts[] = {
      {"0.3 s before", -300ms}, {"with", 0ms}, {"10 ms after", 10ms}};
  for (const Trickle& tr : trickles)
    for (const auto& [when, by] : starts) {
      const std::string what = std::string(tr.pairs ? "a pair" : "a packet") + " every " +
                               std::to_string(tr.gap.count()) + " ms, timestamps stepping " +
                               std::to_string(tr.step.count()) + " ms, from " + when + " the caller's first packet";
      out.push_back({"a stranger: " + what, [=](std::vector<Packet>& p, milliseconds, milliseconds first) {
                       Sender s = sender(p);
                       s.stepping(tr.step);
                       for (milliseconds t = std::max(0ms, first + by); t < kCallEnd; t += tr.gap) {
                         s.packet(t);
                         if (tr.pairs) s.packet(t + 20ms);
                       }
                     }});
    }
  return out;
}

// What a row must give.
enum class Expect {
  keeps,         // the caller's from its first packet, or from when it carries more than a stranger that sent first
  late,          // trade-off: our packets go to a stranger while it carries more than the caller
  lost,          // trade-off: a stranger that carries more than the caller in its first seconds takes the call
  not_followed,  // trade-off: a failover without a new offer is not followed
};

const char* expect_name(Expect e) {
  switch (e) {
    case Expect::keeps: return "the caller keeps the call";
    case Expect::late: return "trade-off: ours to the stranger while it carries more";
    case Expect::lost: return "trade-off: the stranger takes the call";
    case Expect::not_followed: return "trade-off: the failover is not followed";
  }
  return "";
}

// The rule in a person's terms, worked out over the whole schedule: who
// carries more of the call over the last second. A packet carries its
// packet time (the step of its timestamps; a step over 120 ms is a pause,
// not a packet), counted when the caller sent it and when the stranger's
// arrived, the stranger's never more than the time since its previous one.
// Whoever sent first has the call. The other takes it with 4 packets of
// its stream in a row, over at least the holder's packet time, while it
// carries more than the holder by more than one of the holder's packets
// (120 ms until its stream shows its packet time), over the second up to
// the holder's last packet while its next may still be on the way (half a
// second, when it carried half of its last second); a packet of a holder that carries as much
// starts that run again. The holder keeps the call for good once it has
// had it 3 s and carries half of the last second; a new offer starts that
// afresh, the holder keeping the call. It asks no more than one packet
// more of the other, where the latch asks a clear margin: the stranger
// takes the call here at the earliest the latch may let it, so a row
// marked as a trade-off may do better in the latch (and passes), and the
// caller that sent second takes the call within the rows' slack of when
// it does here.
class Carriers {
 public:
  struct Judged {
    std::vector<std::pair<milliseconds, bool>> changes;  // when, and whether the stranger has it from then
    std::optional<milliseconds> locked;
    bool stranger_locked = false;
  };
  Carriers(const std::vector<Packet>& caller, const std::vector<Packet>& stranger) {
    counted_[0] = counted(caller, true);
    counted_[1] = counted(stranger, false);
  }
  Judged judge(std::vector<Packet> caller, std::vector<Packet> stranger,
               std::optional<milliseconds> offer_at = std::nullopt) const {
    struct Event {
      const Packet* p;
      int who;
      milliseconds ptime;
    };
    std::vector<Event> all;
    // Until its stream has shown its packet time, a source may send
    // packets of 120 ms.
    const auto packet_times = [](const std::vector<Packet>& ps) {
      std::vector<milliseconds> out;
      std::optional<RtpLatch::Mark> prev;
      milliseconds pt = 120ms;
      for (const Packet& p : ps) {
        if (prev && prev->ssrc == p.mark.ssrc && std::uint16_t(p.mark.seq - prev->seq) == 1) {
          const std::int64_t step = std::int32_t(p.mark.timestamp - prev->timestamp);
          if (step > 0 && step <= 960) pt = milliseconds(step / 8);
        }
        prev = p.mark;
        out.push_back(pt);
      }
      return out;
    };
    by_arrival(caller);
    by_arrival(stranger);
    const auto pc = packet_times(caller), ps = packet_times(stranger);
    for (std::size_t i = 0; i < caller.size(); ++i) all.push_back({&caller[i], 0, pc[i]});
    for (std::size_t i = 0; i < stranger.size(); ++i) all.push_back({&stranger[i], 1, ps[i]});
    std::stable_sort(all.begin(), all.end(), [](const Event& a, const Event& b) { return a.p->at < b.p->at; });
    Judged j;
    int holder = -1;
    milliseconds held_since{}, run_since{}, holder_ptime = 120ms, holder_last{};
    std::uint32_t run = 0;
    std::optional<RtpLatch::Mark> last;
    bool locked = false;
    for (const Event& e : all) {
      const milliseconds t = e.p->at;
      if (offer_at && t >= *offer_at) {
        offer_at.reset();
        locked = false;
        held_since = t;
        run = 0;
      }
      if (holder < 0) {
        holder = e.who;
        held_since = t;
        j.changes.push_back({t, holder == 1});
      }
      if (e.who == holder) {
        holder_ptime = e.ptime;
        holder_last = t;
        if (locked) continue;
        if (run > 0 && media(holder, t, holder) >= media(1 - holder, t, holder)) run = 0;
        if (t - held_since >= 3s && media(holder, t, holder) >= 500ms) {
          locked = true;
          j.locked = t;
          j.stranger_locked = holder == 1;
        }
        continue;
      }
      if (locked) continue;
      const bool in_row = run > 0 && last && last->ssrc == e.p->mark.ssrc && std::uint16_t(e.p->mark.seq - last->seq) == 1;
      run = in_row ? run + 1 : 1;
      if (run == 1) run_since = t;
      last = e.p->mark;
      const milliseconds end =
          media(holder, holder_last, holder) >= 500ms ? std::max(holder_last, t - 500ms) : t;
      if (run >= 4 && t - run_since >= holder_ptime &&
          media(e.who, end, e.who) > media(holder, end, e.who) + holder_ptime) {
        holder = e.who;
        held_since = t;
        holder_last = t;
        holder_ptime = e.ptime;
        run = 0;
        j.changes.push_back({t, holder == 1});
      }
    }
    return j;
  }

 private:
  static void by_arrival(std::vector<Packet>& ps) {
    std::stable_sort(ps.begin(), ps.end(), [](const Packet& a, const Packet& b) { return a.at < b.at; });
  }
  // Each packet's media at the time it counts from, with running sums.
  struct Counted {
    std::vector<milliseconds> at;
    std::vector<std::int64_t> sum;  // media up to and including each
  };
  static Counted counted(std::vector<Packet> ps, bool by_sending) {
    by_arrival(ps);
    std::vector<std::pair<milliseconds, milliseconds>> each;
    std::optional<RtpLatch::Mark> prev;
    std::optional<milliseconds> prev_at;
    milliseconds pt = 20ms;
    for (const Packet& p : ps) {
      if (prev && prev->ssrc == p.mark.ssrc && std::uint16_t(p.mark.seq - prev->seq) == 1) {
        const std::int64_t step = std::int32_t(p.mark.timestamp - prev->timestamp);
        if (step > 0 && step <= 960) pt = milliseconds(step / 8);
      }
      milliseconds m = pt;
      if (!by_sending && prev_at) m = std::min(m, p.at - *prev_at);
      each.push_back({by_sending ? p.sent.value_or(p.at) : p.at, m});
      prev = p.mark;
      prev_at = p.at;
    }
    std::sort(each.begin(), each.end());
    Counted c;
    std::int64_t total = 0;
    for (const auto& [at, m] : each) {
      total += m.count();
      c.at.push_back(at);
      c.sum.push_back(total);
    }
    return c;
  }
  // What `who` carried over the second up to `t`, a second at most; at a
  // time both send, the caller's packet comes first.
  milliseconds media(int who, milliseconds t, int now_from) const {
    const Counted& c = counted_[who];
    const bool with_t = who == 0 || now_from == 1;
    const auto upto = [&](milliseconds x, bool with) -> std::int64_t {
      const auto it = with ? std::upper_bound(c.at.begin(), c.at.end(), x) : std::lower_bound(c.at.begin(), c.at.end(), x);
      return it == c.at.begin() ? 0 : c.sum[std::size_t(it - c.at.begin() - 1)];
    };
    return std::min(milliseconds(upto(t, with_t) - upto(t - 1000ms, true)), milliseconds(1000));
  }
  Counted counted_[2];
};

// Where the caller sends from, and its new port when it moves.
struct Placement {
  const char* name;
  Phone phone;
  udp::endpoint from, new_port;
};
const Placement kPlacements[] = {
    {"at an unnamed source", Phone::unnamed, kSbc, udp::endpoint(kSbc.address(), 30002)},
    {"at the offered address", Phone::offered, kOffered, udp::endpoint(kOffered.address(), 4002)},
    {"at the signalling peer's IP", Phone::signalling, udp::endpoint(kSignalling, 31000),
     udp::endpoint(kSignalling, 31002)},
};

TEST(LatchSchedules, EveryStreamKindBesideEveryStranger) {
  // Time the latch may take beyond the rule's moment: its second ends at a
  // source's last packet for half a second, and a run of 4 packets of 120 ms.
  constexpr milliseconds kSlack = 1000ms;
  std::map<Expect, std::size_t> counts;
  std::size_t rows = 0;
  std::string trade_offs;
  std::map<std::string, std::map<Expect, std::size_t>> by_kind;  // the trade-off rows of each stream kind
  const auto kinds = stream_kinds();
  const auto strangers = stranger_schedules();
  for (const Kind& kind : kinds) {
    for (const StrangerSchedule& stranger : strangers) {
      for (const Placement& at : kPlacements) {
        const udp::endpoint second = kind.moves == Kind::Moves::new_port ? at.new_port : kSecond;
        Schedule sc;
        Sender caller(sc.packets, at.from, 0x3131, 1000);
        kind.send(caller, second);
        const std::vector<Packet> callers = sc.packets;
        const milliseconds caller_first =
            std::min_element(callers.begin(), callers.end(), [](auto& a, auto& b) { return a.at < b.at; })->at;
        std::vector<Packet> theirs;
        stranger.send(theirs, kind.quiet_at, caller_first);
        Expect expect = Expect::keeps;
        milliseconds from = caller_first;  // keeps: the caller's from here
        milliseconds given_back = 0ms;     // late: the stranger's until here
        std::optional<milliseconds> lost_at;
        std::string rule;
        if (at.phone == Phone::unnamed) {
          const Carriers::Judged j = Carriers(callers, theirs).judge(callers, theirs, kind.offer_at);
          rule = "  by the rule:";
          for (const auto& [t, theirs_now] : j.changes)
            rule += std::string(theirs_now ? " the stranger's" : " the caller's") + " from " + std::to_string(t.count());
          if (j.locked) rule += ", locked at " + std::to_string(j.locked->count());
          rule += "\n";
          bool stranger_had = false;
          milliseconds held_after_first = 0ms;
          for (std::size_t k = 0; k < j.changes.size(); ++k) {
            if (!j.changes[k].second) continue;
            const milliseconds until = k + 1 < j.changes.size() ? j.changes[k + 1].first : kCallEnd;
            if (until > caller_first) stranger_had = true;
            held_after_first += std::max(0ms, until - std::max(j.changes[k].first, caller_first));
          }
          if (j.stranger_locked || j.changes.back().second) {
            expect = Expect::lost;
            lost_at = j.locked.value_or(j.changes.back().first);
          } else if (kind.failover) {
            expect = Expect::not_followed;
          } else if (stranger_had) {
            given_back = j.changes.back().first;
            if (given_back < 3000ms && held_after_first <= 1500ms) {
              from = given_back + kSlack;
            } else {
              expect = Expect::late;
            }
          }
        } else if (kind.failover) {
          expect = Expect::not_followed;
        }
        sc.packets.insert(sc.packets.end(), theirs.begin(), theirs.end());
        sc.end = kCallEnd;
        if (kind.offer_at) sc.move_at = kind.offer_at;
        const Outcome o = run(sc, {at.from, second});
        const std::string what = kind.name + "; " + stranger.name + "; the caller " + at.name;
        const std::string why = what + ": " + expect_name(expect) + "\n" + rule + describe(o, 0ms);
        ++rows;
        ++counts[expect];
        if (expect != Expect::keeps) {
          trade_offs += "  " + what + ": " + expect_name(expect) + "\n";
          ++by_kind[kind.name][expect];
        }

        const auto tick_of = [](milliseconds t) { return std::size_t(t / 20ms); };
        const auto ours_to = [&](const std::string& who, milliseconds from, milliseconds to) {
          std::size_t n = 0;
          for (std::size_t i = tick_of(from); i < o.to.size() && i < tick_of(to); ++i) n += o.to[i] == who;
          return n;
        };
        const std::string me = name_of(at.from);
        // The first of the caller's packets the row's outcome doesn't allow.
        const auto first_bad = [&](const std::function<bool(const Packet&, bool)>& ok) -> std::string {
          for (const auto& [p, taken] : o.phone)
            if (!ok(p, taken))
              return std::string(taken ? "taken" : "dropped") + ": the caller's packet at " +
                     std::to_string(p.at.count()) + " ms from " + name_of(p.from);
          return "";
        };
        switch (expect) {
          case Expect::keeps: {
            EXPECT_EQ(first_bad([&](const Packet& p, bool taken) { return taken || p.at < from; }), "") << why;
            EXPECT_EQ(ours_to("stranger", from + 20ms, kCallEnd + 20ms), 0u)
                << why << "ours to the stranger from " << from.count() << " ms";
            const auto it = o.taken_at.find("stranger");
            if (it != o.taken_at.end())
              EXPECT_LT(it->second.back(), from) << why << "the stranger taken at " << it->second.back().count();
            break;
          }
          case Expect::late:
            // The caller's again by then at the latest (sooner passes too).
            EXPECT_EQ(first_bad([&](const Packet& p, bool taken) { return taken || p.at < given_back + kSlack; }), "")
                << why;
            EXPECT_EQ(ours_to("stranger", given_back + kSlack, kCallEnd + 20ms), 0u) << why << "ours to the stranger";
            break;
          case Expect::lost:
            // Better passes: the caller has the call at its end.
            if (o.to.back() == me &&
                first_bad([&](const Packet& p, bool taken) { return taken || p.at < kCallEnd - 2s; }).empty())
              break;
            EXPECT_EQ(first_bad([&](const Packet& p, bool taken) { return !taken || p.at < *lost_at + kSlack; }), "")
                << why;
            EXPECT_EQ(o.to.back(), "stranger") << why;
            break;
          case Expect::not_followed:
            EXPECT_EQ(first_bad([&](const Packet& p, bool taken) {
                        return p.from == second ? !taken : taken || p.at < 3000ms;
                      }),
                      "")
                << why;
            EXPECT_EQ(o.to.back(), me) << why;
            break;
        }
      }
    }
  }
  std::cout << rows << " rows: " << counts[Expect::keeps] << " the caller keeps, " << counts[Expect::late]
            << " late, " << counts[Expect::lost] << " lost, " << counts[Expect::not_followed]
            << " failovers not followed. The trade-offs:\n"
            << trade_offs << "The trade-off rows by the caller's stream:\n";
  for (const auto& [name, n] : by_kind) {
    std::cout << "  " << name << ":";
    for (const auto& [e, k] : n) std::cout << " " << k << " (" << expect_name(e) << ")";
    std::cout << "\n";
  }
  EXPECT_EQ(rows, kinds.size() * strangers.size() * 3);
}

// A caller at full pace (20 ms) from 0.5 s whose network loses packets at
// random, loses a burst, or holds packets back and lets them go in order;
// the same seed gives the same row every time.
struct NetworkKind {
  std::string name;
  double loss = 0;
  milliseconds jitter{0};
  milliseconds burst_at{0}, burst_for{0};
  unsigned seed = 1;
  void send(Sender& s) const {
    std::uint32_t state = seed * 2654435761u + 12345u;
    // A small generator of its own: the rows are the same on every library.
    const auto next = [&state] {
      state = state * 1664525u + 1013904223u;
      return double(state >> 8) / double(1u << 24);
    };
    milliseconds previous{0};
    for (milliseconds t = 500ms; t < kCallEnd; t += 20ms) {
      const bool lost = next() < loss || (t >= burst_at && t < burst_at + burst_for);
      const milliseconds arrives = std::max(previous, t + milliseconds(std::int64_t(next() * double(jitter.count()))));
      if (lost) {
        s.lose(t, t + 20ms);
        continue;
      }
      previous = arrives;
      s.packet(t, arrives);
    }
  }
};

std::vector<NetworkKind> network_kinds() {
  std::vector<NetworkKind> out;
  const auto percent = [](double loss) {
    const std::string s = std::to_string(loss * 100);
    return s.substr(0, s.find('.') + 2) + " %";
  };
  for (const unsigned seed : {1u, 2u, 3u}) {
    const std::string of = " (seed " + std::to_string(seed) + ")";
    for (const double loss : {0.005, 0.01, 0.02, 0.05})
      out.push_back({"random loss " + percent(loss) + of, loss, 0ms, 0ms, 0ms, seed});
    for (const milliseconds jitter : {10ms, 20ms, 30ms, 40ms, 60ms})
      out.push_back({"in-order jitter to " + std::to_string(jitter.count()) + " ms" + of, 0, jitter, 0ms, 0ms, seed});
    for (const auto& [loss, jitter] : {std::pair{0.02, 30ms}, std::pair{0.05, 60ms}})
      out.push_back({"random loss " + percent(loss) + " and in-order jitter to " + std::to_string(jitter.count()) +
                         " ms" + of,
                     loss, jitter, 0ms, 0ms, seed});
  }
  for (const milliseconds at : {1500ms, 2500ms, 3400ms})
    for (const milliseconds length : {40ms, 80ms, 120ms, 160ms, 200ms})
      out.push_back({"a burst of " + std::to_string(length.count()) + " ms lost at " + std::to_string(at.count()) +
                         " ms",
                     0, 0ms, at, length});
  return out;
}

TEST(LatchSchedules, ACallerAtFullPaceKeepsItsCall) {
  // Strangers at full pace to the call's end, beginning after the caller's
  // first packet, with their own SSRC or guessing the caller's, and what
  // each row must give: written here, from the schedule.
  struct Row {
    milliseconds after;
    bool guesses_ssrc;
    Expect expect;
  };
  std::vector<Row> rows;
  for (const milliseconds after : {100ms, 110ms, 300ms, 600ms, 1000ms, 1500ms, 2000ms})
    for (const bool guesses : {false, true}) rows.push_back({after, guesses, Expect::keeps});
  // No row here is a trade-off: the caller sent first, at its full pace.
  std::size_t n = 0;
  for (const NetworkKind& kind : network_kinds()) {
    for (const Row& row : rows) {
      for (const Placement& at : kPlacements) {
        Schedule sc;
        Sender caller(sc.packets, at.from, 0x3131, 1000);
        kind.send(caller);
        const milliseconds first = sc.packets.front().at;
        Sender stranger(sc.packets, kStranger, row.guesses_ssrc ? 0x3131 : 0x5757, 40000, 900000);
        stranger.talk(first + row.after, kCallEnd);
        sc.end = kCallEnd;
        const Outcome o = run(sc, {at.from});
        const std::string why = kind.name + "; a stranger at full pace from " + std::to_string(row.after.count()) +
                                " ms after the caller" + (row.guesses_ssrc ? ", the caller's SSRC" : "") +
                                "; the caller " + at.name + ": " + expect_name(row.expect) + "\n" + describe(o, 0ms);
        ++n;
        ASSERT_EQ(row.expect, Expect::keeps) << why;
        // Every packet of the caller taken, none of ours to the stranger.
        std::size_t dropped = 0;
        for (const auto& [p, taken] : o.phone) dropped += !taken;
        EXPECT_EQ(dropped, 0u) << why;
        EXPECT_EQ(count(o.ours, "stranger"), 0u) << why;
        EXPECT_FALSE(o.first_taken("stranger")) << why;
      }
    }
  }
  std::cout << n << " rows: the caller keeps the call in each\n";
}

}  // namespace
}  // namespace corvane::sip
