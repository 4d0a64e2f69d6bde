// dormane-bench: burns images of 4, 16 and 64 KB into the simulated speaker under each timing
// profile, compares the time with the floors the transfers allow and with the designed
// algorithm's own cost, measures the host CPU share of a burn on the real clock, and gives
// the other figures README quotes (peak memory of a burn, the time of `status`).
#include "BurnModel.h"
#include "BurnRun.h"
#include "QuietStderr.h"
#include "SizedImage.h"
#include "Status.h"

#include "ShellQuote.h"

#include <CLI/CLI.hpp>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

using namespace dormane;
using namespace dormane::bench;

namespace {

// The goals a burn is held to.
constexpr double kMaxRatioToDesign = 1.05; // nothing of ours on top of the design's own cost
// Held against the worst read-back ratio over all rows, not only the summary row; the test is
// strictly greater, so a read of 11.0 ms against a 10.0 ms floor (1.10) still passes.
constexpr double kMaxReadToFloor = 1.1;    // the read-back waits no longer than it must
// Only checked when the real-clock run was made, so --skip-cpu and --quick never miss this goal.
constexpr double kMaxCpuSharePercent = 5;  // waiting gives the processor away

// The size of the summary row, whose write-to-design ratio is the one held to kMaxRatioToDesign;
// --quick and --usb-gadget burn only this size.
constexpr uint32_t kSummarySize = 16384;
// The real-clock run waits in real time, unlike the virtual-clock rows, and burns this size.
constexpr uint32_t kCpuRunSize = 4096;

// Exit statuses; RunKernelRow hands back the status of the --usb-gadget run inside the virtual
// machine, so the same meanings reach the caller.
constexpr int kExitGoalMissed = 1;
constexpr int kExitSetup = 3;

// Stderr is silenced only inside the inner scope, so the engine's own output is hidden while the
// reason MeasureBurn gives is still printed after it.
bool QuietBurn(const BurnRequest& request, const BenchFolders& folders, MeasuredBurn& out) {
    std::string error;
    bool ok;
    {
        const QuietStderr quiet;
        ok = MeasureBurn(request, folders, out, error);
    }
    if (!ok)
        std::fprintf(stderr, "dormane-bench: %s\n", error.c_str());
    return ok;
}

// Fractional milliseconds: 1'500'000 ns gives 1.5.
double Ms(Nanos d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// Gives 0 when the denominator is zero or negative, so a missing floor prints as 0.00 and cannot
// push a value over a goal.
double Ratio(Nanos a, Nanos b) {
    return b.count() > 0 ? static_cast<double>(a.count()) / static_cast<double>(b.count()) : 0;
}

// Twelve profiles (3 latencies × 2 I2C clocks × 2 write cycles), latency outermost, which sets the
// order of the table's rows.
std::vector<TimingProfile> AllProfiles() {
    std::vector<TimingProfile> out;
    for (uint32_t latency : {125u, 250u, 1000u})
        for (uint32_t khz : {100u, 400u})
            for (uint32_t twr : {3000u, 5000u})
                out.push_back({latency, khz, twr});
    return out;
}

// Compares the three fields by value; if no profile in the list equals kDefaultProfile, no summary
// row is taken and main ends with kExitSetup.
bool IsDefault(const TimingProfile& p) {
    return p.latencyUs == kDefaultProfile.latencyUs && p.i2cKhz == kDefaultProfile.i2cKhz &&
           p.twrUs == kDefaultProfile.twrUs;
}

// One line of the table: the measured burn next to the model's figures for the same size and
// profile.
struct Row {
    uint32_t size = 0;
    TimingProfile profile;
    MeasuredBurn measured;
    PhaseCost design;
    PhaseCost designRead;
    Nanos writeFloor{0};
    Nanos readFloor{0};
    Nanos writeBound{0}; // the earlier bounds, shown against the floors
    Nanos readBound{0};

    double WriteToDesign() const { return Ratio(measured.writeTime, design.time); }
    double WriteToFloor() const { return Ratio(measured.writeTime, writeFloor); }
    double ReadToFloor() const { return Ratio(measured.readTime, readFloor); }
    // Where the designed algorithm gets through, our write phase does exactly its transfers,
    // NACKs and 10 ms steps. Where it gives up inside the EEPROM's write cycle, ours waits
    // the cycle out, so there is nothing of the design's to compare with.
    bool DesignFails() const { return !design.ok; }
    // A row whose design fails counts as designed, so it never clears allAsDesigned; otherwise the
    // write phase's transfers, NACKs and waits must match the design exactly.
    bool CountsAsDesigned() const {
        if (DesignFails())
            return true;
        return measured.write.controlTransfers == design.controlTransfers &&
               measured.write.nacks == design.nacks &&
               measured.write.writeWaits == design.writeWaits;
    }
    // Needs both the engine's final state and the separate content check.
    bool Verified() const { return measured.state == status::kBurnVerified && measured.contentOk; }
};

// Every time of a phase is also given as a ratio to its floor: ours, the design's and the
// earlier bound's.
void PrintHeader() {
    // Header, separator and the format in PrintRow all have 22 columns; a column added to one must
    // be added to the other two.
    std::printf("| image | L us | I2C kHz | tWR ms | write ms | floor ms | w/floor | design ms | "
                "design/floor | w/design | old bound/floor | transfers | NACKs | 10 ms waits | "
                "as designed | read ms | floor ms | r/floor | design/floor | old bound/floor | "
                "design skips | state |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|"
                "---|---|\n");
}

void PrintRow(const Row& r) {
    // snprintf truncates at the 32-byte buffer size rather than overflowing it.
    char design[32];
    char designToFloor[32];
    char toDesign[32];
    // When the design fails, its time is where it gave up, so the ratios built on it are shown as
    // "-".
    if (r.DesignFails()) {
        std::snprintf(design, sizeof design, "fails at %.1f", Ms(r.design.time));
        std::snprintf(designToFloor, sizeof designToFloor, "-");
        std::snprintf(toDesign, sizeof toDesign, "-");
    } else {
        std::snprintf(design, sizeof design, "%.1f", Ms(r.design.time));
        std::snprintf(designToFloor, sizeof designToFloor, "%.2f",
                      Ratio(r.design.time, r.writeFloor));
        std::snprintf(toDesign, sizeof toDesign, "%.3f", r.WriteToDesign());
    }
    // tWR is printed in milliseconds (5000 us gives 5); the counters are cast to unsigned long
    // long to match %llu whatever width rmStats uses.
    std::printf("| %u KB | %u | %u | %.0f | %.1f | %.1f | %.2f | %s | %s | %s | %.2f | %llu | "
                "%llu | %llu | %s | %.1f | %.1f | %.3f | %.2f | %.2f | %llu | %s |\n",
                r.size / 1024, r.profile.latencyUs, r.profile.i2cKhz, r.profile.twrUs / 1000.0,
                Ms(r.measured.writeTime), Ms(r.writeFloor), r.WriteToFloor(), design, designToFloor,
                toDesign, Ratio(r.writeBound, r.writeFloor),
                static_cast<unsigned long long>(r.measured.write.controlTransfers),
                static_cast<unsigned long long>(r.measured.write.nacks),
                static_cast<unsigned long long>(r.measured.write.writeWaits),
                r.DesignFails()        ? "-"
                : r.CountsAsDesigned() ? "yes"
                                       : "NO",
                Ms(r.measured.readTime), Ms(r.readFloor), r.ReadToFloor(),
                Ratio(r.designRead.time, r.readFloor), Ratio(r.readBound, r.readFloor),
                static_cast<unsigned long long>(r.designRead.skippedChunks),
                r.Verified() ? "verified" : "FAILED");
    // Each row is flushed as it is finished, so a table written to a pipe or file shows progress
    // through the long runs.
    std::fflush(stdout);
}

// False only when the burn could not be set up; a burn that fails still fills the row and shows up
// in Verified. The request keeps the virtual clock and 1 ms poll defaults.
bool RunRow(uint32_t size, const TimingProfile& profile, const BenchFolders& folders, Row& row) {
    row.size = size;
    row.profile = profile;
    BurnRequest request;
    request.totalSize = size;
    request.profile = profile;
    if (!QuietBurn(request, folders, row.measured))
        return false;
    // The model figures depend only on size and profile, so they are computed after the burn and
    // do not affect its timing.
    row.design = DesignWritePhase(size, profile);
    row.designRead = DesignReadPhase(size, profile);
    row.writeFloor = WriteFloor(size, profile);
    row.readFloor = ReadFloor(size, profile);
    row.writeBound = WriteLowerBound(size, profile);
    row.readBound = ReadLowerBound(size, profile);
    return true;
}

// --usb-gadget: the 16 KB burn on dormane-gadget's speaker through the system's USB stack.
int RunUsbRow(const BenchFolders& folders) {
    BurnRequest request;
    request.totalSize = kSummarySize;
    request.realClock = true;
    request.pollInterval = std::chrono::milliseconds(100);
    MeasuredBurn m;
    MeasuredLatency latency;
    std::string error;
    if (!MeasureUsbBurn(request, folders, m, latency, error)) {
        std::fprintf(stderr, "dormane-bench: %s\n", error.c_str());
        return kExitSetup;
    }
    // The design and the bounds at the latency measured; the speaker's I2C clock and write
    // cycle are the simulated speaker's defaults, which dormane-gadget keeps.
    Row row;
    row.size = request.totalSize;
    row.profile = kDefaultProfile;
    // The median is truncated to whole microseconds by duration_cast: 187.6 us becomes 187 us, and
    // the design and floors are computed at that latency.
    row.profile.latencyUs = static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(latency.Median()).count());
    row.measured = m;
    row.design = DesignWritePhase(row.size, row.profile);
    row.designRead = DesignReadPhase(row.size, row.profile);
    row.writeFloor = WriteFloor(row.size, row.profile);
    row.readFloor = ReadFloor(row.size, row.profile);
    row.writeBound = WriteLowerBound(row.size, row.profile);
    row.readBound = ReadLowerBound(row.size, row.profile);
    PrintHeader();
    PrintRow(row);
    // Ms(...) * 1000 turns the latencies into microseconds; the CPU share is CPU time over wall
    // time as a percentage.
    std::printf("\nthrough the USB stack: control-transfer latency median %.0f us, mean %.0f us, "
                "95th percentile %.0f us (%zu status reads); burn wall %.0f ms, CPU %.0f ms, "
                "cpu_share=%.1f%%, %s\n",
                Ms(latency.Median()) * 1000, Ms(latency.Mean()) * 1000,
                Ms(latency.Percentile95()) * 1000, latency.samples.size(), Ms(m.wall), Ms(m.cpu),
                100.0 * Ratio(m.cpu, m.wall), row.Verified() ? "verified" : "FAILED");
    // Only verification decides the exit status here; the ratio goals are not applied to this row.
    return row.Verified() ? 0 : kExitGoalMissed;
}

// --kernel: the --usb-gadget row in a virtual machine, through the kernel's USB stack, with
// dormane-gadget presenting a speaker with a 64 KB EEPROM that answers at once (so the latency
// is the stack's own).
int RunKernelRow() {
    // readlink does not terminate the path, so one byte is kept for the terminator; n <= 0 means
    // the path could not be read.
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return kExitSetup;
    self[n] = '\0';
    // The paths are shell-quoted; the virtual machine runs this same binary with --usb-gadget
    // against a gadget speaker with a 64 KB EEPROM and no added latency.
    const std::string command =
        "bash " + ShellQuote(std::string(DORMANE_SOURCE_DIR) + "/tests/kernel/run-in-vm.sh") +
        " --build=" + ShellQuote(DORMANE_BUILD_DIR) +
        " --speaker=eeprom=65536,latency-us=0,eeprom-file=/tmp/bench-speaker.eeprom " +
        ShellQuote(self) + " --usb-gadget";
    // -1 means the shell could not be run; a child ended by a signal is not WIFEXITED and also
    // counts as a setup failure.
    const int status = std::system(command.c_str());
    if (status == -1 || !WIFEXITED(status))
        return kExitSetup;
    return WEXITSTATUS(status);
}

// Runs the command line program with args (stdout and stderr to /dev/null) and gives its
// exit status, its wall time and its peak resident memory in KB; false when it could not be
// started or did not exit.
struct ChildRun {
    int exitStatus = -1;
    Nanos wall{0};
    long peakKb = 0;
};

// argv holds pointers into the strings of all, so all must stay unchanged and alive until execv.
bool RunCli(const std::vector<std::string>& args, ChildRun& out) {
    const std::string program = std::string(DORMANE_BUILD_DIR) + "/cli/dormane-cli";
    std::vector<char*> argv;
    std::vector<std::string> all = {program};
    all.insert(all.end(), args.begin(), args.end());
    for (std::string& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    // Taken before fork, so the wall time includes starting the child.
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec.
        const int null = open("/dev/null", O_WRONLY);
        // Exit statuses 126 (no redirection) and 127 (exec failed) tell the parent the program
        // never ran; the parent treats both as failure.
        if (null < 0 || dup2(null, STDOUT_FILENO) < 0 || dup2(null, STDERR_FILENO) < 0)
            _exit(126);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    // wait4 returns the rusage of this child alone; ru_maxrss is its peak resident size.
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status))
        return false;
    out.wall = std::chrono::steady_clock::now() - start;
    out.exitStatus = WEXITSTATUS(status);
    out.peakKb = usage.ru_maxrss; // kilobytes on Linux
    return out.exitStatus != 127 && out.exitStatus != 126;
}

