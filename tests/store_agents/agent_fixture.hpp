#pragma once
// A real database file with the application's schema, and agents filled in
// every part of their record.
#include <gtest/gtest.h>

#include <string>

#include "db/db_fixture.hpp"
#include "db/sqlite.hpp"
#include "models/agent/agent_input.hpp"

namespace corvane::db::testing {

// A minimal agent: name and three stages.
AgentInput agent_minimal(const std::string& name);
// An agent with tools, webhooks, advanced settings, after-call settings,
// fallbacks, language profiles, knowledge rules and MCP links.
AgentInput agent_full(const std::string& name);

class AgentDb : public ::testing::Test {
 protected:
  void SetUp() override;
  // A file migrated to `version` only, opened plainly (older databases).
  Connection open_at_version(int version, const std::string& file);

  TempDir dir_;
  Connection conn_;
};

}  // namespace corvane::db::testing
