#include "sim.hpp"

#include <stdlib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <vector>

#include "commands/engine_host.hpp"
#include "common/fake_provider.hpp"
#include "common/temp_dir.hpp"
#include "db/agents_secrets.hpp"
#include "db/calls.hpp"
#include "db/turns.hpp"
#include "audio/convert.hpp"
#include "audio/resampler.hpp"
#include "engine/session_start.hpp"
#include "engine/typing_sound/clip.hpp"
#include "engine/vad/detector.hpp"
#include "json/record.hpp"
#include "app/app_state.hpp"
#include "app/app_state_open.hpp"
#include "app/commands/runtime_spawner.hpp"
#include "app/contexts/engine_context.hpp"
#include "app/events_hub.hpp"
#include "models/agent/agent_input.hpp"
#include "platform/secret_store_memory.hpp"
#include "runtime/runtime.hpp"
#include "secrets/vault.hpp"
#include "support/call_leg.hpp"

namespace corvane::callsim {

using njson = nlohmann::json;
using namespace std::chrono_literals;
using SteadyTime = std::chrono::steady_clock::time_point;

namespace {

constexpr float kSpeechFloorDb = -45.0f;  // the detector's speech floor
constexpr int kAudible = 64;              // a sample louder than this is heard

std::int64_t ms_between(SteadyTime a, SteadyTime b) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(b - a).count();
}

std::int64_t mono_ns(SteadyTime t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + p.string());
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// ---- the carrier's form of the audio ----

// One direction of a carrier media stream: 16 kHz down to 8 kHz, mu-law
// bytes, and back up to 16 kHz as the far end decodes them.
class CarrierPath {
 public:
  CarrierPath()
      : down_(engine::audio::resampler_new(16000, 8000)), up_(engine::audio::resampler_new(8000, 16000)) {}
  std::vector<std::int16_t> pass(std::span<const std::int16_t> samples) {
    std::vector<std::int16_t> narrow = engine::audio::resampler_process(down_, samples);
    std::vector<std::uint8_t> bytes(narrow.size());
    for (std::size_t i = 0; i < narrow.size(); ++i) bytes[i] = engine::audio::mulaw_encode(narrow[i]);
    return engine::audio::mulaw_decode_resample(bytes, up_);
  }

 private:
  engine::audio::AudioResampler down_;
  engine::audio::AudioResampler up_;
};

// The call leg: the test leg recording what the engine sends, behind the
// carrier path in `mulaw8k`, noting when agent audio was heard.
class SimLeg final : public engine::CallTransport {
 public:
  SimLeg(std::shared_ptr<testing_leg::RecordingLeg> leg, bool carrier)
      : leg_(std::move(leg)), carrier_(carrier ? std::make_unique<CarrierPath>() : nullptr) {}

  void send_audio(std::span<const std::int16_t> samples) override {
    SteadyTime at = std::chrono::steady_clock::now();
    std::vector<std::int16_t> passed;
    if (carrier_) {
      std::lock_guard lock(path_mu_);
      passed = carrier_->pass(samples);
      samples = passed;
    }
    bool audible = std::any_of(samples.begin(), samples.end(), [](std::int16_t v) { return std::abs(int(v)) > kAudible; });
    if (audible) {
      std::lock_guard lock(mu_);
      heard_.push_back(at);
    }
    leg_->send_audio(samples);
  }
  void clear() override { leg_->clear(); }
  void end(CallStatus status, std::string_view note) override { leg_->end(status, note); }

  // The first instant agent audio was heard after `t`, if any.
  std::optional<SteadyTime> heard_after(SteadyTime t, std::optional<SteadyTime> before = std::nullopt) const {
    std::lock_guard lock(mu_);
    auto it = std::upper_bound(heard_.begin(), heard_.end(), t);
    if (it == heard_.end() || (before && *it >= *before)) return std::nullopt;
    return *it;
  }
  std::optional<SteadyTime> last_heard() const {
    std::lock_guard lock(mu_);
    if (heard_.empty()) return std::nullopt;
    return heard_.back();
  }

 private:
  std::shared_ptr<testing_leg::RecordingLeg> leg_;
  std::mutex path_mu_;
  std::unique_ptr<CarrierPath> carrier_;
  mutable std::mutex mu_;
  std::vector<SteadyTime> heard_;
};

// ---- the caller ----

struct Say {
  SteadyTime start;
  SteadyTime end;                 // its last frame handed over
  std::optional<SteadyTime> eos;  // the end of its last loud frame
};

// The agent of every call: the scenario's settings over these.
AgentInput default_agent() {
  AgentInput a;
  a.name = "Ana";
  a.prompt = "Ești recepționera clinicii. Răspunde scurt.";
  a.first_message = "Bună ziua, sunt Ana. Cu ce vă ajut?";
  a.advanced.opening = OpeningMode::fixed;
  return a;
}

std::string wav_seconds_text(double s) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", s);
  return buf;
}