// The figures README quotes besides the table, each from the command that gives it.
bool PrintCliFigures(const BenchFolders& folders) {
    // The children inherit this process's environment, so the XDG variables BenchFolders set send
    // their backups into the private folder too.
    const std::string image = folders.Root() + "/64k.bin";
    if (!imagebuilder::WriteFile(image, imagebuilder::Build(SizedImageSpec(65536, 65536))))
        return false;
    const std::string eeprom = folders.Root() + "/speaker.eeprom";
    ChildRun flash;
    // The flash writes a 64 KB image into a simulated 64 KB EEPROM whose contents go to a file in
    // the private folder.
    if (!RunCli({"--simulate=clock=virtual,eeprom=65536,eeprom-file=" + eeprom, "flash", image},
                flash))
        return false;
    ChildRun statusVirtual;
    ChildRun statusReal;
    // The first status run failing skips the second, through the short-circuit.
    if (!RunCli({"--simulate=clock=virtual", "status"}, statusVirtual) ||
        !RunCli({"--simulate", "status"}, statusReal))
        return false;
    std::printf("\npeak memory of a 64 KB burn (dormane-cli --simulate=clock=virtual,"
                "eeprom=65536 flash 64k.bin): %ld KB resident, exit status %d\n",
                flash.peakKb, flash.exitStatus);
    std::printf("dormane-cli --simulate=clock=virtual status: %.2f s, exit status %d\n",
                Ms(statusVirtual.wall) / 1000, statusVirtual.exitStatus);
    std::printf("dormane-cli --simulate status (real clock): %.2f s, exit status %d\n",
                Ms(statusReal.wall) / 1000, statusReal.exitStatus);
    // Any nonzero exit makes this false; main then reports the figures' run among the unverified
    // burns.
    return flash.exitStatus == 0 && statusVirtual.exitStatus == 0 && statusReal.exitStatus == 0;
}

} // namespace

