/*
 * Tests the detection protocol's pure parts: the argument vector that starts the import program,
 * the encoding and padding of command records, and the reading of reports. Each case goes through
 * the public functions alone, with no mailslot opened.
 */
#include "wizard/detection/miner_protocol.h"

#include <cerrno>
#include <string>

#include <gtest/gtest.h>

namespace narvos::wizard {
namespace {

// Builds the errno-style code RecordComando returns, so refused cases compare as whole error
// codes.
std::error_code Err(int e) { return std::error_code(e, std::generic_category()); }

// The paths keep their blank ("Rec uno") inside one argument, so no quoting is needed.
TEST(MinerProtocol, DetectionCommandLineIsAnArgumentVector) {
  EXPECT_EQ(
      ArgomentiRilevamento("/srv/Rec uno/calls.txt", "/w/driver/abc.drv"),
      (std::vector<std::string>{"/I3", "/F/srv/Rec uno/calls.txt", "/D/w/driver/abc.drv", "/N"}));
}

// "fine" is 4 bytes, so 396 blanks fill the record to 400.
TEST(MinerProtocol, CommandsAre400ByteCp1252Records) {
  std::string record;
  ASSERT_EQ(RecordComando("fine", &record), std::error_code());
  EXPECT_EQ(record, "fine" + std::string(396, ' '));

  // In UTF-8 this command takes 28 bytes; CP1252 gives the accented letter one byte, so the text
  // takes 27 and blanks fill the rest.
  ASSERT_EQ(RecordComando("/C /lavoro/driver/caffè.drv", &record), std::error_code());
  EXPECT_EQ(record.size(), 400u);
  EXPECT_EQ(record.substr(0, 27), "/C /lavoro/driver/caff\xE8.drv");
  EXPECT_EQ(record.find_first_not_of(' ', 27), std::string::npos);

  // 4 bytes of "/C /" plus 396 letters is exactly 400.
  const std::string full = "/C /" + std::string(396, 'x');
  ASSERT_EQ(RecordComando(full, &record), std::error_code());
  EXPECT_EQ(record, full) << "exactly 400 bytes need no padding";

  struct Case {
    const char* name;
    std::string command;
    int want;
  };
  const Case refused[] = {
      {"one byte too many", "/C /" + std::string(397, 'x'), EMSGSIZE},
      {"too many once encoded",
       "/C /" + std::string(300, 'x') + std::string(97, 'x') + "\xE2\x82\xAC", EMSGSIZE},
      {"a character CP1252 lacks", "/C /lavoro/driver/\xCE\xA9mega.drv", EILSEQ},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    // A sentinel value shows that a refused command leaves the record unwritten.
    record = "untouched";
    EXPECT_EQ(RecordComando(c.command, &record), Err(c.want));
    EXPECT_EQ(record, "untouched");
  }
}

TEST(MinerProtocol, ReportsGiveTheirFirstThreeNumbers) {
  struct Case {
    const char* report;
    Rapporto want;
  };
  // A field counts only when a ";" closes it. A value outside int32, such as 2147483648, reads as
  // 0, and so does any text that is not a plain signed whole number.
  const Case cases[] = {
      {"10;2;5;", {10, 2, 5}},
      {"10;2;5;77;extra;", {10, 2, 5}},
      {"10;2;5;                   ", {10, 2, 5}},
      {"5;", {5, 0, 0}},
      {"5;6", {5, 0, 0}},  // the second field has no ";" after it
      {"", {0, 0, 0}},
      {";;;", {0, 0, 0}},
      {"-3;+4; 7 ;", {-3, 4, 7}},
      {"abc;7;x1;", {0, 7, 0}},
      {"1.5;2e3;0x10;", {0, 0, 0}},
      {"2147483647;-2147483648;0;", {2147483647, -2147483648, 0}},
      {"2147483648;99999999999;1;", {0, 0, 1}},
      {"+-5;--1;- 2;", {0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.report);
    EXPECT_EQ(LeggiRapporto(c.report), c.want);
  }
  // The NUL byte after the 4 does not end the report: the next two fields are still read, so the
  // view's length bounds the parse.
  EXPECT_EQ(LeggiRapporto(std::string_view("4\0;1;2;", 7)), (Rapporto{4, 1, 2}));
  // 2147483647 + 2147483647 = 4294967294, which fits only because the sum is taken in 64 bits.
  EXPECT_EQ((Rapporto{2147483647, 2147483647, 0}).Punteggio(), 4294967294);
}

}  // namespace
}  // namespace narvos::wizard
