// Server prefixes: slug rules and uniqueness against the stored servers.
#include <gtest/gtest.h>

#include "models/mcp/schema.hpp"

namespace corvane {
namespace {

TEST(McpPrefix, SlugCases) {
  const std::pair<std::string, std::string> cases[] = {
      {"Ștefan & Co. CRM", "stefan_co_crm"},
      {"2024 Tools", "m_2024_tools"},
      {"!!!", "mcp"},
      {"", "mcp"},
      {"__CRM__", "crm"},
      {"Café Élan", "cafe_elan"},
      {"日本 shop", "shop"},
      // Cut at 20 characters, then the trailing "_" removed again.
      {"abcdefghijklmnopqrs tuvwxyz", "abcdefghijklmnopqrs"},
      {"12345678901234567890123", "m_12345678901234567890"},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(mcp_prefix_slug(name), want) << name;
}

TEST(McpPrefix, UniqueAgainstTaken) {
  EXPECT_EQ(mcp_server_prefix("CRM", {}), "crm");
  EXPECT_EQ(mcp_server_prefix("CRM", {"crm"}), "crm_2");
  EXPECT_EQ(mcp_server_prefix("crm", {"crm", "crm_2", "docs"}), "crm_3");
  EXPECT_EQ(mcp_server_prefix("CRM 2", {"crm_2"}), "crm_2_2");
}

}  // namespace
}  // namespace corvane
