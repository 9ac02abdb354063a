/*
 * Checks how the modes of six slots are packed into a 4D frame and read back from a status and
 * from a framed reply. A mode takes two bits with slot 1 lowest, so slots 1–4 fill one byte and
 * slots 5–6 the low half of a second. The IForm pair of bytes comes before the Ductor pair in both
 * directions.
 */
#include <gtest/gtest.h>

#include "common/text.hpp"
#include "protocol/protocol.hpp"
#include "protocol/internal.hpp"

namespace inkhaven::protocol {

using internal::decodeModeReply;
using internal::packModes;
using internal::unpackModes;

namespace {

TEST(ModeFrame, PacksIFormThenDuctor) {
  Modes all_auto;
  all_auto.IForm = {2, 2, 2, 2, 0, 0};
  all_auto.Ductor = {2, 2, 2, 2, 0, 0};
  // AA is 2 | 2<<2 | 2<<4 | 2<<6, and 05 counts four mode bytes plus the checksum.
  EXPECT_EQ(common::HexUpper(*ModeFrame(all_auto)), "4D05AA00AA0048");

  Modes one_manual = all_auto;
  one_manual.IForm = {1, 2, 0, 0, 0, 0};
  EXPECT_EQ(common::HexUpper(*ModeFrame(one_manual)), "4D050900AA00EB");

  Modes six;
  six.IForm = {0, 0, 0, 0, 1, 2};
  six.Ductor = {0, 0, 0, 0, 2, 1};
  EXPECT_EQ(common::HexUpper(*ModeFrame(six)), "4D050009000647" /* 09 = 1 | 2<<2, 06 = 2 | 1<<2 */);
}

TEST(ModeFrame, RefusesUnsendableCodesBySlot) {
  Modes m;
  // Index 2 is reported as slot 3, since messages count from 1.
  m.Ductor[2] = kModeRaw3;
  auto got = ModeFrame(m);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "slot 3 has a mode that cannot be sent (raw 3)");
}

TEST(Modes, UnpackIgnoresHighBitsOfSecondByte) {
  // F6 is 11110110: its low pairs give 2 and 1 and the upper four bits are lost, so packing
  // returns 06.
  EXPECT_EQ(unpackModes(0b11100100, 0xF6), (std::array<uint8_t, 6>{0, 1, 2, 3, 2, 1}));
  EXPECT_EQ(packModes({0, 1, 2, 3, 2, 1}), (std::array<uint8_t, 2>{0b11100100, 0x06}));
}

TEST(Modes, Names) {
  EXPECT_EQ(ModeName(0), "OFF");
  EXPECT_EQ(ModeName(1), "MANUAL");
  EXPECT_EQ(ModeName(2), "AUTO");
  EXPECT_EQ(ModeName(3), "RAW3");
}

TEST(DecodeModes, StatusAndFramedReply) {
  // The modes start at byte 4: AA 00 for IForm, then 9A 00 for Ductor. 9A is 10 01 10 10, so slot
  // 3 reads 1.
  const uint8_t status[] = {0x00, 0x00, 0xC0, 0x69, 0xAA, 0x00, 0x9A, 0x00};
  auto s = DecodeModeStatus(status);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->IForm, (std::array<uint8_t, 6>{2, 2, 2, 2, 0, 0}));
  EXPECT_EQ(s->Ductor, (std::array<uint8_t, 6>{2, 2, 1, 2, 0, 0}));

  auto short_status = DecodeModeStatus(std::span(status).first(7));
  ASSERT_FALSE(short_status);
  EXPECT_EQ(short_status.error().message(), "controller reply is malformed: mode status needs 8 data bytes; got 7");
  EXPECT_TRUE(common::Is(short_status.error(), ErrMalformed));

  // Here the modes start at byte 3, one earlier than in the status. The length must match exactly,
  // so the eight status bytes are refused below.
  const uint8_t reply[] = {0x01, 0x02, 0x03, 0x01, 0x00, 0x02, 0x00};
  auto r = decodeModeReply(reply);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->IForm[0], kModeManual);
  EXPECT_EQ(r->Ductor[0], kModeAuto);
  EXPECT_EQ(decodeModeReply(status).error().message(),
            "controller reply is malformed: 4D reply needs 7 data bytes; got 8");
}

}  // namespace
}  // namespace inkhaven::protocol
