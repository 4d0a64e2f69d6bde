// The burn history's records: what is appended reads back the same, whatever a path holds,
// and a line that is no record is left out instead of spoiling the rest.
#include "BurnHistory.h"
#include "FileSystem.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

namespace {

namespace history = dormane::history;

class BurnHistory : public ::testing::Test {
protected:
    testsupport::TempDir dir_;
    dormane::test::PrivateUserFolders folders_{dir_.path()};
};

TEST_F(BurnHistory, RecordsReadBackAsWrittenOldestFirst) {
    EXPECT_TRUE(history::ReadAll().empty());
    const history::BurnRecord records[] = {
        {"2026-01-02 03:04:05", 0x0D8C, 0x0082, 0x0813, 0x0803, true, "/tmp/fw.bin",
         "/state/backups/backup-a.bin"},
        // A path may hold tabs, line ends and backslashes; an EEPROM may have held no image.
        {"2026-01-02 03:04:06", 0x0D8C, 0x00A1, 0, 0x0813, false, "C:\\fw\tnew\nline.bin", ""},
    };
    for (const auto& record : records)
        ASSERT_TRUE(history::Append(record));
    // Something that is no record of ours, between and after the records.
    ASSERT_TRUE(dormane::files::AppendToOwnFile(history::HistoryPath(),
                                                "garbage\n2\tfuture\tformat\n1\ttoo\tfew\n"));
    ASSERT_TRUE(history::Append(records[0]));

    const auto read = history::ReadAll();
    ASSERT_EQ(read.size(), 3u);
    const history::BurnRecord* expected[] = {&records[0], &records[1], &records[0]};
    for (size_t i = 0; i < read.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(read[i].ended, expected[i]->ended);
        EXPECT_EQ(read[i].vid, expected[i]->vid);
        EXPECT_EQ(read[i].pid, expected[i]->pid);
        EXPECT_EQ(read[i].fwBefore, expected[i]->fwBefore);
        EXPECT_EQ(read[i].fwAfter, expected[i]->fwAfter);
        EXPECT_EQ(read[i].verified, expected[i]->verified);
        EXPECT_EQ(read[i].image, expected[i]->image);
        EXPECT_EQ(read[i].backup, expected[i]->backup);
    }
}

} // namespace