// Seconds of audio in a 16-bit mono WAV file; none when unreadable.
std::optional<double> wav_seconds(const std::filesystem::path& p) {
  std::string data;
  try {
    data = read_file(p);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  auto wav = engine::audio::wav_read_pcm16(data);
  if (!wav) return std::nullopt;
  return double(wav.value().samples.size()) / double(std::max<std::uint32_t>(wav.value().sample_rate, 1));
}

// Audio milliseconds of a WAV file given as hex (a transcription request).
std::uint64_t wav_hex_ms(const std::string& hex) {
  std::string bytes;
  bytes.reserve(hex.size() / 2);
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(char(std::stoi(hex.substr(i, 2), nullptr, 16)));
  auto wav = engine::audio::wav_read_pcm16(bytes);
  if (!wav) return 0;
  return wav.value().samples.size() * 1000 / std::max<std::uint32_t>(wav.value().sample_rate, 1);
}

bool ends_sentence(const std::string& text) {
  for (std::string_view end : {".", "?", "!", "\u2026"})
    if (text.find(end) != std::string::npos) return true;
  return false;
}

}  // namespace

// ---- scenario files ----

Scenario scenario_load(const std::filesystem::path& file) {
  njson doc = njson::parse(read_file(file));
  if (!doc.is_object()) throw std::runtime_error(file.string() + ": a scenario is a JSON object");
  if (doc.contains("base")) {
    Scenario base = scenario_load(file.parent_path() / doc["base"].get<std::string>());
    njson merged = base.doc;
    doc.erase("base");
    merged.erase("name");
    // A timeline or expectations of its own replace the base's whole.
    for (const char* whole : {"caller", "expect"})
      if (doc.contains(whole)) merged.erase(whole);
    merged.merge_patch(doc);
    doc = std::move(merged);
  }
  Scenario s;
  s.name = doc.value("name", file.stem().string());
  s.doc = std::move(doc);
  return s;
}

std::string CallOutcome::json_line() const {
  nlohmann::ordered_json j{{"scenario", scenario},     {"call_id", call_id}, {"status", status},
                           {"end_reason", end_reason}, {"turns", turns},     {"eos_to_audio_ms", eos_to_audio_ms},
                           {"ok", ok()}};
  if (!failed.empty()) j["failed"] = failed;
  return j.dump();
}

// ---- the run ----

struct Sim::Impl {
  Scenario sc;
  SimOptions opt;
  bool carrier = false;
  testing::TempFolder folder{"callsim"};
  struct Fake {
    std::string name;
    std::unique_ptr<testing::FakeProvider> server;
  };
  std::vector<Fake> fakes;
  std::unique_ptr<runtime::Runtime> rt;
  App app;
  AgentInput agent;

  std::mutex mu;
  // A caller thread waiting for one thing of one call (an event's name, or
  // kCountersKey), woken alone: with one condition variable for all, every
  // call's event woke every waiting caller, and the engine thread that
  // emitted it then waited for the lock behind them (a hundred calls
  // starting together held up the call loops' ticks).
  struct Waiter {
    std::string_view what;
    std::string_view call_id;
    std::condition_variable cv;
  };
  static constexpr std::string_view kCountersKey = "counters";
  std::vector<Waiter*> waiters;
  void tell_locked(std::string_view what, std::string_view call_id) {
    for (Waiter* w : waiters)
      if (w->what == what && w->call_id == call_id) w->cv.notify_one();
  }
  template <class Pred>
  bool wait_locked(std::unique_lock<std::mutex>& lock, std::string_view what, std::string_view call_id,
                   std::chrono::milliseconds limit, Pred pred) {
    Waiter w{what, call_id, {}};
    waiters.push_back(&w);
    const bool met = w.cv.wait_for(lock, limit, pred);
    waiters.erase(std::find(waiters.begin(), waiters.end(), &w));
    return met;
  }
  std::vector<std::pair<std::string, std::string>> events;  // name, payload (no level meter)
  std::map<std::string, std::set<std::string>> seen;        // event name -> call ids
  // When each call's agent turns (whole, not cut off) were stored: the
  // reply was synthesized to its end, so nothing of it is still to come.
  std::map<std::string, std::vector<SteadyTime>> agent_turns;
  std::map<std::string, engine::HarnessCounters> counters;

