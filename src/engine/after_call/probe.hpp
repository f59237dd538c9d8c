#pragma once
// The two commands of the agent editor's "After the call" tab, on the agent
// as edited (nothing saved is read): `after_call_check` tells which servers
// of the after-call list can offer tools and warns when the instruction
// asks for a tool none can give; `after_call_probe` runs the after-call
// agent once, dry and unjournaled, over a stored call and returns the whole
// run record. Neither writes an after-call row nor sends an event.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "engine/after_call/host.hpp"
#include "engine/after_call/offer.hpp"
#include "i18n/text.hpp"
#include "json/record.hpp"
#include "base/result.hpp"
#include "models/after_call/after_call_records.hpp"
#include "models/agent/agent_input.hpp"

namespace corvane::engine {

extern const i18n::Text kAfterCallWarnServers;
extern const i18n::Text kAfterCallWarnCallServers;
extern const i18n::Text kAfterCallWarnNoServer;
extern const i18n::Text kAfterCallProbeNoInstruction;
extern const i18n::Text kAfterCallProbeNoTranscript;

struct AfterCallCheck {
  std::vector<AfterCallServerOffer> servers;
  std::uint32_t usable = 0;
  std::optional<std::string> warning;
  friend bool operator==(const AfterCallCheck&, const AfterCallCheck&) = default;
};
CORVANE_JSON_RECORD(AfterCallCheck);

// Never fails: a server that cannot be reached shows as its state.
boost::asio::awaitable<AfterCallCheck> after_call_check(AfterCallServices services, AgentInput agent);

// The dry run's record (`probe` true, run 0), numbers masked when
// `mask_numbers` is on; `invalid_input` for an empty instruction (checked
// first) or a call without turns, the store's error for an unknown call. A
// failing run is a record with status `error`, never an error.
boost::asio::awaitable<Result<after_call::AfterCallRunDetail>> after_call_probe(AfterCallServices services,
                                                                                AfterCallProbeRequest request);

}  // namespace corvane::engine
