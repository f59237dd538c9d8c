/*
 * Keeps the in-memory record of a run and mirrors it to the database. The recording operations
 * clean their text, change the host's lists and, when the host is journaled, send copies of the
 * values to the blocking pool for the write. Progress is then announced by reading the run back
 * from the database, so the event shows what was stored and not what the host holds. A round has
 * to be started before it is finished, because finishing looks it up by index, and a refused step
 * takes its index and round from the lists as they stand.
 */
#include "engine/after_call/host.hpp"

#include <algorithm>
#include <utility>

#include "db/calls.hpp"
#include "db/lock.hpp"
#include "engine/after_call/history.hpp"
#include "engine/after_call/store.hpp"
#include "engine/memory/after_call_facts.hpp"
#include "engine/redact.hpp"
#include "engine/session/reply.hpp"
#include "json/record.hpp"
#include "base/log.hpp"
#include "runtime/runtime.hpp"
#include "util/mask.hpp"
#include "util/text.hpp"

namespace corvane::engine {

CORVANE_TEXT(kAfterCallSecretHidden, "engine/after_call.secret_hidden", "[secret ascuns]", "[secret hidden]",
             "[segreto nascosto]", "[secreto oculto]");

namespace {

constexpr std::size_t kTextLimit = 16000;
constexpr std::size_t kDescriptionLimit = 2000;
constexpr std::size_t kParametersLimit = 4000;
constexpr std::size_t kUserPromptLimit = 200000;
// Counted in characters, not bytes. A very short value would also match inside ordinary words and
// riddle the stored text with markers.
constexpr std::size_t kMinSecretChars = 6;

// Runs one store work under one hold of the lock on the blocking pool.
template <class F>
boost::asio::awaitable<Status> journal_write(const AfterCallServices& services, F work) {
  // The shared pointer is copied into the job, so the lock stays alive for as long as the pool
  // thread needs it.
  std::shared_ptr<db::DbLock> db = services.ctx->db();
  co_return co_await services.rt->spawn_blocking(
      [db, work = std::move(work)]() mutable -> Status { return db::with_db(*db, work); });
}

// Redacts the string values of a JSON tree in place.
void redact_strings(json::Value& v) {
  // Only string values change: object keys, numbers, booleans and nulls stay as they are, so the
  // tree keeps its shape. Arrays and objects are walked recursively, the loop over an object
  // visiting its values.
  if (v.is_string()) {
    v = redact_personal_data(v.get_ref<const std::string&>());
  } else if (v.is_array() || v.is_object()) {
    for (auto& item : v) redact_strings(item);
  }
}

// Builds the list that masking relies on. Longest first matters when one value contains another:
// with "abcdef" and "abcdefgh", masking the shorter one first would turn "abcdefgh" into the
// marker followed by a stray "gh". The stable sort keeps values of equal length in the order they
// came, and the linear search then drops duplicates.
std::vector<std::string> secrets_prepared(std::vector<std::string> values) {
  std::erase_if(values, [](const std::string& v) { return util::utf8_length(v) < kMinSecretChars; });
  std::stable_sort(values.begin(), values.end(), [](const std::string& a, const std::string& b) {
    return util::utf8_length(a) > util::utf8_length(b);
  });
  std::vector<std::string> out;
  for (auto& v : values)
    if (std::find(out.begin(), out.end(), v) == out.end()) out.push_back(std::move(v));
  return out;
}

}  // namespace

std::int64_t after_call_now_ms(const AfterCallServices& services) {
  // Services without a runtime fall back to the system clock.
  runtime::Clock& clock = services.rt ? services.rt->clock() : runtime::system_clock();
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(clock.wall_now().time_since_epoch()).count();
  return std::max<std::int64_t>(ms, 0);
}

boost::asio::awaitable<AfterCallToolHost> after_call_host_new(AfterCallServices services, std::string call_id,
                                                              std::uint32_t run, bool dry, bool journaled,
                                                              AgentInput agent) {
  std::vector<std::string> ids;
  for (const AgentMcpServer& s : agent.after_call.mcp_servers) ids.push_back(s.server_id);
  std::vector<std::string> secrets;
  // An agent without after-call servers skips the trip to the blocking pool and gets an empty
  // secret list.
  if (!ids.empty()) {
    std::shared_ptr<EngineContext> ctx = services.ctx;
    secrets = co_await services.rt->spawn_blocking([ctx, ids] { return ctx->mcp_secret_values(ids); });
  }
  AfterCallToolHost host;
  // The services are moved only here, after their runtime and context have been used for the
  // secret lookup above.
  host.services = std::move(services);
  host.call_id = std::move(call_id);
  host.secrets = secrets_prepared(std::move(secrets));
  host.run = run;
  host.dry = dry;
  host.journaled = journaled;
  host.redact = agent.privacy.redact_sensitive;
  host.mcp = session_mcp_caller();
  co_return host;
}

// Makes one pass per secret, each over the result of the previous one. Within a pass the search
// resumes after the hit, so the inserted marker is not scanned again for the same value: "x
// token-1 y" with "token-1" gives "x ", the marker, " y".
std::string after_call_mask_secrets(std::string_view text, const std::vector<std::string>& secrets) {
  std::string out(text);
  for (const std::string& secret : secrets) {
    // An empty value would be found at every position without moving `pos` forward, and the loop
    // below would never end.
    if (secret.empty() || out.find(secret) == std::string::npos) continue;
    const std::string marker = i18n::tr(kAfterCallSecretHidden);
    std::string next;
    std::size_t pos = 0;
    for (std::size_t hit; (hit = out.find(secret, pos)) != std::string::npos; pos = hit + secret.size()) {
      next.append(out, pos, hit - pos);
      next += marker;
    }
    // The tail after the last hit; without it the text would end at the last marker.
    next.append(out, pos);
    out = std::move(next);
  }
  return out;
}

// The order matters. Masking needs the secret intact, so it runs before redaction, which may
// rewrite part of it, and before the cut, which could leave the head of a secret that no longer
// matches.
std::string after_call_clean_text(const AfterCallToolHost& host, std::string_view text, std::size_t limit) {
  std::string out = after_call_mask_secrets(text, host.secrets);
  if (host.redact) out = redact_personal_data(out);
  return text_truncate_localized(out, limit);
}

std::string after_call_clean_args(const AfterCallToolHost& host, std::string_view text) {
  std::string out = after_call_mask_secrets(text, host.secrets);
  if (host.redact) {
    // Parsing comes after masking. If a marker replaced something outside a string, such as a bare
    // number, the text no longer reads as JSON and is redacted as plain text instead.
    auto parsed = json::parse(out);
    if (parsed) {
      json::Value tree = std::move(parsed).value();
      redact_strings(tree);
      out = json::dump(tree);
    } else {
      out = redact_personal_data(out);
    }
  }
  // The cut comes last and counts characters, so a stored argument text over the limit need not be
  // valid JSON any more.
  return text_truncate_localized(out, kTextLimit);
}

void after_call_warn(const AfterCallToolHost& host, const AppError& error) {
  log::warn(kAfterCallLog, "după apel {}: [{}] {}", host.call_id, error.code, error.message);
}

boost::asio::awaitable<void> after_call_record_prompt(AfterCallToolHost& host, const StageConfig& stage,
                                                      std::string instruction, const AfterCallOffer& offer,
                                                      std::string prompt_system, std::string prompt_user) {
  host.instructions = after_call_clean_text(host, instruction, kTextLimit);
  // Starts the list afresh, so recording a prompt again replaces the tools instead of appending to
  // them.
  host.tools.clear();
  std::vector<std::string> names;
  for (const LlmTool& def : offer.tools) {
    after_call::AfterCallToolInfo info;
    // Routes are keyed by the name given to the model. A hit yields the server's own tool name,
    // which is what the record shows; a tool without a route keeps its definition name and has no
    // server.
    if (auto it = offer.routes.find(def.name); it != offer.routes.end()) {
      info.server_name = it->second.server_name;
      info.tool = it->second.tool_name;
    } else {
      info.tool = def.name;
    }
    info.description = after_call_clean_text(host, def.description, kDescriptionLimit);
    info.parameters = after_call_clean_text(host, json::dump(def.parameters), kParametersLimit);
    names.push_back(info.tool);
    host.tools.push_back(std::move(info));
  }
  host.offered_names = std::move(names);
  host.prompt_system = after_call_clean_text(host, prompt_system, kTextLimit);
  host.prompt_user = after_call_clean_text(host, prompt_user, kUserPromptLimit);
  // An unjournaled host stops here with its fields filled in.
  if (!host.journaled) co_return;
  // The job runs on another thread, so it captures copies rather than references to the host. The
  // optionals dereferenced here were all set above.
  Status written = co_await journal_write(
      host.services, [call_id = host.call_id, run = host.run, provider = stage.provider, model = stage.model,
                      instructions = *host.instructions, tools = host.tools, system = *host.prompt_system,
                      user = *host.prompt_user, warnings = host.warnings](db::Connection& conn) -> Status {
        return after_call_run_record_offer(conn, call_id, run, provider, model, instructions, tools, system, user,
                                           warnings);
      });
  if (!written) after_call_warn(host, written.error());
  // Announced even after a failed write; the event then carries whatever the database holds for
  // the run.
  co_await after_call_progress_emit(host.services, host.call_id, host.run);
}

boost::asio::awaitable<void> after_call_record_no_tools(AfterCallToolHost& host, std::string instruction) {
  host.instructions = after_call_clean_text(host, instruction, kTextLimit);
  // An empty list, not an unset one: it says that the offer is known and contains nothing. The two
  // prompts are left untouched.
  host.offered_names = std::vector<std::string>{};
  if (!host.journaled) co_return;
  Status written = co_await journal_write(host.services, [call_id = host.call_id, run = host.run,
                                                          instructions = *host.instructions,
                                                          warnings = host.warnings](db::Connection& conn) {
    return after_call_run_record_no_tools(conn, call_id, run, instructions, warnings);
  });
  if (!written) after_call_warn(host, written.error());
  co_await after_call_progress_emit(host.services, host.call_id, host.run);
}

boost::asio::awaitable<Status> after_call_step_record(AfterCallToolHost& host, std::optional<std::string> server_id,
                                                      after_call::AfterCallStep step) {
  if (host.journaled) {
    // The insert precedes the append. If it fails, `host.steps` keeps its size, and the next step
    // numbered from that size reuses the index. The job works on a copy of the step, which leaves
    // the original free to be moved into the list afterwards.
    Status written = co_await journal_write(
        host.services, [call_id = host.call_id, run = host.run, server_id, step](db::Connection& conn) {
          return after_call_step_insert(conn, call_id, run, server_id, step);
        });
    if (!written) co_return written;
  }
  host.steps.push_back(std::move(step));
  if (host.journaled) co_await after_call_progress_emit(host.services, host.call_id, host.run);
  co_return Status{};
}

// Unlike a step, a round is kept in memory even when its insert fails, so that
// after_call_round_finish can still find it. The start time is taken once and is the same in the
// row and in the list.
boost::asio::awaitable<void> after_call_round_start(AfterCallToolHost& host, std::uint32_t idx) {
  after_call::AfterCallRound round;
  round.idx = idx;
  round.started_at = after_call_now_ms(host.services);
  if (host.journaled) {
    Status written = co_await journal_write(
        host.services, [call_id = host.call_id, run = host.run, idx, at = round.started_at](db::Connection& conn) {
          return after_call_round_insert(conn, call_id, run, idx, at);
        });
    if (!written) after_call_warn(host, written.error());
  }
  host.rounds.push_back(std::move(round));
  if (host.journaled) co_await after_call_progress_emit(host.services, host.call_id, host.run);
}

boost::asio::awaitable<void> after_call_round_finish(AfterCallToolHost& host, std::uint32_t idx,
                                                     RoundOutcome outcome) {
  std::string text = after_call_clean_text(host, outcome.text, kTextLimit);
  std::optional<std::string> reasoning;
  if (outcome.reasoning) reasoning = after_call_clean_text(host, *outcome.reasoning, kTextLimit);
  std::optional<std::string> error;
  if (outcome.error) error = after_call_clean_text(host, *outcome.error, kTextLimit);
  auto it = std::find_if(host.rounds.begin(), host.rounds.end(),
                         [idx](const after_call::AfterCallRound& r) { return r.idx == idx; });
  // A round that was never started is ignored: nothing is stored, written or announced.
  if (it == host.rounds.end()) co_return;
  it->finished_at = after_call_now_ms(host.services);
  it->text = std::move(text);
  it->reasoning = std::move(reasoning);
  it->error = std::move(error);
  it->reasoning_hidden = outcome.reasoning_hidden;
  // Missing usage leaves both counts unset, which keeps "not reported" apart from a real count of
  // 0.
  it->input_tokens = outcome.usage ? std::optional(outcome.usage->input_tokens) : std::nullopt;
  it->output_tokens = outcome.usage ? std::optional(outcome.usage->output_tokens) : std::nullopt;
  if (!host.journaled) co_return;
  // The whole updated round is copied for the job. `it` points into `host.rounds`, so nothing may
  // append a round while this operation is still using it.
  Status written = co_await journal_write(host.services, [call_id = host.call_id, run = host.run,
                                                          round = *it](db::Connection& conn) {
    return after_call_round_update(conn, call_id, run, round);
  });
  if (!written) after_call_warn(host, written.error());
  co_await after_call_progress_emit(host.services, host.call_id, host.run);
}

boost::asio::awaitable<void> after_call_step_refuse(AfterCallToolHost& host, std::optional<McpToolRoute> binding,
                                                    std::string tool, std::string arguments, std::string reason) {
  after_call::AfterCallStep step;
  // Indexes count from 0 in list order: with two steps already held, the new one gets 2.
  step.idx = static_cast<std::uint32_t>(host.steps.size());
  // The refusal belongs to the round started last; before any round the field keeps its initial
  // value.
  if (!host.rounds.empty()) step.round = host.rounds.back().idx;
  std::optional<std::string> server_id;
  // With a route, the recorded name is the server's own tool name and the `tool` argument is not
  // used.
  if (binding) {
    server_id = binding->server_id;
    step.server_name = binding->server_name;
    step.tool = binding->tool_name;
  } else {
    step.tool = std::move(tool);
  }
  step.args = after_call_clean_args(host, arguments);
  step.status = StepStatus::refused;
  step.result = std::move(reason);
  // Nothing was called, so both times are taken here, one right after the other.
  step.started_at = after_call_now_ms(host.services);
  step.finished_at = after_call_now_ms(host.services);
  Status recorded = co_await after_call_step_record(host, std::move(server_id), std::move(step));
  // When the write fails the step is in neither the table nor the list; the caller sees only the
  // log line.
  if (!recorded) after_call_warn(host, recorded.error());
}

void after_call_limit_set(AfterCallToolHost& host, RunLimit limit) { host.limit_hit = limit; }

boost::asio::awaitable<void> after_call_progress_emit(const AfterCallServices& services, std::string call_id,
                                                      std::uint32_t run) {
  // Read once, so that the lookup of the numbers and the masking of the payload follow the same
  // setting even if it changes meanwhile.
  const bool mask = services.ctx->settings().mask_numbers;
  struct Read {
    std::optional<after_call::AfterCallHistoryItem> item;
    std::optional<std::string> agent_id;
    std::vector<std::pair<std::string, std::string>> numbers;
  };
  std::shared_ptr<db::DbLock> db = services.ctx->db();
  Result<Read> read = co_await services.rt->spawn_blocking([db, call_id, run, mask]() -> Result<Read> {
    // The item, the agent id and the numbers are read under one hold of the lock, so they describe
    // the same state. Masking and sending happen after it is released.
    return db::with_db(*db, [&](db::Connection& conn) -> Result<Read> {
      Read r;
      CV_TRY(item, after_call_history_item_get(conn, call_id, run));
      r.item = std::move(item);
      // A run that does not exist ends the read without an error, and the check further down then
      // sends nothing.
      if (!r.item) return r;
      CV_TRY(st, conn.prepare("SELECT agent_id FROM after_call_runs WHERE call_id = ?1 AND run = ?2"));
      CV_CHECK(st.bind_all(call_id, static_cast<std::int64_t>(run)));
      CV_TRY(has_row, st.step());
      if (has_row) {
        CV_TRY(agent_id, st.row().opt_text(0));
        r.agent_id = std::move(agent_id);
      }
      if (mask) {
        CV_TRY(numbers, db::calls_numbers_by_id(conn, call_id, phone_number_text_forms));
        r.numbers = std::move(numbers);
      }
      return r;
    });
  });
  if (!read) {
    log::warn(kAfterCallLog, "după apel {}: [{}] {}", call_id, read.error().code, read.error().message);
    co_return;
  }
  if (!read.value().item) co_return;
  after_call::AfterCallProgress payload{std::move(read.value().agent_id), std::move(*read.value().item)};
  if (mask) {
    // The caller field is a number by itself and is masked directly. The outcome is a sentence
    // that may quote a number, so it is searched for the written forms collected above.
    if (payload.item.caller) payload.item.caller = phone_mask(*payload.item.caller);
    payload.item.outcome = mask_secrets_in_text(read.value().numbers, payload.item.outcome);
  }
  events_send(services.events, events_envelope_after_call_progress(payload));
}

}  // namespace corvane::engine
