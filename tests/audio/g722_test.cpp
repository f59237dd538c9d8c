// G.722 predictor update, worked by hand from the standard's operators.
#include <gtest/gtest.h>

#include "telephony/sip/g722.hpp"

namespace corvane::sip {
namespace {

TEST(G722Block4, FreshStateWithZeroDifference) {
  G722Band band;
  EXPECT_EQ(g722_block4(band, 0), 0);
  EXPECT_EQ(band.a1, 192);
  EXPECT_EQ(band.a2, 128);
  for (auto b : band.b) EXPECT_EQ(b, 0);
  EXPECT_EQ(band.sp, 0);
  EXPECT_EQ(band.sz, 0);
}

TEST(G722Block4, ReconstructionSaturates) {
  G722Band band;
  band.s = 30000;
  EXPECT_EQ(g722_block4(band, 10000), 269);
  EXPECT_EQ(band.r1, 32767);  // 30000 + 10000, saturated
  EXPECT_EQ(band.r2, 0);
  EXPECT_EQ(band.p1, 10000);
  EXPECT_EQ(band.a1, 192);
  EXPECT_EQ(band.a2, 128);
  EXPECT_EQ(band.sp, 191);  // 192 × sat(2 × 32767) >> 15
  EXPECT_EQ(band.sz, 78);   // 128 × 20000 >> 15
  EXPECT_EQ(band.d[0], 10000);
  for (auto b : band.b) EXPECT_EQ(b, 128);
}

TEST(G722Block4, PoleCoefficientsAtTheirLimits) {
  // A1 × 4 saturates at 32767; A2 is cut to 12288 and A1 to 15360 − A2.
  G722Band band;
  band.a1 = 15000;
  band.a2 = 12000;
  band.p1 = -50;
  band.p2 = 50;
  EXPECT_EQ(g722_block4(band, 100), 18);
  EXPECT_EQ(band.a2, 12288);
  EXPECT_EQ(band.a1, 3072);
  EXPECT_EQ(band.sp, 18);  // 3072 × 200 >> 15
  EXPECT_EQ(band.sz, 0);
}

TEST(G722Block4, NegatedMinimumSaturates) {
  // −8192 × 4 is −32768; its negation is 32767, not −32768.
  G722Band band;
  band.a1 = -8192;
  band.p1 = 50;
  band.p2 = 50;
  EXPECT_EQ(g722_block4(band, 100), -49);
  EXPECT_EQ(band.a2, 383);
  EXPECT_EQ(band.a1, -7968);
  EXPECT_EQ(band.sp, -49);  // −7968 × 200 >> 15, rounded toward −∞
}

TEST(G722Block4, ZeroCoefficientsFollowTheDifferenceSigns) {
  G722Band band;
  band.d = {100, -100, 0, -5, 7, -1};
  band.b = {1000, 1000, 1000, 1000, 1000, 1000};
  (void)g722_block4(band, -30);
  // leak: 1000 × 32640 >> 15 = 996; +128 where the signs agree, −128 else.
  std::array<std::int16_t, 6> want{996 - 128, 996 + 128, 996 - 128, 996 + 128, 996 - 128, 996 + 128};
  EXPECT_EQ(band.b, want);
  EXPECT_EQ(band.d, (std::array<std::int16_t, 6>{-30, 100, -100, 0, -5, 7}));
  // D = 0 leaks without a step.
  G722Band quiet;
  quiet.b = {1000, -1000, 0, 0, 0, 0};
  (void)g722_block4(quiet, 0);
  EXPECT_EQ(quiet.b[0], 996);
  EXPECT_EQ(quiet.b[1], -997);
}

}  // namespace
}  // namespace corvane::sip
