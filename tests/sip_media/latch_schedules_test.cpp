// The symmetric-RTP latch against every schedule met so far, at once: a
// stranger first, a stranger resuming its stream or trickling, an SBC whose
// packets are lost or that pauses beside a spraying stranger, a re-INVITE,
// a failover without one, two sources from the start; and the same with
// the media from the offered address or the signalling peer's IP. Each
// schedule is a list of packets (time, source, SSRC, sequence number,
// timestamp); our own packets go every 20 ms to where the latch says. A
// rule written for one of these alone opened its mirror image before.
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
  // The stranger's 60 packets first (0-1.2 s), the phone's stream from
  // 0.5 s (sentences at 4 and 10 s: its packets then must all be taken),
  // the stranger's own stream going on at 8 s for 6 s, or trickling one
  // packet every 1.5 s.
  for (const bool trickle : {false, true}) {
    Schedule sc;
    sc.what = trickle ? "a stranger first, trickling from 8 s" : "a stranger first, resuming its stream at 8 s";
    Stream x(kStranger, 0x5757, sc.packets, 40000);
    Stream(from, 0x3131, sc.packets).run(500ms, 775);
    x.run(0ms, 60);
    if (trickle) {
      x.run(8000ms, 6, 1500ms);
    } else {
      x.run(8000ms, 300);
    }
    sc.count_after = 8000ms;
    sc.must = [me, named](const Outcome& o, const std::string& why) {
      EXPECT_TRUE(o.heard(4000ms, 6000ms)) << why << "the sentence at 4 s";
      EXPECT_TRUE(o.heard(10000ms, 12000ms)) << why << "the sentence at 10 s";
      EXPECT_LE(count(o.ours_after, "stranger"), 3u) << why << "ours to the stranger after 8 s";
      EXPECT_GE(count(o.ours_after, me), 398u) << why << "ours to the phone after 8 s";
      if (named) EXPECT_EQ(o.first_taken(me), 500ms) << why;
    };
    out.push_back(std::move(sc));
  }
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
      EXPECT_LE(*o.first_taken(me), 120ms) << why << "the phone taken within a few packets";
      EXPECT_LE(count(o.ours, "stranger"), 6u) << why;
      EXPECT_EQ(count(o.ours_after, "stranger"), 0u) << why << "the resume got our packets";
      EXPECT_TRUE(o.heard(200ms, 10000ms)) << why;
    };
    out.push_back(std::move(sc));
  }
  // The phone's packets lost 2.2 or 3 s from 7 s (its numbers and clock
  // move on together), a stranger spraying 6-16 s: the phone back at its
  // first packet after the gap, and its sentence then heard.
  for (const milliseconds gap : {2200ms, 3000ms}) {
    Schedule sc;
    sc.what = "the phone first, its packets lost for " + std::to_string(gap.count()) + " ms beside a stranger";
    Stream p(from, 0x3131, sc.packets);
    p.run(0ms, 350).lost(gap).run(7000ms + gap, int((9000ms - gap).count() / 20));
    Stream(kStranger, 0x5757, sc.packets, 40000).run(6000ms, 500);
    sc.must = [me, gap, named](const Outcome& o, const std::string& why) {
      const auto& times = o.taken_at.count(me) ? o.taken_at.at(me) : std::vector<milliseconds>{};
      if (!named) {
        ASSERT_EQ(times.size(), 2u) << why;
        EXPECT_EQ(times[1], 7000ms + gap) << why << "not back at its first packet after the gap";
      }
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
    sc.must = [me, named](const Outcome& o, const std::string& why) {
      EXPECT_TRUE(o.heard(7000ms, 11000ms)) << why;
      if (!named) {
        ASSERT_EQ(o.taken_at.at(me).size(), 2u) << why;
        EXPECT_EQ(o.taken_at.at(me)[1], 7000ms) << why << "not back at its first packet";
      }
      EXPECT_LE(count(o.ours, "stranger"), 51u) << why;
    };
    out.push_back(std::move(sc));
  }
  {
    Schedule sc;
    sc.what = "the stranger's 60 packets, then nothing; the phone from 0.5 s";
    Stream(kStranger, 0x5757, sc.packets, 40000).run(0ms, 60);
    Stream(from, 0x3131, sc.packets).run(500ms, 400);
    sc.end = 9s;
    sc.must = [me, named](const Outcome& o, const std::string& why) {
      ASSERT_TRUE(o.first_taken(me)) << why;
      // 2 s after the stranger's last packet, at 1.18 s.
      EXPECT_LE(*o.first_taken(me), named ? 500ms : 3180ms) << why;
      EXPECT_TRUE(o.heard(3200ms, 8500ms)) << why;
    };
    out.push_back(std::move(sc));
  }
  {
    Schedule sc;
    sc.what = "the phone's 10 packets, quiet 4 s beside a spraying stranger, then its sentence";
    Stream(from, 0x3131, sc.packets).run(0ms, 10).run(4200ms, 150);
    Stream(kStranger, 0x5757, sc.packets, 40000).run(200ms, 500);
    sc.end = 10s;
    sc.must = [](const Outcome& o, const std::string& why) { EXPECT_TRUE(o.heard(4200ms, 7200ms)) << why; };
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
    sc.what = "the SBC stops at 5 s, its second address with a new SSRC from then on";
    Stream(from, 0x3131, sc.packets).run(0ms, 250);
    Stream(second, 0x4141, sc.packets).run(5000ms, 250);
    sc.end = 10s;
    sc.must = [](const Outcome& o, const std::string& why) {
      ASSERT_TRUE(o.first_taken("second")) << why;
      // 2 s after the SBC's last packet (4.98 s).
      EXPECT_EQ(*o.first_taken("second"), 6980ms) << why << "not followed 2 s after the SBC stopped";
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
        // The stranger took the latch only while the phone had not sent
        // for 2 s (before its first packet, or after a move).
        const auto stranger = o.taken_at.find("stranger");
        if (stranger == o.taken_at.end()) return;
        for (const auto t : stranger->second) {
          std::optional<milliseconds> phone_last;
          for (const auto& [p, taken] : o.phone)
            if (p.at < t) phone_last = p.at;
          EXPECT_TRUE(!phone_last || t - *phone_last >= 2000ms)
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

}  // namespace
}  // namespace corvane::sip