  void start_fakes();
  void open_app();
  std::vector<std::pair<std::string, std::string>> events_of(const std::string& call_id);
  // Waits for a call:state or call:ended event of the call.
  bool wait_event(const std::string& name, const std::string& call_id, std::chrono::milliseconds limit);
  // Whether a whole agent turn of the call was stored after `t`.
  bool agent_turn_after(const std::string& call_id, SteadyTime t);
  std::vector<std::pair<std::string, njson>> fake_log();  // (fake name, line), every fake
  void provider_shares(const std::vector<Say>& says, const std::shared_ptr<SimLeg>& leg, CallOutcome& out);
  void check(const njson& expect, const std::string& call_id, const std::vector<Say>& says,
             const testing_leg::RecordingLeg& recording, CallOutcome& out);
};

void Sim::Impl::start_fakes() {
  njson bases = njson::object();
  const njson all = sc.doc.value("fakes", njson::object());
  for (auto& [name, spec] : all.items()) {
    testing::FakeProviderOptions o;
    o.providers = spec.value("providers", std::vector<std::string>{});
    o.settings = spec.value("settings", njson::object());
    o.settings["log_pieces"] = true;
    if (spec.contains("workers")) o.args = {"--workers", std::to_string(spec["workers"].get<int>())};
    auto server = std::make_unique<testing::FakeProvider>(o);
    const njson serves = spec.value("serves", njson::object());
    for (auto& [id, suffix] : serves.items()) {
      bases[id] = server->base() + suffix.get<std::string>();
    }
    fakes.push_back(Fake{name, std::move(server)});
  }
  // The hub reads the addresses when the application opens.
  ::setenv("CORVANE_PROVIDER_BASES", bases.dump().c_str(), 1);
}

void Sim::Impl::open_app() {
  AppStateOpenOptions options;
  options.agent_entry_names = db::agent_secret_entry_names;
  options.secret_store = std::make_shared<MemorySecretStore>();
  auto state = app_state_open(folder.path / "data", options);
  if (!state) throw std::runtime_error("the data folder did not open: " + state.error().text());
  const njson all = sc.doc.value("fakes", njson::object());
  for (auto& [name, spec] : all.items()) {
    const njson serves = spec.value("serves", njson::object());
    for (auto& [id, suffix] : serves.items()) {
      auto set = secret_set(state.value()->vault, "provider:" + id, "key-" + id);
      if (!set) throw std::runtime_error("the key of " + id + " was not stored: " + set.error().text());
    }
  }
  // Sized as the program sizes its own.
  rt = std::make_unique<runtime::Runtime>(runtime::runtime_options_for_calls());
  app = app_for_tool(std::move(state).value());
  commands::app_runtime_attach(app, *rt);
  engine_install(app, *rt);
  // As the program does: the typing clip is made at start-up, not by the first call.
  engine::typing_sound::typing_clip_warm(*rt);
  const bool print_events = std::getenv("CALLSIM_EVENTS") != nullptr;
  app.events->listen_all([this, print_events](std::string_view name, const std::string& payload) {
    if (name == "call:level") return;  // many, and nothing waits for them
    if (print_events) std::fprintf(stderr, "event %.*s %s\n", int(name.size()), name.data(), payload.c_str());
    std::string call_id;
    bool agent_turn = false;
    if (name == "call:state" || name == "call:ended" || name == "call:turn") {
      auto j = njson::parse(payload, nullptr, false);
      if (j.is_object()) call_id = j.value("call_id", "");
      if (name == "call:turn" && j.is_object() && j.contains("turn") && j["turn"].is_object()) {
        const njson& turn = j["turn"];
        const njson meta = turn.value("meta", njson::object());
        agent_turn = turn.value("role", "") == "agent" && meta.is_object() && !meta.value("interrupted", false);
      }
    }
    const SteadyTime at = std::chrono::steady_clock::now();
    std::lock_guard lock(mu);
    events.emplace_back(std::string(name), payload);
    if (agent_turn) agent_turns[call_id].push_back(at);
    if (!call_id.empty() && seen[std::string(name)].insert(call_id).second) tell_locked(name, call_id);
  });
  if (opt.counters) {
    engine::harness_counters_install([this](const std::string& call_id, const engine::HarnessCounters& c) {
      std::lock_guard lock(mu);
      counters[call_id] = c;
      tell_locked(kCountersKey, call_id);
    });
  }

  // The agent: the scenario's settings over the defaults.
  njson a = njson::parse(json::to_text(default_agent()));
  a.merge_patch(sc.doc.value("agent", njson::object()));
  auto read = json::read_text<AgentInput>(a.dump());
  if (!read) throw std::runtime_error("the scenario's agent is not an agent: " + read.error().message);
  agent = std::move(read).value();
}