int main(int argc, char** argv) {
    bool quick = false;
    bool skipCpu = false;
    bool usb = false;
    bool kernel = false;
    CLI::App app{
        "dormane-bench: burn timing on the simulated speaker against the floors the "
        "transfers allow and the designed algorithm.\nExit status: 0 all goals met, 1 a "
        "goal missed or a burn did not verify, 3 the simulated speaker could not be set up."};
    app.add_flag("--quick", quick,
                 "Only the 16 KB image at the default profile, without the real-clock run");
    app.add_flag("--skip-cpu", skipCpu,
                 "Leave out the real-clock runs: the CPU share, and dormane-cli's peak memory "
                 "and status times");
    app.add_flag("--usb-gadget", usb,
                 "Only the 16 KB burn, on dormane-gadget's speaker (a 64 KB EEPROM) on the "
                 "kernel's virtual host controller, with the control-transfer latency measured; "
                 "refuses any other speaker");
    app.add_flag("--kernel", kernel,
                 "The --usb-gadget row through a real Linux USB stack: in a virtual machine "
                 "(tests/kernel/run-in-vm.sh) with dormane-gadget as the speaker");
    // CLI11_PARSE returns from main on --help or a parse error.
    CLI11_PARSE(app, argc, argv);
    if (quick)
        skipCpu = true;

    // --kernel is handled before the folders are made and the environment is changed; the other
    // flags are ignored with it.
    if (kernel)
        return RunKernelRow();
    // No sleep-inhibitor lock over the system bus for each of the many burns.
    setenv("DORMANE_LOGIND_BUS_ADDRESS", "none", 0);
    const BenchFolders folders;
    if (usb)
        return RunUsbRow(folders);

    // Without --quick: 3 sizes × 12 profiles, 36 burns.
    std::vector<uint32_t> sizes = {4096, 16384, 65536};
    std::vector<TimingProfile> profiles = AllProfiles();
    if (quick) {
        sizes = {kSummarySize};
        profiles = {kDefaultProfile};
    }

    bool allVerified = true;
    bool allAsDesigned = true;
    double worstReadToFloor = 0;
    std::string unverified;
    std::optional<Row> summary;
    PrintHeader();
    for (uint32_t size : sizes) {
        for (const TimingProfile& profile : profiles) {
            Row row;
            // One burn that cannot be set up ends the whole run with kExitSetup; rows already
            // printed stay on stdout.
            if (!RunRow(size, profile, folders, row))
                return kExitSetup;
            PrintRow(row);
            allVerified = allVerified && row.Verified();
            if (!row.Verified())
                unverified += "  " + std::to_string(size / 1024) + " KB at " +
                              std::to_string(profile.latencyUs) + " us, " +
                              std::to_string(profile.i2cKhz) + " kHz, tWR " +
                              std::to_string(profile.twrUs) + " us\n";
            allAsDesigned = allAsDesigned && row.CountsAsDesigned();
            worstReadToFloor = std::max(worstReadToFloor, row.ReadToFloor());
            // The summary keeps a copy of the 16 KB row at the default profile; only its
            // write-to-design ratio is checked below.
            if (size == kSummarySize && IsDefault(profile))
                summary = row;
        }
    }

    std::optional<double> cpuShare;
    if (!skipCpu) {
        BurnRequest request;
        request.totalSize = kCpuRunSize;
        request.realClock = true;
        request.pollInterval = std::chrono::milliseconds(100);
        MeasuredBurn m;
        if (!QuietBurn(request, folders, m))
            return kExitSetup;
        // A percentage: 40 ms of CPU over 1000 ms of wall gives 4.0, under the 5 % goal.
        cpuShare = 100.0 * Ratio(m.cpu, m.wall);
        std::printf("\nreal clock, %u KB at the default profile: wall %.0f ms (write %.0f, read "
                    "%.0f), CPU %.1f ms, %s\n",
                    kCpuRunSize / 1024, Ms(m.wall), Ms(m.writeTime), Ms(m.readTime), Ms(m.cpu),
                    m.state == status::kBurnVerified && m.contentOk ? "verified" : "FAILED");
        if (m.state != status::kBurnVerified || !m.contentOk) {
            allVerified = false;
            unverified += "  the real-clock run\n";
        }
        if (!PrintCliFigures(folders)) {
            allVerified = false;
            unverified += "  a run of dormane-cli for the figures\n";
        }
    }

    // Reached when the default profile's 16 KB row was never measured.
    if (!summary)
        return kExitSetup;
    const double toDesign = summary->WriteToDesign();
    std::printf("\nratio_to_design=%.2f read_to_floor=%.3f (the worst row) cpu_share=", toDesign,
                worstReadToFloor);
    if (cpuShare)
        std::printf("%.1f%%\n", *cpuShare);
    else
        std::printf("n/a\n");

    // Every check below is applied and printed, even after an earlier one has already cleared met.
    bool met = allVerified && allAsDesigned;
    // Only the summary row's ratio is checked: 1.04 passes, 1.06 misses the goal.
    if (toDesign > kMaxRatioToDesign) {
        std::fprintf(stderr,
                     "goal missed: write phase %.3f x the design's own time (at most %.2f)\n",
                     toDesign, kMaxRatioToDesign);
        met = false;
    }
    if (worstReadToFloor > kMaxReadToFloor) {
        std::fprintf(stderr, "goal missed: read-back %.3f x its floor (at most %.2f)\n",
                     worstReadToFloor, kMaxReadToFloor);
        met = false;
    }
    if (cpuShare && *cpuShare > kMaxCpuSharePercent) {
        std::fprintf(stderr, "goal missed: CPU share %.1f%% (at most %.0f%%)\n", *cpuShare,
                     kMaxCpuSharePercent);
        met = false;
    }
    if (!allVerified)
        std::fprintf(stderr, "burns that did not end verified with the image in the EEPROM:\n%s",
                     unverified.c_str());
    if (!allAsDesigned)
        std::fprintf(stderr, "a write phase did not make the design's transfers, NACKs and "
                             "10 ms steps\n");
    return met ? 0 : kExitGoalMissed;
}
