#include <gtest/gtest.h>

#include "json/record.hpp"
#include "models/results/system_info.hpp"

namespace corvane {
namespace {

TEST(SystemInfo, AppInfoIsForLinux) {
  const auto info = app_info_for(data_dirs_prepare("/home/u/.local/share/corvane"));
  EXPECT_EQ(info.os, "linux");
  EXPECT_FALSE(info.arch.empty());
  EXPECT_EQ(info.models_dir, "/home/u/.local/share/corvane/models");
  EXPECT_EQ(info.recordings_dir, "/home/u/.local/share/corvane/recordings");
  const std::string text = json::to_text(info);
  EXPECT_EQ(text.rfind(R"({"version":")", 0), 0u);
  EXPECT_NE(text.find(R"("os":"linux","arch":")"), std::string::npos);
}

TEST(SystemInfo, OsRelease) {
  EXPECT_EQ(os_release_name("NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"),
            "Debian GNU/Linux 12 (bookworm)");
  EXPECT_EQ(os_release_name("NAME=Alpine\nVERSION='3.19'\n"), "Alpine 3.19");
  EXPECT_EQ(os_release_name(""), "Linux");
}

TEST(SystemInfo, CpuInfoAndMemory) {
  const char* cpuinfo =
      "processor\t: 0\nmodel name\t: Test CPU @ 3GHz\nphysical id\t: 0\ncore id\t\t: 0\n\n"
      "processor\t: 1\nmodel name\t: Test CPU @ 3GHz\nphysical id\t: 0\ncore id\t\t: 0\n\n"
      "processor\t: 2\nmodel name\t: Test CPU @ 3GHz\nphysical id\t: 0\ncore id\t\t: 1\n\n";
  const auto ci = cpu_info_parse(cpuinfo);
  EXPECT_EQ(ci.brand, "Test CPU @ 3GHz");
  EXPECT_EQ(ci.threads, 3u);
  EXPECT_EQ(ci.physical_cores, 2u);
  EXPECT_EQ(cpu_info_parse("processor : 0\n").physical_cores, std::nullopt);

  const auto mem = meminfo_parse("MemTotal:       1000 kB\nMemFree:  100 kB\nMemAvailable:    400 kB\n");
  EXPECT_EQ(mem.total_bytes, 1024000u);
  EXPECT_EQ(mem.used_bytes, 600u * 1024);
}

TEST(SystemInfo, CpuUsageIsADecimalPercent) {
  const auto a = cpu_times_parse("cpu  100 0 100 700 100 0 0 0 0 0\ncpu0 1 2 3 4\n");
  const auto b = cpu_times_parse("cpu  150 0 150 775 125 0 0 0 0 0\n");
  ASSERT_TRUE(a && b);
  EXPECT_FLOAT_EQ(cpu_usage_between(*a, *b), 50.0f);  // 100 busy of 200
  EXPECT_FLOAT_EQ(cpu_usage_between(*a, *a), 0.0f);
  EXPECT_EQ(cpu_times_parse("intr 1 2"), std::nullopt);

  SystemStats s;
  s.cpu.usage_pct = 12.5f;
  const std::string text = json::to_text(s);
  EXPECT_NE(text.find(R"("usage_pct":12.5)"), std::string::npos);
  EXPECT_NE(text.find(R"("gpu":null)"), std::string::npos);
  EXPECT_EQ(json::to_text(BackupsInfo{}), R"({"count":0,"bytes":0})");
}

}  // namespace
}  // namespace corvane