std::vector<std::pair<std::string, std::string>> Sim::Impl::events_of(const std::string& call_id) {
  std::lock_guard lock(mu);
  std::vector<std::pair<std::string, std::string>> out;
  for (auto& e : events)
    if (e.second.find(call_id) != std::string::npos) out.push_back(e);
  return out;
}

bool Sim::Impl::wait_event(const std::string& name, const std::string& call_id, std::chrono::milliseconds limit) {
  std::unique_lock lock(mu);
  return wait_locked(lock, name, call_id, limit, [&] {
    auto it = seen.find(name);
    return it != seen.end() && it->second.count(call_id) > 0;
  });
}

bool Sim::Impl::agent_turn_after(const std::string& call_id, SteadyTime t) {
  std::lock_guard lock(mu);
  auto it = agent_turns.find(call_id);
  return it != agent_turns.end() && !it->second.empty() && it->second.back() > t;
}

std::vector<std::pair<std::string, njson>> Sim::Impl::fake_log() {
  std::vector<std::pair<std::string, njson>> out;
  for (auto& f : fakes)
    for (auto& line : f.server->log()) out.emplace_back(f.name, std::move(line));
  return out;
}

Sim::Sim(Scenario scenario, SimOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->sc = std::move(scenario);
  impl_->opt = std::move(options);
  std::string leg = impl_->opt.leg.value_or(impl_->sc.doc.value("leg", std::string("pcm16")));
  if (leg != "pcm16" && leg != "mulaw8k") throw std::runtime_error("unknown leg mode " + leg);
  impl_->carrier = leg == "mulaw8k";
  impl_->start_fakes();
  impl_->open_app();
}

std::uint32_t Sim::patience_ms() const { return impl_->agent.advanced.response_delay ? 1300 : 700; }

Sim::~Sim() {
  if (impl_->app.state) engine::engine_sessions_stop(engine_context(*impl_->app.state), std::chrono::seconds(30));
  if (impl_->opt.counters) engine::harness_counters_install({});
  if (impl_->rt) impl_->rt->shutdown();
  for (auto& f : impl_->fakes) f.server->stop();
  ::unsetenv("CORVANE_PROVIDER_BASES");
}

