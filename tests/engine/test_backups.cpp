// Which backup can put a speaker back, and which one is the newest; text of any bytes made
// valid UTF-8 the way the JSON writers do.
#include "Backup.h"
#include "FileSystem.h"
#include "TestSupport.h"
#include "TextUtf8.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>

namespace {

using dormane::imagebuilder::ImageSpec;
namespace backup = dormane::backup;
namespace files = dormane::files;

constexpr uint16_t kVid = 0x0D8C;
constexpr uint16_t kPid = 0x0082;

std::vector<uint8_t> ImageOf(uint16_t fw, uint16_t pid = kPid, uint16_t chipVer = 0) {
    ImageSpec layout = dormane::imagebuilder::SampleSpec(fw);
    layout.pid = pid;
    layout.chipVer = chipVer;
    return dormane::imagebuilder::Build(layout);
}

class Backups : public ::testing::Test {
protected:
    // Writes a backup of this name; its modification time is `age` in the past.
    std::string Put(const std::string& name, const std::vector<uint8_t>& bytes,
                    std::chrono::hours age = std::chrono::hours(0)) {
        const std::string path = files::JoinPath(backup::BackupFolder(), name);
        dormane::imagebuilder::WriteFile(path, bytes);
        std::filesystem::last_write_time(files::U8Path(path),
                                         std::filesystem::file_time_type::clock::now() - age);
        return path;
    }
    void SetUp() override { ASSERT_TRUE(files::MakePrivateFolders(backup::BackupFolder())); }

    testsupport::TempDir dir_;
    dormane::test::PrivateUserFolders folders_{dir_.path()};
};

struct RestorableCase {
    const char* name;
    std::vector<uint8_t> (*bytes)(); // nullptr: no file at all
    uint16_t chipVer;                // of the speaker; 2: unknown
    std::optional<uint16_t> fw;
};

void PrintTo(const RestorableCase& c, std::ostream* os) {
    *os << c.name;
}

class Restorable : public Backups, public ::testing::WithParamInterface<RestorableCase> {};

TEST_P(Restorable, OnlyAValidImageOfThisSpeaker) {
    const RestorableCase& c = GetParam();
    // Named as a backup of firmware 0803 of this speaker, whatever it holds.
    const std::string name = "backup-20250101-120000-VID0D8C-PID0082-FW0803.bin";
    const std::string path =
        c.bytes ? Put(name, c.bytes()) : files::JoinPath(backup::BackupFolder(), name);
    EXPECT_EQ(backup::RestorableFirmware(path, kVid, kPid, c.chipVer), c.fw);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Restorable,
    ::testing::Values(
        RestorableCase{"Valid", [] { return ImageOf(0x0803); }, 0, 0x0803},
        // The firmware is read from the image, not from the name.
        RestorableCase{"NamedForAnotherFirmware", [] { return ImageOf(0x0813); }, 0, 0x0813},
        RestorableCase{"Deleted", nullptr, 0, std::nullopt},
        RestorableCase{"Truncated",
                       [] {
                           auto bytes = ImageOf(0x0803);
                           bytes.resize(bytes.size() / 2);
                           return bytes;
                       },
                       0, std::nullopt},
        RestorableCase{"AnotherProduct", [] { return ImageOf(0x0803, 0x00A1); }, 0, std::nullopt},
        RestorableCase{"AnotherChipRevision", [] { return ImageOf(0x0803, kPid, 1); }, 0,
                       std::nullopt},
        RestorableCase{"ChipRevisionUnknown", [] { return ImageOf(0x0803, kPid, 1); }, 2, 0x0803},
        RestorableCase{"EmptyFile", [] { return std::vector<uint8_t>(); }, 0, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// The newest by the time in its name: a clock set back, or a copy, changes the modification
// time, not what the name recorded when the backup was made.
TEST_F(Backups, TheNewestIsTheNewestByNameThatCanPutTheSpeakerBack) {
    Put("backup-20240101-120000-VID0D8C-PID0082-FW0813.bin", ImageOf(0x0813));
    Put("backup-20250101-120000-VID0D8C-PID0082-FW0803.bin", ImageOf(0x0803),
        std::chrono::hours(24 * 400));
    const std::string second = Put("backup-20250101-120000-VID0D8C-PID0082-FW0813-1.bin",
                                   ImageOf(0x0813), std::chrono::hours(24 * 400));
    // Newer names that cannot be used: a damaged image, another product, a raw copy.
    Put("backup-20260101-120000-VID0D8C-PID0082-FW0803.bin", std::vector<uint8_t>(100, 0xFF));
    Put("backup-20270101-120000-VID0D8C-PID00A1-FW0803.bin", ImageOf(0x0803, 0x00A1));
    Put("backup-20280101-120000-VID0D8C-PID0082-FW0000-raw.bin", std::vector<uint8_t>(256, 0));

    const auto newest = backup::NewestBackup(kVid, kPid);
    ASSERT_TRUE(newest);
    EXPECT_EQ(newest->path, second);
    EXPECT_EQ(newest->fwVersion, 0x0813);

    const auto all = backup::BackupsNewestFirst(kVid, kPid);
    std::vector<std::string> names;
    for (const auto& found : all)
        names.push_back(files::BaseName(found.path));
    EXPECT_EQ(names, (std::vector<std::string>{
                         "backup-20260101-120000-VID0D8C-PID0082-FW0803.bin",
                         "backup-20250101-120000-VID0D8C-PID0082-FW0813-1.bin",
                         "backup-20250101-120000-VID0D8C-PID0082-FW0803.bin",
                         "backup-20240101-120000-VID0D8C-PID0082-FW0813.bin",
                     }));
}

TEST_F(Backups, NoneThatCanBeUsedIsNone) {
    Put("backup-20260101-120000-VID0D8C-PID0082-FW0803.bin", std::vector<uint8_t>(100, 0xFF));
    EXPECT_FALSE(backup::NewestBackup(kVid, kPid));
}

// ---------------------------------------------------------------- any bytes as UTF-8

// The engine's hand-made JSON lines and the command line's objects replace ill-formed UTF-8
// the same way: what one writes, the other would have written.
TEST(ValidUtf8, ReplacesAsTheJsonWriterDoes) {
    const std::string cases[] = {
        "plain ascii",
        "Zo\xC3\xAB \xE7\x94\xA8\xE6\x88\xB7 \xF0\x9F\x94\x8A", // valid: kept as it is
        "/home/j\xE9r\xF4me",                                   // Latin-1
        "\xE9t\xE9",                                            // a lead byte before ASCII
        "cut at the end \xE2\x82",                              // an incomplete sequence
        "\xC0\xAF overlong",                                    // bytes that start nothing
        "\xED\xA0\x80 surrogate",
        "\xF4\x90\x80\x80 above U+10FFFF",
        "\xE0\x80\xAF another overlong",
        "\x80\x80 stray continuations \xBF",
        "\xF0\x9F\x94 three of four, then \xF0\x9F\x94\x8A",
        "\xFF\xFE\xFD",
        "",
    };
    for (const std::string& bytes : cases) {
        const std::string ours = dormane::ValidUtf8(bytes);
        const std::string theirs =
            nlohmann::json(bytes).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        EXPECT_EQ(nlohmann::json(ours).dump(), theirs) << nlohmann::json(ours).dump();
    }
    EXPECT_EQ(dormane::ValidUtf8("/home/j\xE9r\xF4me"), "/home/j\xEF\xBF\xBDr\xEF\xBF\xBDme");
}

} // namespace
