// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// Named setting values: names, numbers, and the ranges stated when a value is out of them.
#include <gtest/gtest.h>

#include <functional>

#include "ExpectError.h"
#include "tarnel/tarnel.hpp"

namespace tarnel {
namespace {

// Checks that setting values are parsed from text, refused when outside their enumeration, and
// kept by a device that has not streamed yet. The first two tests call the parsing functions
// alone, with no device. The other two open the virtual camera and use its setters, configure()
// and config() without starting a pipeline. Refused values go through expectError, which wants
// InvalidArgument and a piece of the message, so the wording of the stated ranges is under test
// too.
TEST(SettingNames, NamesAndProtocolNumbersParseToTheSameValue) {
  EXPECT_EQ(workModeFrom("depth-ir-colour"), WorkMode::DepthIrColour);
  EXPECT_EQ(workModeFrom("2"), WorkMode::Colour);
  EXPECT_EQ(rangeFrom("far"), Range::Far);
  EXPECT_EQ(rangeFrom("7"), Range::Group2Mid);
  EXPECT_EQ(resolutionFrom("1280x720"), Resolution::Res1280x720);
  EXPECT_EQ(resolutionFrom("0"), Resolution::Res1920x1080);
  EXPECT_EQ(mirrorFrom("both"), Mirror::Both);
  EXPECT_EQ(mappingFrom("colour-to-depth"), Mapping::ColourToDepth);
  // Round trip of the values 0 to 8: a name that toString and rangeFrom spell differently, or that
  // two ranges share, fails here.
  for (int r = 0; r <= 8; ++r) EXPECT_EQ(rangeFrom(toString(static_cast<Range>(r))), static_cast<Range>(r));
}

// Numbers just past an end (0 and 4 for 1 to 3, -1 and 9 for 0 to 8) and an unknown name must
// state the range. The text 1x begins with a number in range, so a parser that stopped at the
// first non-digit would accept it.
TEST(SettingNames, OutOfRangeTextsStateTheRange) {
  struct Case {
    std::function<void()> parse;
    const char* range;
  } cases[] = {
      {[] { workModeFrom("0"); }, "1 to 3"},   {[] { workModeFrom("4"); }, "1 to 3"},
      {[] { rangeFrom("9"); }, "0 to 8"},      {[] { rangeFrom("-1"); }, "0 to 8"},
      {[] { resolutionFrom("3"); }, "0 to 2"}, {[] { mirrorFrom("sideways"); }, "0 to 3"},
      {[] { mappingFrom("1x"); }, "0 to 2"},
  };
  for (const Case& c : cases)
    test::expectError(c.parse, ErrorCode::InvalidArgument, std::string("accepted; range ") + c.range,
                      c.range);
}

// A value outside its enumeration is refused before anything reaches the
// engine: the settings in force stay as they were.
TEST(DeviceSettings, InvalidValuesAreRefusedWithTheRangeAndChangeNothing) {
  auto dev = Device::open("virtual");
  const StreamConfig before = dev->config();
  struct Case {
    std::function<void()> set;
    const char* range;
  } cases[] = {
      {[&] { dev->setWorkMode(static_cast<WorkMode>(0)); }, "work mode 0 is out of range: 1 to 3"},
      {[&] { dev->setDepthRange(static_cast<Range>(9)); }, "depth range 9 is out of range: 0 to 8"},
      {[&] { dev->setColourResolution(static_cast<Resolution>(3)); },
       "colour resolution 3 is out of range: 0 to 2"},
      {[&] { dev->setMirror(static_cast<Mirror>(4)); }, "mirror 4 is out of range: 0 to 3"},
      {[&] { dev->setMapping(static_cast<Mapping>(-1)); }, "mapping -1 is out of range: 0 to 2"},
      {[&] {
         // The mirror is valid and only depth range 12 is past 8, so configure() has to refuse the
         // config as a whole, not apply the fields it can.
         StreamConfig c;
         c.mirror = Mirror::Both;
         c.depthRange = static_cast<Range>(12);
         dev->configure(c);
       },
       "depth range 12"},
  };
  for (const Case& c : cases)
    test::expectError(c.set, ErrorCode::InvalidArgument, std::string("accepted: ") + c.range, c.range);
  const StreamConfig after = dev->config();
  EXPECT_EQ(after.workMode, before.workMode);
  EXPECT_EQ(after.depthRange, before.depthRange);
  EXPECT_EQ(after.mirror, before.mirror);
  EXPECT_EQ(after.mapping, before.mapping);
}

TEST(DeviceSettings, RecordedBeforeTheStreamAndReadBack) {
  auto dev = Device::open("virtual");
  StreamConfig c;
  c.workMode = WorkMode::Colour;
  c.depthRange = Range::Group1Far;
  c.colourResolution = Resolution::Res1280x720;
  c.mirror = Mirror::TopBottom;
  c.mapping = Mapping::ColourToDepth;
  dev->configure(c);
  const StreamConfig r = dev->config();
  EXPECT_EQ(r.workMode, WorkMode::Colour);
  EXPECT_EQ(r.depthRange, Range::Group1Far);
  EXPECT_EQ(r.colourResolution, Resolution::Res1280x720);
  EXPECT_EQ(r.mirror, Mirror::TopBottom);
  EXPECT_EQ(r.mapping, Mapping::ColourToDepth);
  // Information and calibration come with the first stream.
  for (auto call :
       {std::function<void()>([&] { dev->identity(); }), std::function<void()>([&] { dev->calibration(); }),
        std::function<void()>([&] { dev->measuringRanges(); })}) {
    // No text is passed, so only the error code is checked; a call that returns normally fails the
    // test as well.
    test::expectError(call, ErrorCode::InvalidState, "answered before the first stream");
  }
}

}  // namespace
}  // namespace tarnel
