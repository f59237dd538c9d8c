// The interface commands of test sessions and live calls (their bodies live
// with the engine).
#include "commands/engine/call_commands.hpp"
#include "app/app_state.hpp"
#include "app/commands/command_table.hpp"

namespace corvane {
namespace {

using commands::CommandRegistration;

// The local server is looked at before the request: without it the
// command fails the same way whatever the request holds, or lacks.
const CommandRegistration reg_voice{"test_voice_start", [](const App& app, std::optional<TestStartRequest> request) {
                                      return engine::test_voice_start(*app.state, request.value_or(TestStartRequest{}));
                                    }};
const CommandRegistration reg_chat{"test_chat_start", [](const App& app, TestStartRequest request) {
                                     return engine::test_chat_start(*app.state, events_sink(app), request);
                                   }};
const CommandRegistration reg_send{"test_chat_send", [](const App& app, std::string session_id, std::string text) {
                                     return engine::test_chat_send(*app.state, session_id, text);
                                   }};
const CommandRegistration reg_stop{"test_stop", [](const App& app, std::string session_id) -> Status {
                                     engine::test_stop(*app.state, session_id);
                                     return {};
                                   }};
const CommandRegistration reg_active{"active_calls", [](const App& app) -> Result<std::vector<LiveCallSnapshot>> {
                                       return engine::active_calls(*app.state);
                                     }};
const CommandRegistration reg_listen{"call_monitor_listen", [](const App& app, std::string call_id) {
                                       return engine::call_monitor_listen(*app.state, call_id);
                                     }};
const CommandRegistration reg_hangup{"call_hangup", [](const App& app, std::string call_id) {
                                       return engine::call_hangup(*app.state, call_id);
                                     }};

}  // namespace
}  // namespace corvane
