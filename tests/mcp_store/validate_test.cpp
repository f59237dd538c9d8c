// Checking a configuration, the Bearer token form and the command question.
#include <gtest/gtest.h>

#include "i18n/language.hpp"
#include "mcp/store.hpp"

namespace corvane {
namespace {

// Exercises the checks that need neither database nor vault: validating a configuration, cleaning
// a pasted token, deciding when a command must be confirmed, and fingerprinting a resolved
// configuration. Two builders give a valid HTTP server and a valid stdio server, and the tables
// change a copy of one of them per case. Messages follow the interface language, so tests that
// compare them set it first.
McpServerConfig http_server() {
  McpServerConfig c;
  c.name = "CRM";
  c.url = "https://crm.example.test/mcp";
  return c;
}

// Also the stored side of the confirmation test, where changes to the command, arguments or folder
// are measured against it.
McpServerConfig stdio_server() {
  McpServerConfig c;
  c.name = "Local";
  c.transport = McpTransport::stdio;
  c.command = "node";
  c.args = {"server.js"};
  return c;
}

// Joins code and message into one text, with "ok" for a valid configuration, so that a table needs
// a single column for the result.
std::string error_of(const McpServerConfig& c) {
  auto r = mcp_server_validate(c);
  return r ? std::string("ok") : r.error().code + ": " + r.error().message;
}

TEST(McpServerValidate, Refusals) {
  ui_language_set(UiLanguage::Ro);
  struct Case {
    std::function<void(McpServerConfig&)> edit;
    std::string want;
  };
  const std::string bad_address = "invalid_input: Adresa serverului MCP trebuie să înceapă cu http:// sau https://.";
  // Header names are compared trimmed and without regard to case, so "X-Key" and " x-key" are
  // duplicates. Variable names are trimmed too, but keep their case: "Path" and "PATH" may stand
  // together, while "A" and " A" may not.
  const Case cases[] = {
      {[](auto& c) { c.name = "  "; }, "invalid_input: Serverul MCP trebuie să aibă un nume."},
      {[](auto& c) { c.name = std::string(60, 'a'); }, "ok"},
      {[](auto& c) { c.name = std::string(61, 'a'); }, "invalid_input: Numele serverului poate avea cel mult 60 de caractere."},
      {[](auto& c) {
         // Sixty letters of two bytes each make 120 bytes and still pass, so the limit counts
         // characters and not bytes.
         c.name.clear();
         for (int i = 0; i < 60; ++i) c.name += "ș";
       },
       "ok"},
      {[](auto& c) {
         c.name.clear();
         // One character over the limit, with three bytes each.
         for (int i = 0; i < 61; ++i) c.name += "日";
       },
       "invalid_input: Numele serverului poate avea cel mult 60 de caractere."},
      {[](auto& c) { c.url = " HTTPS://crm.example.test "; }, "ok"},
      {[](auto& c) { c.url = "ftp://x"; }, bad_address},
      {[](auto& c) { c.url = "http://"; }, bad_address},
      {[](auto& c) { c.url = "crm.example.test"; }, bad_address},
      {[](auto& c) { c.url = ""; }, bad_address},
      {[](auto& c) { c.auth = McpAuthKind::bearer; }, "invalid_input: Completează token-ul Bearer."},
      {[](auto& c) { c.auth = McpAuthKind::oauth; },
       "coming_soon: Autentificarea OAuth pentru MCP va fi disponibilă în curând. Folosește un token Bearer sau headere."},
      {[](auto& c) { c.headers = {{"X-Key", "a"}, {" x-key", "b"}}; }, "invalid_input: Headerul „x-key” apare de două ori."},
      {[](auto& c) { c.headers = {{"X Key", "a"}}; }, "invalid_input: Numele headerului „X Key” nu este valid."},
      {[](auto& c) { c.headers = {{"", "a"}}; }, "invalid_input: Numele headerului „” nu este valid."},
      {[](auto& c) { c.headers = {{"X-`!#$%&'*+-.^_|~", "a"}}; }, "ok"},
      {[](auto& c) {
         // The header name is trimmed before the comparison, so the spaces do not hide a second
         // Authorization beside the token.
         c.auth = McpAuthKind::bearer;
         c.bearer_token = "t";
         c.headers = {{" Authorization ", "x"}};
       },
       "invalid_input: Cu token Bearer, nu adăuga și un header Authorization."},
      {[](auto& c) {
         // The same header is accepted when no bearer token is in use.
         c.auth = McpAuthKind::headers;
         c.headers = {{" Authorization ", "x"}};
       },
       "ok"},
      {[](auto& c) { c.env = {{"Path", "a"}, {"PATH", "b"}}; }, "ok"},
      {[](auto& c) { c.env = {{"1PATH", "a"}}; }, "invalid_input: Numele variabilei de mediu „1PATH” nu este valid."},
      {[](auto& c) { c.env = {{"MY-VAR", "a"}}; }, "invalid_input: Numele variabilei de mediu „MY-VAR” nu este valid."},
      {[](auto& c) { c.env = {{"A", "a"}, {" A", "b"}}; }, "invalid_input: Variabila „A” apare de două ori."},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // A new configuration for each case, so that no edit carries over.
    McpServerConfig c = http_server();
    cases[i].edit(c);
    EXPECT_EQ(error_of(c), cases[i].want) << "case " << i;
  }
  McpServerConfig s = stdio_server();
  s.command = " ";
  EXPECT_EQ(error_of(s), "invalid_input: Completează comanda care pornește serverul (ex. npx).");
  s.command = "node";
  s.auth = McpAuthKind::bearer;  // no token needed without HTTP
  EXPECT_EQ(error_of(s), "ok");
  // The same refusal in English shows that the text is chosen when the check runs. Romanian is set
  // again at the end, as the setting outlasts this test.
  ui_language_set(UiLanguage::En);
  McpServerConfig long_name = http_server();
  long_name.name = std::string(61, 'x');
  EXPECT_EQ(error_of(long_name), "invalid_input: The server name can be at most 60 characters long.");
  ui_language_set(UiLanguage::Ro);
}

// Names and the command are trimmed, but arguments and variable values keep their spaces, which
// may matter to the program started. A blank folder becomes no folder, and the token is dropped
// because this server does not use bearer authentication.
TEST(McpServerValidate, Normalises) {
  McpServerConfig c = stdio_server();
  c.name = "  Local ";
  c.command = " node ";
  c.cwd = "  ";
  c.args = {" a "};
  c.env = {{" K ", " v "}};
  c.timeout_ms = 0;
  c.bearer_token = "left";
  auto v = mcp_server_validate(c);
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(v->name, "Local");
  EXPECT_EQ(v->command, "node");
  EXPECT_EQ(v->cwd, std::nullopt);
  EXPECT_EQ(v->args, std::vector<std::string>{" a "});
  EXPECT_EQ(v->env, (std::vector<McpKeyValue>{{"K", " v ", false}}));
  // The timeout is brought into range instead of being refused: 0 becomes 1000, and 500000 below
  // becomes 120000.
  EXPECT_EQ(v->timeout_ms, 1000u);
  EXPECT_EQ(v->bearer_token, "");
  c.timeout_ms = 500000;
  EXPECT_EQ(mcp_server_validate(c)->timeout_ms, 120000u);
}

// Outer spaces, a leading Bearer and surrounding quotes are removed repeatedly: Bearer "abc" loses
// the word, then the quotes. The spelling in capitals is kept as part of the token, and a lone
// quote stays because there is no second one to pair it with.
TEST(BearerTokenNormalize, Rounds) {
  const std::pair<std::string, std::string> cases[] = {
      {"  Bearer \"abc\" ", "abc"},
      {"bearer bearer x", "x"},
      {"BEARER x", "BEARER x"},
      {"\u201Cabc\u201D", "abc"},
      {"\u201Eabc\u201D", "abc"},
      {"\"", "\""},
      {"'`tok`'", "tok"},
      {"  Bearer \"tok-1234\" ", "tok-1234"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(bearer_token_normalize(in), want) << in;
}

TEST(McpCommandConfirmation, WhatNeedsAsking) {
  const McpServerConfig stored = stdio_server();
  // A null pointer stands for a server that is not stored yet: a command then has to be confirmed,
  // an HTTP address does not.
  EXPECT_TRUE(mcp_command_needs_confirmation(nullptr, stored));
  EXPECT_FALSE(mcp_command_needs_confirmation(nullptr, http_server()));
  struct Case {
    std::function<void(McpServerConfig&)> edit;
    bool asks;
  };
  // Only what decides the program being run asks again: command, arguments and working folder.
  // Name, variables and timeout do not.
  const Case cases[] = {
      {[](auto& c) { c.name = "Other"; }, false},
      {[](auto& c) { c.env = {{"K", "v"}}; }, false},
      {[](auto& c) { c.timeout_ms = 9000; }, false},
      {[](auto& c) { c.args = {"other.js"}; }, true},
      {[](auto& c) { c.command = "deno"; }, true},
      {[](auto& c) { c.cwd = "/srv"; }, true},
  };
  for (const auto& c : cases) {
    McpServerConfig next = stored;
    c.edit(next);
    EXPECT_EQ(mcp_command_needs_confirmation(&stored, next), c.asks);
  }
  const McpServerConfig http = http_server();
  McpServerConfig switched = stdio_server();
  // Going from HTTP to stdio brings in a command that was not confirmed before.
  EXPECT_TRUE(mcp_command_needs_confirmation(&http, switched));

  McpServerConfig windows = stdio_server();
  windows.command = "C:\\My Tools\\srv.exe";
  windows.args = {"--port", ""};
  // The path is quoted for its space and its backslashes are shown once, not doubled; --port needs
  // no quotes, and the empty argument appears as a pair of them.
  EXPECT_EQ(mcp_command_line_display(windows), "\"C:\\My Tools\\srv.exe\" --port \"\"");
  ui_language_set(UiLanguage::Ro);
  AppError e = mcp_confirm_command_text(windows);
  EXPECT_EQ(e.code, "confirmation_required");
  EXPECT_EQ(e.message, "Confirmă rularea comenzii pe acest calculator: \"C:\\My Tools\\srv.exe\" --port \"\"");
}

// The fingerprint is 24 lower-case hexadecimal digits, equal for equal input and different once
// the timeout, the token or the headers differ.
TEST(McpFingerprint, FollowsTheConnectionFields) {
  McpResolvedConfig a;
  a.url = "https://x";
  a.bearer = "t";
  const std::string f = mcp_config_fingerprint(a, 8000);
  EXPECT_EQ(f.size(), 24u);
  EXPECT_EQ(f.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(mcp_config_fingerprint(a, 8000), f);
  EXPECT_NE(mcp_config_fingerprint(a, 9000), f);
  McpResolvedConfig b = a;
  b.bearer = "u";
  EXPECT_NE(mcp_config_fingerprint(b, 8000), f);
  // Goes back to the first configuration, so that the added header is the only difference.
  b = a;
  b.headers = {{"K", "v"}};
  EXPECT_NE(mcp_config_fingerprint(b, 8000), f);
}

}  // namespace
}  // namespace corvane
