// The burn's safety on Linux: the flock on what the speaker lock stands on and who holds it,
// targets that are no file or device, and signals during a burn.
#include "SafetyFixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>

using namespace safetytest;

namespace {

// ---------------------------------------------------------------- the lock itself

TEST_F(SafetyTest, ASecondHolderIsRefusedAndToldWhoHoldsTheSpeaker) {
    const std::string speaker = WriteFile("speaker.eeprom", std::vector<uint8_t>(64, 0xFF));
    std::unique_ptr<SpeakerLock> first;
    SpeakerLockHolder holder;
    std::string reason;
    ASSERT_EQ(TakeSpeakerLock(speaker, 0, first, holder, reason), LockResult::Taken) << reason;

    // flock excludes another open of the file even within one process; the holder is the
    // one the kernel's table of locks names.
    std::unique_ptr<SpeakerLock> second;
    EXPECT_EQ(TakeSpeakerLock(speaker, 120, second, holder, reason), LockResult::Busy);
    EXPECT_FALSE(second);
    const std::string comm = std::string(program_invocation_short_name).substr(0, 15);
    EXPECT_EQ(holder.pid, static_cast<long>(getpid()));
    EXPECT_EQ(holder.program, comm);
    EXPECT_EQ(holder.Describe(), "PID " + std::to_string(getpid()) + " (" + comm + ")");

    first.reset();
    EXPECT_EQ(TakeSpeakerLock(speaker, 0, second, holder, reason), LockResult::Taken);
    // Another file is another speaker.
    const std::string other = WriteFile("other.eeprom", std::vector<uint8_t>(64, 0xFF));
    std::unique_ptr<SpeakerLock> third;
    EXPECT_EQ(TakeSpeakerLock(other, 0, third, holder, reason), LockResult::Taken);
}

// What the lock stands on is opened, never made: a path that is missing, a link or a FIFO is
// refused at once, and nothing is left behind.
struct TargetCase {
    const char* name;
    void (*make)(const std::string& path, const std::string& real);
    const char* reason;
};

class LockTarget : public SafetyTest, public ::testing::WithParamInterface<TargetCase> {};

TEST_P(LockTarget, IsRefusedAtOnce) {
    const std::string real = WriteFile("speaker.eeprom", std::vector<uint8_t>(64, 0xFF));
    const std::string path = dir_ / "target";
    GetParam().make(path, real);
    struct stat st {};
    const bool existed = lstat(path.c_str(), &st) == 0;
    std::unique_ptr<SpeakerLock> lock;
    SpeakerLockHolder holder;
    std::string reason;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(TakeSpeakerLock(path, 5000, lock, holder, reason), LockResult::Failed);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    EXPECT_FALSE(lock);
    EXPECT_NE(reason.find(GetParam().reason), std::string::npos) << reason;
    EXPECT_EQ(lstat(path.c_str(), &st) == 0, existed);
    EXPECT_EQ(lstat(real.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
}

INSTANTIATE_TEST_SUITE_P(
    Table, LockTarget,
    ::testing::Values(TargetCase{"Missing", [](const std::string&, const std::string&) {},
                                 "No such file"},
                      TargetCase{"Link",
                                 [](const std::string& path, const std::string& real) {
                                     ASSERT_EQ(symlink(real.c_str(), path.c_str()), 0);
                                 },
                                 "cannot open"},
                      TargetCase{"Fifo",
                                 [](const std::string& path, const std::string&) {
                                     ASSERT_EQ(mkfifo(path.c_str(), 0666), 0);
                                 },
                                 "neither a device nor a regular file"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- signals during a burn

TEST_F(SafetyTest, CaughtSignalsDuringABurnAreNotedAndTheHandlersComeBack) {
    Start("fw=0813");
    ASSERT_EQ(engine_->AttachDevice(kVid, kPid), 0);
    const auto image = SmallImage(0x0803, 0x1000);
    const std::string file = WriteFile("fw.bin", image);
    ClearArrivedSignal();
    bool sent = false;
    Speaker()->SetInterceptor([&](const sim::ControlRecord& rec) -> std::optional<UsbResult> {
        // In the middle of the writing: every signal that would end the process by default.
        if (!sent && IsWriteCommand(rec)) {
            sent = true;
            for (int signal : {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGUSR1})
                raise(signal);
        }
        return std::nullopt;
    });
    ASSERT_EQ(engine_->UpdateFirmware(file.c_str()), 0);
    EXPECT_EQ(WaitForBurn(*engine_), status::kBurnVerified);
    Speaker()->SetInterceptor(nullptr);
    EXPECT_TRUE(sent);
    EXPECT_EQ(ArrivedSignal(), SIGTERM); // the first one that asked the process to end
    const auto eeprom = Speaker()->Eeprom();
    EXPECT_TRUE(std::equal(image.begin(), image.end(), eeprom.begin()));

    EXPECT_EQ(engine_->DetachDevice(), 0); // the burn thread has ended, and its shield
    for (int signal : {SIGTERM, SIGHUP, SIGPIPE}) {
        struct sigaction now {};
        sigaction(signal, nullptr, &now);
        EXPECT_EQ(now.sa_handler, SIG_DFL) << "signal " << signal;
    }
    ClearArrivedSignal();
}

} // namespace
