// The availability report and the tunnel's hot paths. Targets:
// BM_AvailabilityChecks/200: the report over a snapshot of 200 numbers, at
// most 1 ms; BM_AvailabilityRefresh/200: the snapshot read from a real
// database file (numbers with agents and schedules, agents, settings) and
// the report,
// at most 20 ms; BM_TunnelOutputLines: the tunnel program's output split and
// read (address, error lines), at least 100,000 lines a second;
// BM_DownloadVerify: 40 MB written to disk while hashed, then hashed again
// as every start does, at least 200 MB/s.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "common/temp_dir.hpp"
#include "db/agents.hpp"
#include "db/lock.hpp"
#include "db/numbers.hpp"
#include "app/app_state.hpp"
#include "app/app_state_open.hpp"
#include "platform/secret_store_memory.hpp"
#include "telephony/availability/collect.hpp"
#include "telephony/availability/report.hpp"
#include "telephony/tunnel/download.hpp"
#include "telephony/tunnel/output.hpp"

namespace {

using namespace corvane;
using namespace corvane::telephony;

// Every path and agent case in turn: ready, paused, down, SIP and stream.
AvailabilityInputs snapshot(int n) {
  AvailabilityInputs in;
  in.server_running = true;
  in.url_source = services::PublicUrlSource::tunnel;
  in.tunnel_phase = services::TunnelPhase::running;
  in.tunnel_has_url = true;
  in.takes_calls = true;
  // A fixed instant rather than the current time, so the schedules are judged against the same
  // moment in every run and results stay comparable.
  in.now = runtime::WallTime(std::chrono::seconds(1767225600));
  // Agents a0, a7 and a14 get the true flag. The 20 ids match the i % 20 used for the numbers
  // below, so no number names an unknown agent.
  for (int a = 0; a < 20; ++a) in.agents["a" + std::to_string(a)] = AgentBrief{"Agent " + std::to_string(a), a % 7 == 0};
  for (int s = 0; s < 5; ++s) {
    SipAccountView v;
    v.label = "SIP " + std::to_string(s);
    v.server = "sip.example";
    v.enabled = true;
    v.complete = true;
    sip::SipRegStatus st;
    // s1 and s3 are registered, while s0, s2 and s4 are in error.
    st.state = s % 2 ? SipRegState::registered : SipRegState::error;
    v.status = st;
    in.sip["s" + std::to_string(s)] = v;
  }
  // The divisors overlap on purpose-built positions: number 0 has no agent, is in error, uses SIP
  // account s0 and has both a fallback and a schedule. Number 12 is active with agent a12, uses
  // SIP account s2 and has a schedule but no fallback.
  for (int i = 0; i < n; ++i) {
    numbers::NumberRecord r;
    r.id = "n" + std::to_string(i);
    r.e164 = "+4031" + std::to_string(1000000 + i);
    r.label = "Număr " + std::to_string(i);
    r.agent_id = i % 11 == 0 ? std::nullopt : std::optional<std::string>("a" + std::to_string(i % 20));
    r.status = i % 13 == 0 ? NumberStatus::error : NumberStatus::active;
    if (i % 3 == 0) {
      r.provider = NumberProvider::sip;
      r.route = NumberRoute::sip;
      // Multiples of 3 run through the remainders 0, 3, 1, 4, 2 modulo 5, so all five accounts are
      // used.
      r.sip_account_id = "s" + std::to_string(i % 5);
    }
    if (i % 5 == 0) r.fallback_number = "+40700000000";
    if (i % 4 == 0) {
      // Days 0 to 4 get the same interval; days 5 and 6 get none. Numbers that are not multiples
      // of 4 keep the default schedule.
      r.schedule.always_on = false;
      r.schedule.name = "Birou";
      for (std::uint8_t d = 0; d < 5; ++d) r.schedule.intervals.push_back({d, 540, 1080});
    }
    in.numbers.push_back(std::move(r));
  }
  return in;
}

void BM_AvailabilityChecks(benchmark::State& state) {
  // Built before the loop, so the timing covers the report alone.
  const AvailabilityInputs in = snapshot(int(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(availability_checks(in));
}
BENCHMARK(BM_AvailabilityChecks)->Arg(200)->Unit(benchmark::kMicrosecond);

void BM_AvailabilityRefresh(benchmark::State& state) {
  // Declared before the state, so it is destroyed after it and the folder object outlives the open
  // database.
  testing::TempFolder dir("bench-availability");
  AppStateOpenOptions options;
  options.secret_store = std::make_shared<MemorySecretStore>();
  auto opened = app_state_open(dir.path / "data", options);
  if (!opened) {
    state.SkipWithError(opened.error().text().c_str());
    return;
  }
  std::shared_ptr<AppState> app = std::move(opened).value();
  // Only agent names, and each number's address, label, agent and schedule, are copied from this
  // shape. The SIP accounts, statuses and fallbacks are not, so the two report benchmarks work on
  // different mixes.
  const AvailabilityInputs shape = snapshot(int(state.range(0)));
  auto seeded = db::with_db(*app->db, [&](db::Connection& c) -> Status {
    // Agents go in before the numbers, whose patches refer to them by id.
    for (const auto& [id, brief] : shape.agents) {
      AgentInput input;
      input.name = brief.name;
      CV_CHECK(db::agents_insert(c, id, input));
    }
    for (const auto& n : shape.numbers) {
      CV_TRY(stored, db::numbers_import_twilio(c, "PN" + n.id, n.e164, n.label));
      db::NumberPatch patch;
      // The patch holds a state beside its value, so both must be set. Numbers without an agent
      // (0, 11, 22 and so on) leave the field untouched.
      if (n.agent_id) {
        patch.agent_id.state = json::Patch<std::string>::State::set;
        patch.agent_id.value = *n.agent_id;
      }
      patch.schedule = n.schedule;
      // The update needs the id of the stored row, not the snapshot's own "n" id.
      CV_CHECK(db::numbers_update(c, stored.id, patch));
    }
    return {};
  });
  if (!seeded) {
    state.SkipWithError(seeded.error().text().c_str());
    return;
  }
  runtime::ManualClock clock;
  for (auto _ : state) benchmark::DoNotOptimize(availability_checks(availability_inputs_collect(*app, clock)));
}
BENCHMARK(BM_AvailabilityRefresh)->Arg(200)->Unit(benchmark::kMillisecond);

void BM_TunnelOutputLines(benchmark::State& state) {
  std::string output;
  // One pass holds 1030 lines: 1000 plain ones, 20 errors and 10 with an address. Both "\r\n" and
  // "\n" endings occur.
  for (int i = 0; i < 1000; ++i) {
    output += "2026-01-01T00:00:00Z INF Starting metrics server on 127.0.0.1:20241/metrics connIndex=" +
              std::to_string(i) + "\r\n";
    if (i % 50 == 0) output += "2026-01-01T00:00:00Z ERR  failed to serve quic connection error=\"timeout\"\n";
    if (i % 100 == 0) output += "2026-01-01T00:00:00Z INF |  https://abc-def.trycloudflare.com  |\n";
  }
  std::size_t lines = 0;
  std::vector<std::string> out;
  for (auto _ : state) {
    LineSplitter split;
    // Lines are about 90 bytes long, so an 8192-byte piece usually ends inside one, and the
    // splitter has to carry the rest into the next feed. It is therefore created once per pass,
    // not per piece.
    for (std::size_t at = 0; at < output.size(); at += 8192) {
      split.feed(std::string_view(output).substr(at, 8192), out);
      for (const auto& line : out) {
        benchmark::DoNotOptimize(tunnel_error_line(line));
        benchmark::DoNotOptimize(quick_tunnel_url_find(line));
      }
      lines += out.size();
      // Emptied before the next feed, so no line is read or counted twice; the vector's capacity
      // is kept.
      out.clear();
    }
  }
  state.counters["lines_per_s"] = benchmark::Counter(double(lines), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TunnelOutputLines)->Unit(benchmark::kMicrosecond);

void BM_DownloadVerify(benchmark::State& state) {
  testing::TempFolder dir("bench-download");
  const std::filesystem::path part = dir.path / "cloudflared.part";
  std::string chunk(64 * 1024, '\0');
  // 131 is odd, so the low byte runs through all 256 values before repeating: 7, 138, 13 and so
  // on.
  for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = char(i * 131 + 7);
  // 640 chunks of 64 KiB. The total must stay a multiple of 1 MiB: the batch is written after
  // every 16 chunks, and a remainder would stay in it, miss this file and leak into the next pass.
  constexpr std::size_t kTotal = 40u << 20;
  std::string batch;
  for (auto _ : state) {
    auto file = DownloadFile::create(part);
    if (!file) {
      state.SkipWithError(file.error().text().c_str());
      return;
    }
    // As the download writes: network pieces gathered into 1 MiB writes.
    for (std::size_t done = 0; done < kTotal; done += chunk.size()) {
      batch += chunk;
      if (batch.size() >= (1u << 20)) {
        (void)file->write(batch);
        batch.clear();
      }
    }
    auto digest = file->finish();
    // Reads the finished file back, so the comparison checks what was stored against what was
    // hashed while writing.
    auto again = file_sha256_hex(part);
    if (!digest || !again || *digest != *again) state.SkipWithError("the digests differ");
  }
  // Counts the 40 MiB once per pass although it is hashed twice, so the rate covers writing and
  // rereading together.
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(kTotal));
}
BENCHMARK(BM_DownloadVerify)->Unit(benchmark::kMillisecond);

}  // namespace
