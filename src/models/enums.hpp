#pragma once
// Every closed set of values in the records, with its words in declaration
// order. The word is what JSON carries and what text columns of the database
// hold; the enumerator's position is its ordinal.
#include <array>
#include <string_view>

#include "i18n/language.hpp"
#include "json/record.hpp"
#include "models/provider_kinds.hpp"

namespace corvane {

// ---- agents and their configuration
enum class AgentStatus { active, paused };
CORVANE_JSON_ENUM(AgentStatus, "active", "paused")
enum class AgentColor { blue, green, violet, amber, rose, teal, slate };
CORVANE_JSON_ENUM(AgentColor, "blue", "green", "violet", "amber", "rose", "teal", "slate")
enum class AgentLanguage { ro_RO, en_US, it_IT, es_ES, auto_ };
CORVANE_JSON_ENUM(AgentLanguage, "ro-RO", "en-US", "it-IT", "es-ES", "auto")
enum class AgentTemplateId { receptionist, appointments, support, orders };
CORVANE_JSON_ENUM(AgentTemplateId, "receptionist", "appointments", "support", "orders")
enum class OpeningMode { generated, fixed, caller_first };
CORVANE_JSON_ENUM(OpeningMode, "generated", "fixed", "caller_first")
enum class GreetingBarge { always, after_start, never };
CORVANE_JSON_ENUM(GreetingBarge, "always", "after_start", "never")
enum class DictationPatience { off, normal, high };
CORVANE_JSON_ENUM(DictationPatience, "off", "normal", "high")
enum class MemoryScope { agent, all };
CORVANE_JSON_ENUM(MemoryScope, "agent", "all")
enum class KnowledgeNodeKind { folder, doc };
CORVANE_JSON_ENUM(KnowledgeNodeKind, "folder", "doc")
enum class ToolKind { http, app, mcp };
CORVANE_JSON_ENUM(ToolKind, "http", "app", "mcp")
enum class HttpMethod { GET, POST, PUT, PATCH, DELETE };
CORVANE_JSON_ENUM(HttpMethod, "GET", "POST", "PUT", "PATCH", "DELETE")
enum class ToolParamType { string, number, integer, boolean };
CORVANE_JSON_ENUM(ToolParamType, "string", "number", "integer", "boolean")
enum class PreambleMode { silent, flexible, exact };
CORVANE_JSON_ENUM(PreambleMode, "silent", "flexible", "exact")
enum class WebhookKind { pre_call, post_call };
CORVANE_JSON_ENUM(WebhookKind, "pre_call", "post_call")

// ---- calls
enum class CallSource { twilio, sip, test_voice, test_chat };
CORVANE_JSON_ENUM(CallSource, "twilio", "sip", "test_voice", "test_chat")
enum class CallDirection { inbound, outbound };
CORVANE_JSON_ENUM(CallDirection, "inbound", "outbound")
enum class CallStatus { live, resolved, transferred, error, hangup };
CORVANE_JSON_ENUM(CallStatus, "live", "resolved", "transferred", "error", "hangup")
enum class CallOutcome { achieved, partial, not_achieved, no_conversation };
CORVANE_JSON_ENUM(CallOutcome, "achieved", "partial", "not_achieved", "no_conversation")
enum class EngineMode { hybrid, local, cloud };
CORVANE_JSON_ENUM(EngineMode, "hybrid", "local", "cloud")
enum class TestsFilter { exclude, only };
CORVANE_JSON_ENUM(TestsFilter, "exclude", "only")
enum class TurnRole { agent, caller, tool };
CORVANE_JSON_ENUM(TurnRole, "agent", "caller", "tool")
enum class EndReasonKind {
  caller_hangup, agent_hangup, transferred, closing_silence, silence_timeout,
  inactivity_prompts, max_duration, operator_hangup, test_stopped, app_stopped,
  calls_off, connection_lost, error, rescued
};
CORVANE_JSON_ENUM(EndReasonKind, "caller_hangup", "agent_hangup", "transferred",
                  "closing_silence", "silence_timeout", "inactivity_prompts", "max_duration",
                  "operator_hangup", "test_stopped", "app_stopped", "calls_off",
                  "connection_lost", "error", "rescued")
enum class ClockSource { auto_, chosen, fallback };
CORVANE_JSON_ENUM(ClockSource, "auto", "chosen", "fallback")
enum class PipelineStage { stt, llm, tts };
CORVANE_JSON_ENUM(PipelineStage, "stt", "llm", "tts")
enum class StatsPeriod { days7, days30, months2, months3, months12, all };
CORVANE_JSON_ENUM(StatsPeriod, "days7", "days30", "months2", "months3", "months12", "all")
enum class CallerSort { recent, calls };
CORVANE_JSON_ENUM(CallerSort, "recent", "calls")
// The tag words of the call selection union (key "kind").
enum class CallSelectionKind { ids, filter, callers };
CORVANE_JSON_ENUM(CallSelectionKind, "ids", "filter", "callers")

// ---- settings, engine, numbers and documents
enum class ThemePref { light, dark, system };
CORVANE_JSON_ENUM(ThemePref, "light", "dark", "system")
// UiLanguage (Ro, En, It, Es) is the interface language of i18n/language.hpp.
CORVANE_JSON_ENUM(UiLanguage, "ro", "en", "it", "es")
enum class TestRetention { discard, day, keep };
CORVANE_JSON_ENUM(TestRetention, "discard", "day", "keep")
enum class PriceUnit { minute, input_mtok, output_mtok, mchar };
CORVANE_JSON_ENUM(PriceUnit, "minute", "input_mtok", "output_mtok", "mchar")
enum class StageKind { cloud, local };
CORVANE_JSON_ENUM(StageKind, "cloud", "local")
enum class LocalModelKind { stt, llm, tts, embedding };
CORVANE_JSON_ENUM(LocalModelKind, "stt", "llm", "tts", "embedding")
enum class NumberProvider { twilio, sip, telnyx, zadarma };
CORVANE_JSON_ENUM(NumberProvider, "twilio", "sip", "telnyx", "zadarma")
enum class NumberStatus { active, unassigned, error };
CORVANE_JSON_ENUM(NumberStatus, "active", "unassigned", "error")
enum class NumberRoute { stream, sip };
CORVANE_JSON_ENUM(NumberRoute, "stream", "sip")
enum class DocKind { pdf, docx, txt, csv, md, url };
CORVANE_JSON_ENUM(DocKind, "pdf", "docx", "txt", "csv", "md", "url")
enum class DocStatus { pending, processing, indexed, empty, error };
CORVANE_JSON_ENUM(DocStatus, "pending", "processing", "indexed", "empty", "error")
enum class FolderDeleteMode { move_to_parent, all };
CORVANE_JSON_ENUM(FolderDeleteMode, "move_to_parent", "all")

// ---- provider catalogue and local models
// ProviderGroup and ProviderAuth: models/provider_kinds.hpp.
CORVANE_JSON_ENUM(ProviderGroup, "llm", "voice", "noise", "local")
CORVANE_JSON_ENUM(ProviderAuth, "api_key", "chatgpt", "none")
enum class LocalModelStatus { remote, downloading, on_disk, loaded, error };
CORVANE_JSON_ENUM(LocalModelStatus, "remote", "downloading", "on_disk", "loaded", "error")

// ---- command results
enum class StatsBucket { day, week, month };
CORVANE_JSON_ENUM(StatsBucket, "day", "week", "month")
// UpdatePhase is the updater's own (models/results/updater_status.hpp).
enum class LocalLlmServer { ollama, lm_studio, openai_compatible };
CORVANE_JSON_ENUM(LocalLlmServer, "ollama", "lm_studio", "openai_compatible")

// ---- live calls, alerts and after-call processing
// Written only (live-call events).
enum class CallPhase { connecting, listening, thinking, speaking, tool, transferring, ending };
CORVANE_JSON_ENUM(CallPhase, "connecting", "listening", "thinking", "speaking", "tool",
                  "transferring", "ending")
// The tag words of the browser voice socket's messages (key "type").
enum class VoiceClientMessageType { playback_done, stop };
CORVANE_JSON_ENUM(VoiceClientMessageType, "playback_done", "stop")
enum class AlertClass { failure, fallback, health, balance };
CORVANE_JSON_ENUM(AlertClass, "failure", "fallback", "health", "balance")
enum class RunStatus { pending, running, done, error, interrupted, skipped };
CORVANE_JSON_ENUM(RunStatus, "pending", "running", "done", "error", "interrupted", "skipped")
enum class StepStatus { running, succeeded, failed, refused, unknown, dry };
CORVANE_JSON_ENUM(StepStatus, "running", "succeeded", "failed", "refused", "unknown", "dry")
enum class SkipReason { disabled, no_instructions, privacy, silent, agent_missing };
CORVANE_JSON_ENUM(SkipReason, "disabled", "no_instructions", "privacy", "silent", "agent_missing")
enum class RunLimit { rounds, tools, time };
CORVANE_JSON_ENUM(RunLimit, "rounds", "tools", "time")
enum class HistoryFilter { all, acted, no_action, failed };
CORVANE_JSON_ENUM(HistoryFilter, "all", "acted", "no_action", "failed")

// ---- telephony, MCP servers, import and sign-in
enum class SipMode { register_, ip_trunk };
CORVANE_JSON_ENUM(SipMode, "register", "ip_trunk")
enum class SipTransport { udp, tcp, tls };
CORVANE_JSON_ENUM(SipTransport, "udp", "tcp", "tls")
enum class Codec { pcmu, pcma, g722 };
CORVANE_JSON_ENUM(Codec, "pcmu", "pcma", "g722")
enum class DtmfMode { rfc4733, info, both };
CORVANE_JSON_ENUM(DtmfMode, "rfc4733", "info", "both")
enum class TransferMode { refer, rest_twilio, none };
CORVANE_JSON_ENUM(TransferMode, "refer", "rest_twilio", "none")
enum class DidSource { to, request_uri, diversion, header };
CORVANE_JSON_ENUM(DidSource, "to", "request_uri", "diversion", "header")
enum class SipAccountKind { twilio, generic, telnyx, zadarma };
CORVANE_JSON_ENUM(SipAccountKind, "twilio", "generic", "telnyx", "zadarma")
enum class SipRegState { disabled, registering, registered, error };
CORVANE_JSON_ENUM(SipRegState, "disabled", "registering", "registered", "error")
enum class McpTransport { http, sse, stdio };
CORVANE_JSON_ENUM(McpTransport, "http", "sse", "stdio")
enum class McpAuthKind { none, bearer, headers, oauth };
CORVANE_JSON_ENUM(McpAuthKind, "none", "bearer", "headers", "oauth")
enum class ImportMode { replace, merge };
CORVANE_JSON_ENUM(ImportMode, "replace", "merge")
enum class ChatGptLoginMode { default_, new_account, enable_plan };
CORVANE_JSON_ENUM(ChatGptLoginMode, "default", "new_account", "enable_plan")

}  // namespace corvane