CallOutcome Sim::run_call(std::optional<std::uint32_t> loop_ms) {
  Impl& m = *impl_;
  const njson& doc = m.sc.doc;
  CallOutcome out;
  out.scenario = m.sc.name;
  // Scenarios are written to last at most 12 s; this guard only stops a
  // call that hangs (a busy machine stretches every delay of a real-time
  // call, so the guard is well above the written length).
  const auto max_call = std::chrono::milliseconds(doc.value("max_call_ms", (loop_ms ? *loop_ms : 0) + 30000));

  // The recording keeps the call's time from the session's start, before
  // the caller's first frame (the detector model loads in between).
  const SteadyTime requested = std::chrono::steady_clock::now();
  auto started = engine::test_voice_session_start(engine_context(*m.app.state), std::nullopt, m.agent, std::nullopt);
  if (!started) {
    out.failed.push_back("call start: " + started.error().text());
    return out;
  }
  engine::CallSessionHandle handle = std::move(started.value().handle);
  out.call_id = handle.call_id;
  std::shared_ptr<engine::SessionInbox> inbox = handle.commands;
  if (auto services = engine::engine_services(engine_context(*m.app.state)))
    services->tasks.add(std::move(handle.task));

  auto recording = std::make_shared<testing_leg::RecordingLeg>(runtime::system_clock());
  auto leg = std::make_shared<SimLeg>(recording, m.carrier);
  inbox->post(engine::transport::MediaStarted{leg});
  // The caller's timeline starts with the conversation (the detector model
  // loads before it, slowly on a busy machine).
  if (!m.wait_event("call:state", out.call_id, 30s)) out.failed.push_back("the conversation did not start");

  // The caller: one 20 ms frame handed over at the end of each 20 ms of
  // real time (a late frame goes at once, as a jitter buffer would).
  const SteadyTime call_start = std::chrono::steady_clock::now();
  SteadyTime next = call_start + 20ms;
  std::optional<SteadyTime> last_loud;
  std::unique_ptr<CarrierPath> caller_path = m.carrier ? std::make_unique<CarrierPath>() : nullptr;
  bool over_time = false;
  testing_leg::CallerFeeder feeder(
      [&](engine::TransportMessage message) {
        std::this_thread::sleep_until(next);
        next += 20ms;
        auto& audio = std::get<engine::transport::Audio>(message);
        if (engine::vad::vad_frame_level_db(audio.samples) > kSpeechFloorDb) last_loud = std::chrono::steady_clock::now();
        if (caller_path) audio.samples = caller_path->pass(audio.samples);
        inbox->post(std::move(message));
        if (std::chrono::steady_clock::now() - call_start > max_call) over_time = true;
      },
      [] {});

  std::vector<Say> says;
  std::map<std::string, std::vector<std::int16_t>> clips;
  bool hung_up = false;
  auto ended = [&] { return recording->ended().has_value(); };
  auto run_steps = [&](const njson& steps, bool repeat_only) {
    for (const auto& step : steps) {
      if (over_time || ended()) return;
      if (step.contains("say")) {
        std::string name = step["say"].get<std::string>();
        auto it = clips.find(name);
        if (it == clips.end()) {
          auto samples = testing_leg::caller_wav((m.opt.fixtures / (name + ".wav")).string());
          if (samples.empty()) throw std::runtime_error("no speech fixture " + name);
          it = clips.emplace(name, std::move(samples)).first;
        }
        Say say{std::chrono::steady_clock::now(), {}, std::nullopt};
        last_loud.reset();
        feeder.play(it->second);
        say.end = std::chrono::steady_clock::now();
        say.eos = last_loud;
        says.push_back(say);
      } else if (step.contains("silence_ms")) {
        feeder.silence(std::chrono::milliseconds(step["silence_ms"].get<int>()));
      } else if (step.contains("wait")) {
        std::string what = step["wait"].get<std::string>();
        auto limit = std::chrono::milliseconds(step.value("max_ms", 8000));
        auto quiet = std::chrono::milliseconds(step.value("quiet_ms", 800));
        SteadyTime from = std::chrono::steady_clock::now();
        // Quiet after the agent answered the caller's last line (or, before
        // the caller's first line, after the opening): a whole agent turn
        // stored since that line began (its audio all synthesized, so a gap
        // in a slow stream is not its end; a line said over a reply still
        // being spoken counts that reply), agent audio heard since the
        // line's end, then `quiet` without agent audio.
        SteadyTime spoke_since = says.empty() ? SteadyTime{} : says.back().end;
        SteadyTime turn_since = says.empty() ? SteadyTime{} : says.back().start;
        bool met = false;
        while (!met && !over_time && !ended() && std::chrono::steady_clock::now() - from < limit) {
          feeder.silence(20ms);
          if (what == "agent_audio") {
            met = leg->heard_after(from).has_value();
          } else {
            met = m.agent_turn_after(out.call_id, turn_since) && leg->heard_after(spoke_since) &&
                  std::chrono::steady_clock::now() - *leg->last_heard() >= quiet;
          }
        }
        if (!met && !over_time && !ended()) {
          // Which part of the wait was missing tells a slow answer from a
          // reply that never ended.
          std::string missing;
          if (what == "agent_audio") {
            missing = "no agent audio";
          } else if (!m.agent_turn_after(out.call_id, turn_since)) {
            missing = "no agent turn stored";
          } else if (!leg->heard_after(spoke_since)) {
            missing = "no agent audio after the line";
          } else {
            missing = "agent audio until " +
                      std::to_string(ms_between(from, *leg->last_heard())) + " ms into the wait";
          }
          out.failed.push_back("wait " + what + ": not within " + std::to_string(limit.count()) + " ms (" + missing +
                               ")");
          inbox->post(engine::transport::CallerHangup{});
          hung_up = true;
          return;
        }
      } else if (step.contains("hangup")) {
        if (repeat_only) continue;
        inbox->post(engine::transport::CallerHangup{});
        hung_up = true;
        return;
      }
    }
  };
  const njson caller = doc.value("caller", njson::array());
  try {
    if (loop_ms) {
      // A loop of turns: the timeline without its hang-up, again and again.
      while (!hung_up && !over_time && !ended() &&
             std::chrono::steady_clock::now() - call_start < std::chrono::milliseconds(*loop_ms))
        run_steps(caller, true);
      if (!hung_up && !ended()) {
        inbox->post(engine::transport::CallerHangup{});
        hung_up = true;
      }
    } else {
      run_steps(caller, false);
    }
    // A call that goes on by itself: the line stays open until it ends.
    while (!hung_up && !over_time && !ended()) feeder.silence(20ms);
  } catch (const std::exception& e) {
    out.failed.push_back(e.what());
    inbox->post(engine::transport::CallerHangup{});
  }
  if (over_time) {
    out.failed.push_back("the call ran past " + std::to_string(max_call.count()) + " ms");
    if (!ended()) inbox->post(engine::transport::CallerHangup{});
  }
  out.fed_ms = feeder.fed_ms();
  inbox.reset();

  if (!m.wait_event("call:ended", out.call_id, 30s)) out.failed.push_back("the call did not end");
  const SteadyTime call_end = std::chrono::steady_clock::now();
  out.call_ms = std::uint64_t(ms_between(call_start, call_end));
  // The row is written by the teardown; its last steps run after the event.
  std::optional<CallRecord> row;
  for (int i = 0; i < 300; ++i) {
    auto got = db::db_call_get(*m.app.state->db, out.call_id);
    if (got && got.value().status != CallStatus::live) {
      row = std::move(got).value();
      break;
    }
    std::this_thread::sleep_for(20ms);
  }
  if (row) {
    out.status = json::enum_text(row->status);
    if (row->end_reason) out.end_reason = json::enum_text(row->end_reason->kind);
  } else {
    out.failed.push_back("the call row was never closed");
  }
  if (m.opt.counters) {
    std::unique_lock lock(m.mu);
    m.wait_locked(lock, Impl::kCountersKey, out.call_id, 10s, [&] { return m.counters.count(out.call_id) > 0; });
    if (auto it = m.counters.find(out.call_id); it != m.counters.end()) out.counters = it->second;
  }

  // Caller end of speech to the first agent audio, per answered utterance.
  for (std::size_t i = 0; i < says.size(); ++i) {
    if (!says[i].eos) continue;
    std::optional<SteadyTime> until;
    if (i + 1 < says.size()) until = says[i + 1].start;
    if (auto heard = leg->heard_after(*says[i].eos, until)) out.eos_to_audio_ms.push_back(ms_between(*says[i].eos, *heard));
  }
  // (A loop of turns, many calls at once, is measured by its counters.)
  if (!loop_ms) m.provider_shares(says, leg, out);

  auto turns = db::db_call_turns(*m.app.state->db, out.call_id);
  if (turns) {
    for (const auto& t : turns.value())
      if (t.role == TurnRole::caller || t.role == TurnRole::agent) ++out.turns;
  }
  m.check(doc.value("expect", njson::object()), out.call_id, says, *recording, out);
  if (row && doc.value("expect", njson::object()).contains("recording_within_ms")) {
    auto tolerance = doc["expect"]["recording_within_ms"].get<double>() / 1000.0;
    std::optional<double> secs;
    if (row->recording_path) secs = wav_seconds(m.app.state->dirs.recordings / *row->recording_path);
    if (!secs && row->recording_path) secs = wav_seconds(*row->recording_path);
    double fed = double(out.fed_ms) / 1000.0;
    double lasted = double(ms_between(requested, call_end)) / 1000.0;
    if (!secs) {
      out.failed.push_back("recording_within_ms: no recording");
    } else if (*secs < fed - tolerance || *secs > lasted + tolerance) {
      out.failed.push_back("recording_within_ms: the recording holds " + wav_seconds_text(*secs) + " s, " +
                           wav_seconds_text(fed) + " s were fed in a call of " + wav_seconds_text(lasted) + " s");
    }
  }
  return out;
}

