// The file layer on Linux: what it creates is private whatever the umask, a new file never
// goes through what is already at its path, and a file read for others (the support
// report) is the user's own regular file, read without blocking and within its limit.
#include "FileSystem.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

using testsupport::ReadText;
using testsupport::TempDir;
using testsupport::WriteText;

namespace files = dormane::files;

namespace {

// Uses lstat, so a symlink reports its own type, not its target's. It returns 0 when nothing is at
// the path, and the dangling-link case relies on that 0 to show no file appeared behind the link.
mode_t ModeOf(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

// Sets the process umask for its lifetime and restores the previous one on destruction; umask
// returns the mask it replaces, which the constructor keeps. The mask is process-wide, so anything
// another thread creates meanwhile gets it too.
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : m_saved(umask(mask)) {}
    ~ScopedUmask() { umask(m_saved); }

private:
    mode_t m_saved;
};

// ---------------------------------------------------------------- modes whatever the umask

struct CreationCase {
    const char* name;
    // Makes something below folder and returns its path.
    std::function<std::string(const std::string& folder)> make;
    // Chooses both checks in the test: a folder must be a directory with bits 0700, a file a
    // regular file with 0600.
    bool folder; // a folder (0700) or a file (0600)
};

// Lets gtest print a case by its name alone instead of its default rendering of a struct that
// holds a std::function.
void PrintTo(const CreationCase& c, std::ostream* os) {
    *os << c.name;
}

// Each entry creates one object through a different file-layer call at a fixed name under the
// folder it is given and returns that path. The fixed names rely on each test getting a fresh
// TempDir.
const CreationCase kCreationCases[] = {
    {"PrivateFolders",
     [](const std::string& d) {
         EXPECT_TRUE(files::MakePrivateFolders(d + "/a/b/c"));
         return d + "/a/b/c";
     },
     true},
    {"NewFile",
     [](const std::string& d) {
         std::string reason;
         const uint8_t byte = 1;
         EXPECT_TRUE(files::CreateNewFile(d + "/f", &byte, 1, reason)) << reason;
         return d + "/f";
     },
     false},
    {"NewFileStream",
     [](const std::string& d) {
         std::string reason;
         std::FILE* f = files::CreateNewFileStream(d + "/f", reason);
         EXPECT_NE(f, nullptr) << reason;
         if (f)
             std::fclose(f);
         return d + "/f";
     },
     false},
    {"OpenOrCreate",
     [](const std::string& d) {
         files::RandomAccessFile file;
         bool created = false;
         EXPECT_TRUE(file.OpenOrCreate(d + "/f", created));
         EXPECT_TRUE(created);
         return d + "/f";
     },
     false},
    {"CreateNew",
     [](const std::string& d) {
         files::RandomAccessFile file;
         EXPECT_TRUE(file.CreateNew(d + "/f"));
         return d + "/f";
     },
     false},
    {"AppendedLog",
     [](const std::string& d) {
         EXPECT_TRUE(files::AppendToOwnFile(d + "/x.log", "line\n"));
         return d + "/x.log";
     },
     false},
    {"EmptyFileIfMissing",
     [](const std::string& d) {
         EXPECT_TRUE(files::CreateEmptyFileIfMissing(d + "/f"));
         return d + "/f";
     },
     false},
};

struct CreationUnderUmask : ::testing::TestWithParam<std::tuple<CreationCase, mode_t /*umask*/>> {};

TEST_P(CreationUnderUmask, IsPrivateAndUsableByItsOwner) {
    const auto& [c, mask] = GetParam();
    TempDir dir;
    std::string path;
    {
        // The mask is in force only while the object is made; the closing brace puts the old one
        // back before the mode is read.
        const ScopedUmask scoped(mask);
        path = c.make(dir.path());
    }
    const mode_t mode = ModeOf(path);
    EXPECT_EQ(c.folder ? S_ISDIR(mode) : S_ISREG(mode), true) << path;
    // Masking with 07777 keeps the setuid, setgid and sticky bits, so any of them set also fails.
    // Under umask 0277, a create that left the mode to the umask would give 0500 for a 0700 folder
    // and 0400 for a 0600 file. The expected modes therefore hold under all three masks only if
    // the file layer sets the mode itself.
    EXPECT_EQ(mode & 07777, c.folder ? 0700u : 0600u) << path;
}

// Seven creation cases times three masks gives 21 tests.
INSTANTIATE_TEST_SUITE_P(Table, CreationUnderUmask,
                         ::testing::Combine(::testing::ValuesIn(kCreationCases),
                                            ::testing::Values(mode_t{0}, mode_t{022},
                                                              mode_t{0277})),
                         [](const auto& info) {
                             char mask[8];
                             // %03o writes the mask as three octal digits (0 as 000), so a test is
                             // named for instance NewFile_umask022.
                             std::snprintf(mask, sizeof mask, "%03o",
                                           static_cast<unsigned>(std::get<1>(info.param)));
                             return std::string(std::get<0>(info.param).name) + "_umask" + mask;
                         });

// ---------------------------------------------------------------- a new file is new

enum class InTheWay { File, LinkToFile, DanglingLink, Fifo };

struct NewFileCase {
    const char* name;
    InTheWay inTheWay;
};

void PrintTo(const NewFileCase& c, std::ostream* os) {
    *os << c.name;
}

class NewFileStream : public ::testing::TestWithParam<NewFileCase> {};

// Each case puts something at the path first. Every one must be refused with a reason naming the
// path, and what was there, or behind it, must stay as it was.
TEST_P(NewFileStream, NeverGoesThroughWhatIsThere) {
    TempDir dir;
    const std::string path = dir / "new";
    const std::string victim = dir / "victim";
    switch (GetParam().inTheWay) {
    case InTheWay::File:
        WriteText(path, "keep");
        break;
    case InTheWay::LinkToFile:
        WriteText(victim, "keep");
        // A link to an existing file: reading the victim afterwards shows the stream was not
        // opened through the link.
        ASSERT_EQ(symlink(victim.c_str(), path.c_str()), 0);
        break;
    case InTheWay::DanglingLink:
        // A dangling link: a create that followed it would make the victim file, which ModeOf
        // would then report as nonzero.
        ASSERT_EQ(symlink(victim.c_str(), path.c_str()), 0);
        break;
    case InTheWay::Fifo:
        // No reader ever opens this FIFO, so a blocking open for writing that went through it
        // would hang instead of failing.
        ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
        break;
    }
    std::string reason;
    std::FILE* stream = files::CreateNewFileStream(path, reason);
    EXPECT_EQ(stream, nullptr);
    if (stream)
        std::fclose(stream);
    // The reason must carry the words cannot create followed by the full path.
    EXPECT_NE(reason.find("cannot create " + path), std::string::npos) << reason;
    if (GetParam().inTheWay == InTheWay::File) {
        EXPECT_EQ(ReadText(path), "keep");
    }
    if (GetParam().inTheWay == InTheWay::LinkToFile) {
        EXPECT_EQ(ReadText(victim), "keep");
    }
    if (GetParam().inTheWay == InTheWay::DanglingLink) {
        EXPECT_EQ(ModeOf(victim), 0u) << "the link was followed";
    }
}

INSTANTIATE_TEST_SUITE_P(Table, NewFileStream,
                         ::testing::Values(NewFileCase{"File", InTheWay::File},
                                           NewFileCase{"LinkToFile", InTheWay::LinkToFile},
                                           NewFileCase{"DanglingLink", InTheWay::DanglingLink},
                                           NewFileCase{"Fifo", InTheWay::Fifo}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- reading the user's own files

enum class Target { OwnFile, Missing, LinkToOwnFile, Fifo, Folder, Device, OtherOwner, TooLarge };

struct ReadCase {
    const char* name;
    Target target;
    files::OwnFileRead expected;
};

void PrintTo(const ReadCase& c, std::ostream* os) {
    *os << c.name;
}

class ReadOwnFile : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadOwnFile, TakesOnlyARegularFileOfTheUserWithinTheLimit) {
    const ReadCase& c = GetParam();
    TempDir dir;
    const std::string path = dir / "x";
    // The limit is inclusive: OwnFile writes exactly 100 bytes and must read Ok, while TooLarge
    // writes 101 and must be refused.
    constexpr size_t kLimit = 100;
    switch (c.target) {
    case Target::OwnFile:
        WriteText(path, std::string(kLimit, 'a'));
        break;
    case Target::Missing:
        break;
    case Target::LinkToOwnFile:
        WriteText(dir / "real", "real");
        ASSERT_EQ(symlink((dir / "real").c_str(), path.c_str()), 0);
        break;
    case Target::Fifo:
        ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
        break;
    case Target::Folder:
        ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
        break;
    // Nothing is made for this case; the path read is swapped for /dev/zero below, a character
    // device that must come back as NotRegular.
    case Target::Device: // /dev/zero itself, read below
        break;
    case Target::OtherOwner:
        // Handing a file to another user needs privilege, so without root this case is skipped,
        // not failed; the file goes to uid and gid 65534.
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root to give a file to another user";
        WriteText(path, "theirs");
        ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
        break;
    case Target::TooLarge:
        WriteText(path, std::string(kLimit + 1, 'a'));
        break;
    }
    const std::string read = c.target == Target::Device ? "/dev/zero" : path;
    // Starting from stale text shows that a failed read empties the output instead of leaving what
    // was there.
    std::string out = "stale";
    EXPECT_EQ(files::ReadOwnFile(read, kLimit, out), c.expected);
    if (c.expected == files::OwnFileRead::Ok) {
        EXPECT_EQ(out, std::string(kLimit, 'a'));
    } else {
        EXPECT_EQ(out, "");
    }
    EXPECT_FALSE(files::DescribeOwnFileRead(c.expected, kLimit).empty());
}

// A link is refused as Link even when it points to the user's own regular file, and a FIFO, a
// folder and a device all give NotRegular.
INSTANTIATE_TEST_SUITE_P(
    Table, ReadOwnFile,
    ::testing::Values(ReadCase{"OwnFileAtTheLimit", Target::OwnFile, files::OwnFileRead::Ok},
                      ReadCase{"Missing", Target::Missing, files::OwnFileRead::Missing},
                      ReadCase{"Link", Target::LinkToOwnFile, files::OwnFileRead::Link},
                      ReadCase{"Fifo", Target::Fifo, files::OwnFileRead::NotRegular},
                      ReadCase{"Folder", Target::Folder, files::OwnFileRead::NotRegular},
                      ReadCase{"Device", Target::Device, files::OwnFileRead::NotRegular},
                      ReadCase{"OtherOwner", Target::OtherOwner, files::OwnFileRead::OtherOwner},
                      ReadCase{"TooLarge", Target::TooLarge, files::OwnFileRead::TooLarge}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
