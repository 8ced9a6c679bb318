#include <gtest/gtest.h>

#include "support/fakes.h"

namespace quillmar::testing {
namespace {

TEST(RunTest, MissingArgumentPrintsMessageAndFails) {
  Board board;
  EXPECT_EQ(board.run("   "), kFailureStatus);
  EXPECT_EQ(board.screen.stream, "Missing config filename\r\n");
  EXPECT_TRUE(board.files.paths().empty());
}

TEST(RunTest, NormalRunWritesBothBulletins) {
  Board board;
  board.files.addFile("BOARD.CFG", configText({"out/NEWS", "bbs", "Main Board", "cls"}));
  board.files.addDirectory("out");
  board.files.addFile("bbs/callers.log", std::string(200, '-') + logEntry("JOHN DOE", "14:35", "12-21-93"));
  EXPECT_EQ(board.run("board.cfg"), kSuccessStatus);
  EXPECT_EQ(board.screen.stream,
            "QUILLMAR Working...\r\n 1 Done.  \r\nCompliments of Glenmorrow - (555)555-0123\r\n");
  std::string plain = *board.files.contents("out/NEWS.bbs");
  EXPECT_NE(plain.find(" JOHN DOE called this afternoon at 2:35 p.m.\r\n"), std::string::npos) << plain;
}

}  // namespace
}  // namespace quillmar::testing