// The providers' share of each answered utterance: from the arrival of the
// transcription request to its transcript, from the arrival of the model
// request to the last token of its first speakable piece, from the arrival
// of the speech request to its first audio. Read from the fakes' logs (the
// requests that follow the utterance's end, one call at a time).
void Sim::Impl::provider_shares(const std::vector<Say>& says, const std::shared_ptr<SimLeg>& leg, CallOutcome& out) {
  auto log = fake_log();
  struct Request {
    std::int64_t arrived = 0;
    std::string path;
    std::optional<std::int64_t> answered;  // what the engine waits for
    std::vector<std::int64_t> tokens;      // a model request's text pieces
  };
  std::map<std::pair<std::string, std::int64_t>, std::size_t> by_conn;  // (fake, conn) -> latest request
  std::vector<Request> stt, llm, tts;
  std::map<std::size_t, std::string> llm_text;
  std::vector<std::pair<char, std::size_t>> index;  // kind, position in its list
  for (auto& [fake, line] : log) {
    auto key = std::make_pair(fake, line.value("conn", std::int64_t(0)));
    if (line.contains("method")) {
      by_conn[key] = index.size();
      std::string path = line.value("path", "");
      Request r{line.value("mono_ns", std::int64_t(0)), path, std::nullopt, {}};
      char kind = path.ends_with("/chat/completions") ? 'l'
                  : (path.ends_with("/listen") || path.ends_with("/transcriptions")) ? 's'
                  : (path.find("speech") != std::string::npos || path.find("speak") != std::string::npos ||
                     path.find("text-to-speech") != std::string::npos)
                      ? 't'
                      : '-';
      auto& list = kind == 's' ? stt : kind == 'l' ? llm : tts;
      if (kind == '-') {
        index.emplace_back('-', 0);
        continue;
      }
      list.push_back(r);
      index.emplace_back(kind, list.size() - 1);
      continue;
    }
    if (!line.contains("piece")) continue;
    auto it = by_conn.find(key);
    if (it == by_conn.end()) continue;
    auto [kind, pos] = index[it->second];
    std::string piece = line.value("piece", "");
    std::int64_t at = line.value("mono_ns", std::int64_t(0));
    if (kind == 's' && piece == "transcript" && !stt[pos].answered) stt[pos].answered = at;
    if (kind == 'l' && piece == "text") {
      llm[pos].tokens.push_back(at);
      llm_text[pos] += line.value("text", "");
      if (!llm[pos].answered && ends_sentence(llm_text[pos])) llm[pos].answered = at;
    }
    if (kind == 't' && piece == "audio" && !tts[pos].answered) tts[pos].answered = at;
  }
  auto by_arrival = [](const Request& a, const Request& b) { return a.arrived < b.arrived; };
  std::sort(stt.begin(), stt.end(), by_arrival);
  std::sort(llm.begin(), llm.end(), by_arrival);
  std::sort(tts.begin(), tts.end(), by_arrival);
  auto first_after = [](const std::vector<Request>& list, std::int64_t t) -> const Request* {
    for (const auto& r : list)
      if (r.arrived >= t && r.answered) return &r;
    return nullptr;
  };
  for (std::size_t i = 0; i < says.size(); ++i) {
    if (!says[i].eos) continue;
    std::optional<SteadyTime> until;
    if (i + 1 < says.size()) until = says[i + 1].start;
    auto heard = leg->heard_after(*says[i].eos, until);
    if (!heard) continue;
    const Request* s = first_after(stt, mono_ns(*says[i].eos));
    if (!s) continue;
    const Request* l = first_after(llm, *s->answered);
    if (!l) continue;
    // The speech request of the first piece the engine spoke (a clause may
    // go before the sentence ends); the model's share ends with the last
    // token before it.
    const Request* t = first_after(tts, l->arrived);
    if (!t) continue;
    std::optional<std::int64_t> spoken;
    for (std::int64_t token : l->tokens)
      if (token <= t->arrived) spoken = token;
    if (!spoken) continue;
    std::int64_t share = (*s->answered - s->arrived) + (*spoken - l->arrived) + (*t->answered - t->arrived);
    CallOutcome::TurnTiming timing;
    timing.eos_to_audio_ms = ms_between(*says[i].eos, *heard);
    timing.provider_ms = share / 1000000;
    timing.eos_to_stt_ms = (s->arrived - mono_ns(*says[i].eos)) / 1000000;
    timing.stt_to_llm_ms = (l->arrived - *s->answered) / 1000000;
    timing.llm_to_tts_ms = (t->arrived - *spoken) / 1000000;
    timing.tts_to_leg_ms = (mono_ns(*heard) - *t->answered) / 1000000;
    out.timings.push_back(timing);
  }
}

