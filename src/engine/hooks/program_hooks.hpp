#pragma once
// The engine services a program's call sessions reach through their hooks:
// the pre-call context fetch, the caller-memory loader and the post-call
// webhook. The programs (corvane, corvane-cmd) install them with the engine
// host; each runs on the engine context's services (their runtime)
// and the provider hub's shared HTTP client.
namespace corvane::engine {

void engine_program_hooks_install();

}  // namespace corvane::engine