// The expectations of a scenario ("expect"):
//   "status", "end_reason"         the stored call's status and end reason
//   "turns"                        caller and agent turns stored
//   "roles"                        their roles in order
//   "caller_texts"                 [part, ...]: each caller turn holds its part
//   "agent_interrupted"            agent turns flagged interrupted
//   "flushes"                      flushes of the leg
//   "answered"                     caller utterances followed by agent audio
//   "timed"                        answered utterances whose providers' shares
//                                  the fakes' logs gave
//   "switches"                     stages switched to a backup, in order
//   "requests"                     {"FAKE PATH": count} requests a fake got
//   "request_texts"                {"FAKE PATH": [text, ...]}: each text is
//                                  in the body of one of these requests
//   "events_in_order"              [{"name", "contains"}]: each found after
//                                  the one before it
//   "stt_backup_after_limit_ms"    the backup transcription request came
//                                  min(4000 + d/2, 12000) ms after the
//                                  primary's (d its audio), within this
//   "recording_within_ms"          the recording holds the fed seconds and
//                                  lasts no longer than the call
void Sim::Impl::check(const njson& expect, const std::string& call_id, const std::vector<Say>& says,
                      const testing_leg::RecordingLeg& recording, CallOutcome& out) {
  auto fail = [&](const std::string& what) { out.failed.push_back(what); };
  auto want_eq = [&](const char* key, const njson& got) {
    if (expect.contains(key) && expect[key] != got) fail(std::string(key) + ": want " + expect[key].dump() + ", got " + got.dump());
  };
  want_eq("status", out.status);
  want_eq("end_reason", out.end_reason);
  want_eq("turns", out.turns);

  std::vector<CallTurn> turns;
  if (auto t = db::db_call_turns(*app.state->db, call_id)) turns = std::move(t).value();
  njson roles = njson::array();
  std::vector<std::string> caller_texts;
  std::uint32_t interrupted = 0;
  for (const auto& t : turns) {
    if (t.role != TurnRole::caller && t.role != TurnRole::agent) continue;
    roles.push_back(json::enum_text(t.role));
    if (t.role == TurnRole::caller) caller_texts.push_back(t.text);
    if (t.role == TurnRole::agent && t.meta.interrupted) ++interrupted;
  }
  want_eq("roles", roles);
  want_eq("agent_interrupted", interrupted);
  want_eq("flushes", recording.flushes().size());
  want_eq("answered", out.eos_to_audio_ms.size());
  want_eq("timed", out.timings.size());
  if (expect.contains("caller_texts")) {
    auto parts = expect["caller_texts"].get<std::vector<std::string>>();
    if (parts.size() != caller_texts.size()) {
      fail("caller_texts: want " + std::to_string(parts.size()) + " caller turns, got " + njson(caller_texts).dump());
    } else {
      for (std::size_t i = 0; i < parts.size(); ++i)
        if (caller_texts[i].find(parts[i]) == std::string::npos)
          fail("caller_texts: turn " + std::to_string(i) + " is \"" + caller_texts[i] + "\", without \"" + parts[i] + "\"");
    }
  }
  if (expect.contains("switches")) {
    njson got = njson::array();
    if (auto row = db::db_call_get(*app.state->db, call_id); row && row.value().latency) {
      for (const auto& sw : row.value().latency->switches) got.push_back(json::enum_text(sw.stage));
    }
    want_eq("switches", got);
  }
  std::vector<std::pair<std::string, njson>> log;
  if (expect.contains("requests") || expect.contains("request_texts") || expect.contains("stt_backup_after_limit_ms"))
    log = fake_log();
  if (expect.contains("requests")) {
    for (auto& [key, count] : expect["requests"].items()) {
      auto space = key.find(' ');
      std::string fake = key.substr(0, space), path = space == std::string::npos ? "" : key.substr(space + 1);
      int n = 0;
      for (auto& [f, line] : log)
        if (f == fake && line.contains("method") && (path.empty() || line.value("path", "") == path)) ++n;
      if (n != count.get<int>()) fail("requests " + key + ": want " + count.dump() + ", got " + std::to_string(n));
    }
  }
  if (expect.contains("request_texts")) {
    for (auto& [key, parts] : expect["request_texts"].items()) {
      auto space = key.find(' ');
      std::string fake = key.substr(0, space), path = space == std::string::npos ? "" : key.substr(space + 1);
      for (const auto& part : parts) {
        bool found = false;
        for (auto& [f, line] : log) {
          if (f != fake || !line.contains("method") || (!path.empty() && line.value("path", "") != path)) continue;
          std::string body = line.contains("json") ? line["json"].dump() : line.value("body", "");
          if (body.find(part.get<std::string>()) != std::string::npos) found = true;
        }
        if (!found) fail("request_texts " + key + ": no request with " + part.dump());
      }
    }
  }
  if (expect.contains("events_in_order")) {
    auto evs = events_of(call_id);
    std::size_t from = 0;
    for (const auto& want : expect["events_in_order"]) {
      std::string name = want.value("name", ""), part = want.value("contains", "");
      bool found = false;
      for (; from < evs.size(); ++from) {
        if (evs[from].first == name && evs[from].second.find(part) != std::string::npos) {
          found = true;
          ++from;
          break;
        }
      }
      if (!found) {
        fail("events_in_order: no " + name + " with " + part + " after the events before it");
        break;
      }
    }
  }
  if (expect.contains("stt_backup_after_limit_ms")) {
    const auto spec = expect["stt_backup_after_limit_ms"];
    std::string primary = spec.value("primary", ""), backup = spec.value("backup", "");
    std::optional<njson> first, second;
    for (auto& [f, line] : log) {
      if (!line.contains("method")) continue;
      if (!first && f == primary) first = line;
      if (!second && f == backup) second = line;
    }
    if (!first || !second) {
      fail("stt_backup_after_limit_ms: the primary or the backup got no request");
    } else {
      std::uint64_t d = wav_hex_ms(first->value("body_hex", ""));
      std::int64_t limit = std::int64_t(std::min<std::uint64_t>(4000 + d / 2, 12000));
      std::int64_t gap = (second->value("mono_ns", std::int64_t(0)) - first->value("mono_ns", std::int64_t(0))) / 1000000;
      if (std::abs(gap - limit) > spec.value("within_ms", 300))
        fail("stt_backup_after_limit_ms: the backup came " + std::to_string(gap) + " ms after the primary, want " +
             std::to_string(limit) + " ms (" + std::to_string(d) + " ms of audio)");
    }
  }
  (void)says;
}

}  // namespace corvane::callsim
