// --record and --simulate=replay= below the programs: the recorder over the simulated speaker,
// the replay answering the transport from its lines, and what it says when the program asks
// for something else.
#include "ImageBuilder.h"
#include "ReplayBackend.h"
#include "Sim.h"
#include "Transport.h"
#include "UsbRecorder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include <unistd.h>

using dormane::UsbResult;
using dormane::VirtualClock;
using dormane::sim::ReplayBackend;

namespace {

// Returns the file's lines without their newline characters, including a last line that has no
// final newline; a file that cannot be opened fails the stream at once and gives an empty vector.
std::vector<std::string> Lines(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Truncates the file and writes each line followed by one newline, so Lines reads back exactly the
// vector written; an empty vector leaves an empty file, which the "empty" case of
// AnUnreadableRecordingNamesItsLine relies on.
void WriteLines(const std::filesystem::path& path, const std::vector<std::string>& lines) {
    std::ofstream out(path, std::ios::trunc);
    for (const std::string& line : lines)
        out << line << "\n";
}

// Reads the whole file as raw bytes in binary mode, so EEPROM images compare byte for byte; a
// missing file gives an empty vector.
std::vector<uint8_t> Slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// What a short session of the engine sees of the speaker: the probe, an EEPROM read, a write
// of 16 bytes, a read of them back and the chip revision string.
struct Session {
    // The 61 bytes read from position 0, compared between the recorded run and the replayed run.
    std::vector<uint8_t> header = std::vector<uint8_t>(61);
    std::vector<uint8_t> readBack = std::vector<uint8_t>(16);
    std::string string50;
    // Each holds the 1 or 0 its rm call returned; started is 0 when rmInitialize fails, because &&
    // then skips rmDeviceStart.
    int started = 0, read = 0, written = 0, readAgain = 0;
};

// Makes the same calls in the same order on every run, and replay depends on that: each call is
// matched against the next recorded line, so reordering or adding a step here changes what every
// Replay test sees.
Session RunSession() {
    Session s;
    s.started = rmInitialize() && rmDeviceStart(0x0D8C, 0x0082);
    s.read = rmEepromAccess(0, 0, s.header.data(), 61);
    // The 16 bytes written are 0xA0 + i, so i = 0 gives 0xA0 and i = 15 gives 0xAF.
    std::vector<uint8_t> data(16);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(0xA0 + i);
    s.written = rmEepromAccess(1, 0x3000, data.data(), 16);
    s.readAgain = rmEepromAccess(0, 0x3000, s.readBack.data(), 16);
    // The string read goes through the backend with the selected device's path, not through an rm
    // call. It is the last line the recording holds, which ARunLongerThanTheRecordingDiverges
    // relies on when it drops the final line.
    if (const dormane::UsbDeviceInfo* selected = rmSelectedDevice()) {
        std::unique_ptr<dormane::UsbDevice> device;
        if (rmBackend()->Open(selected->path, device) == UsbResult::Ok)
            device->ReadString(50, s.string50);
    }
    rmDeviceStop();
    return s;
}

// Each test gets its own temporary directory under /tmp, and TearDown undoes every global setting
// a test makes.
class Replay : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/dormane-replay-XXXXXX";
        // mkdtemp rewrites the XXXXXX of pattern in place, so dir gets the directory actually
        // created; a fatal assertion here skips the test body.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override {
        // Resets the backend, the clock and the divergence handler so the next test starts from
        // the defaults; dropping the backend also closes a recording that is still open.
        rmSetBackend(nullptr);
        dormane::SetCurrentClock(nullptr);
        dormane::sim::SetReplayDivergenceHandler({});
        std::filesystem::remove_all(dir);
    }
    // Records RunSession on a simulated speaker whose EEPROM is a file; keeps that file's
    // content from before in "before.eeprom".
    Session Record() {
        std::string error;
        const std::string eeprom = (dir / "speaker.eeprom").string();
        // clock=virtual makes every latency and wait advance a virtual clock, so recordedEnd is a
        // fixed amount that the replay's own virtual clock can be compared with.
        EXPECT_TRUE(dormane::sim::InstallSimulatedSpeaker(
            "clock=virtual,string50=5023C,eeprom-file=" + eeprom, error))
            << error;
        // The EEPROM file exists by now because installing the speaker writes its content to it;
        // copying it before recording keeps the state that the replayed session in
        // WritesTheConversationMadeIntoTheEepromFile must start from.
        std::filesystem::copy_file(eeprom, dir / "before.eeprom");
        EXPECT_TRUE(dormane::StartRecording((dir / "r.jsonl").string(), "sim_test", "0", error))
            << error;
        Session s = RunSession();
        // Read while the simulated backend is still installed; the next line drops it.
        recordedEnd = dormane::CurrentClock()->Now();
        rmSetBackend(nullptr); // closes the recording
        return s;
    }
    // Each load starts a fresh VirtualClock, so after a replayed RunSession clock->Now() is the
    // sum of the replayed waits alone. On failure nothing is installed and error holds the reason;
    // on success each divergence message is appended to messages.
    std::shared_ptr<ReplayBackend> Load(const std::filesystem::path& path, std::string& error) {
        clock = std::make_shared<VirtualClock>();
        auto replay = ReplayBackend::Load(path.string(), clock, error);
        if (replay) {
            replay->SetDivergenceHandler([this](const std::string& m) { messages.push_back(m); });
            dormane::SetCurrentClock(clock);
            rmSetBackend(replay);
        }
        return replay;
    }

    std::filesystem::path dir;
    // Virtual time at the end of Record, the value the replayed clock must reach.
    dormane::Clock::Duration recordedEnd{0};
    std::shared_ptr<VirtualClock> clock;
    std::vector<std::string> messages;
};

TEST_F(Replay, EveryLineIsOneCallFlushedAsItHappens) {
    std::string error;
    ASSERT_TRUE(dormane::sim::InstallSimulatedSpeaker("clock=virtual", error)) << error;
    // Of the header, only recording, program and backend are checked below; the version given here
    // is not.
    ASSERT_TRUE(dormane::StartRecording((dir / "r.jsonl").string(), "sim_test", "9.9", error));
    ASSERT_EQ(rmInitialize(), 1);
    ASSERT_EQ(rmDeviceStart(0x0D8C, 0x0082), 1);
    // Still open: everything so far is in the file already.
    const auto lines = Lines(dir / "r.jsonl");
    // At least the header, init, enumerate, one further line and the probe at index 4.
    ASSERT_GE(lines.size(), 5u);
    const auto header = nlohmann::json::parse(lines[0]);
    EXPECT_EQ(header["recording"], 1);
    EXPECT_EQ(header["program"], "sim_test");
    EXPECT_EQ(header["backend"], "simulated");
    EXPECT_EQ(nlohmann::json::parse(lines[1])["op"], "init");
    auto listed = nlohmann::json::parse(lines[2]);
    EXPECT_EQ(listed["op"], "enumerate");
    // The descriptors as the speaker sends them: the device descriptor first.
    const std::vector<uint8_t> descriptors =
        dormane::sim::InstalledSimBackend()->Speaker()->Descriptors();
    EXPECT_EQ(listed["devices"][0]["descriptors"],
              dormane::HexBytes(descriptors.data(), descriptors.size()));
    // rfind with position 0 can only match at the start, so this checks that the hex string begins
    // with these bytes.
    EXPECT_EQ(listed["devices"][0]["descriptors"].get<std::string>().rfind("1201100100000040"
                                                                           "8C0D82001308",
                                                                           0),
              0u);
    // With the descriptors removed, the rest of the device entry is compared whole, so an added or
    // renamed field fails here.
    listed["devices"][0].erase("descriptors");
    EXPECT_EQ(listed["devices"][0], nlohmann::json({{"path", "1-4.1"},
                                                    {"vid", "0x0D8C"},
                                                    {"pid", "0x0082"},
                                                    {"bcdDevice", "0x0813"},
                                                    {"classes", {1, 3}}}));
    // The probe: 16 bytes of register 0 after one transfer's latency.
    const auto probe = nlohmann::json::parse(lines[4]);
    EXPECT_EQ(probe["op"], "control");
    EXPECT_EQ(probe["bmRequestType"], "0xC0");
    EXPECT_EQ(probe["wValue"], "0x0000");
    EXPECT_EQ(probe["wLength"], 16);
    EXPECT_EQ(probe["in"], "65010D8C008201000000000000000000");
    // 250 equals the default latency-us that DefaultsAreARealisticPresentSpeaker checks: one
    // transfer's wait on the virtual clock.
    EXPECT_EQ(probe["t"], 250);
    EXPECT_EQ(dormane::LastRecordingPath(), (dir / "r.jsonl").string());
}

// A backend whose words are not UTF-8 (a device path, a string in another encoding) and that
// has the system's own hardware-ID lists, as SetupAPI gives them on Windows.
class ForeignWordsBackend final : public dormane::UsbBackend {
public:
    // Answers any control transfer with length bytes of 0x5A.
    class Device final : public dormane::UsbDevice {
    public:
        UsbResult ControlTransfer(uint8_t, uint8_t, uint16_t, uint16_t, uint8_t* data,
                                  uint16_t length) override {
            std::fill(data, data + length, 0x5A);
            return UsbResult::Ok;
        }
        UsbResult ReadString(uint8_t, std::string& utf8) override {
            // 0xC3 opens a two-byte UTF-8 sequence but nothing follows it, so this string is not
            // valid UTF-8.
            utf8 = "5023\xC3";
            return UsbResult::Ok;
        }
    };
    const char* Name() const override { return "foreign"; }
    UsbResult Init() override { return UsbResult::Ok; }
    UsbResult Enumerate(std::vector<dormane::UsbDeviceInfo>& out) override {
        dormane::UsbDeviceInfo d;
        d.path = kPath;
        d.vid = 0x0D8C;
        d.pid = 0x0082;
        out = {d};
        return UsbResult::Ok;
    }
    UsbResult Open(const std::string&, std::unique_ptr<dormane::UsbDevice>& out) override {
        out = std::make_unique<Device>();
        return UsbResult::Ok;
    }
    UsbResult SystemHardwareIdLists(std::vector<std::vector<std::string>>& out) override {
        // Two lists, the second one empty, so the check below also covers an empty inner list
        // coming back unchanged.
        out = {{"USB\\VID_0D8C&PID_0082&REV_0813&MI_00"}, {}};
        return UsbResult::Ok;
    }
    // The bytes above 0x7F in this path stand alone, not as parts of UTF-8 sequences.
    static constexpr const char* kPath = "usb-j\xE9r\xF4me";
};

TEST_F(Replay, ARecordingOfWordsInAnyEncodingIsValidJsonAndForwardsTheSystemsLists) {
    std::FILE* file = std::fopen((dir / "r.jsonl").c_str(), "wb");
    ASSERT_NE(file, nullptr);
    auto inner = std::make_shared<ForeignWordsBackend>();
    {
        // The program name handed to the header also carries a byte that is not UTF-8.
        dormane::RecordingBackend recorder(inner, file, "dormane-cli \xFF", "1.0");
        std::vector<std::vector<std::string>> lists;
        // The recorder must return the inner backend's lists exactly, as a direct call on inner
        // gives them.
        ASSERT_EQ(recorder.SystemHardwareIdLists(lists), UsbResult::Ok);
        std::vector<std::vector<std::string>> expected;
        inner->SystemHardwareIdLists(expected);
        EXPECT_EQ(lists, expected);
        std::vector<dormane::UsbDeviceInfo> devices;
        ASSERT_EQ(recorder.Enumerate(devices), UsbResult::Ok);
        std::unique_ptr<dormane::UsbDevice> device;
        ASSERT_EQ(recorder.Open(devices.at(0).path, device), UsbResult::Ok);
        std::string text;
        device->ReadString(50, text);
    } // closes the file
    const auto lines = Lines(dir / "r.jsonl");
    // Four lines: by the checks below, index 1 is the enumeration and index 3 the string read.
    ASSERT_EQ(lines.size(), 4u);
    for (const std::string& line : lines) {
        // Strict: a byte that is not UTF-8 would throw here.
        nlohmann::json parsed;
        // nlohmann::json::parse rejects invalid UTF-8 inside strings, so every recorded line must
        // already be valid.
        EXPECT_NO_THROW(parsed = nlohmann::json::parse(line)) << line;
    }
    // Each stray byte of kPath became the same three-byte sequence while the ASCII letters kept
    // their places; the last byte of the string read is replaced the same way below.
    EXPECT_EQ(nlohmann::json::parse(lines[1])["devices"][0]["path"],
              "usb-j\xEF\xBF\xBDr\xEF\xBF\xBDme");
    EXPECT_EQ(nlohmann::json::parse(lines[3])["text"], "5023\xEF\xBF\xBD");
}

TEST_F(Replay, AnswersAsTheSpeakerDidOnTheRecordedTime) {
    const Session recorded = Record();
    ASSERT_TRUE(recorded.started && recorded.read && recorded.written && recorded.readAgain);
    EXPECT_EQ(recorded.string50, "5023C");
    std::string error;
    auto replay = Load(dir / "r.jsonl", error);
    ASSERT_TRUE(replay) << error;
    const Session replayed = RunSession();
    // gtest evaluates the streamed front() only when the expectation fails, which happens only
    // when messages is non-empty.
    EXPECT_TRUE(messages.empty()) << messages.front();
    EXPECT_EQ(replayed.started, 1);
    EXPECT_EQ(replayed.header, recorded.header);
    EXPECT_EQ(replayed.readBack, recorded.readBack);
    EXPECT_EQ(replayed.string50, "5023C");
    // Every recorded event was answered, so the session neither stopped short nor left lines
    // unused.
    EXPECT_EQ(replay->Answered(), replay->Events());
    // Every wait of the recorded run passed on the virtual clock, none longer (to the
    // recording's microsecond).
    EXPECT_LT(std::chrono::abs(clock->Now() - recordedEnd), std::chrono::microseconds(1))
        << (clock->Now() - recordedEnd).count() << " ns apart";
    // Ensures the compared times are not both close to zero, so the equality above means the waits
    // really were replayed.
    EXPECT_GT(clock->Now(), std::chrono::milliseconds(10));
}

TEST_F(Replay, WritesTheConversationMadeIntoTheEepromFile) {
    Record();
    // The replay's EEPROM file starts from the content the speaker had before recording.
    std::filesystem::copy_file(dir / "before.eeprom", dir / "replayed.eeprom");
    std::string error;
    auto replay = Load(dir / "r.jsonl", error);
    ASSERT_TRUE(replay) << error;
    // With an EEPROM file set, the replay applies the session's writes to that file.
    ASSERT_TRUE(replay->SetEepromFile((dir / "replayed.eeprom").string(), error)) << error;
    RunSession();
    ASSERT_TRUE(messages.empty()) << messages.front();
    // The recorded run must have changed the speaker's file; otherwise the next check would pass
    // without any write being replayed.
    EXPECT_NE(Slurp(dir / "before.eeprom"), Slurp(dir / "speaker.eeprom"));
    EXPECT_EQ(Slurp(dir / "replayed.eeprom"), Slurp(dir / "speaker.eeprom"));
}

// One byte changed in a line the program's requests are matched against: the replay stops
// at that line, says what it expected and what came, and fails every call from there on.
TEST_F(Replay, AChangedRequestNamesItsLine) {
    Record();
    const auto lines = Lines(dir / "r.jsonl");
    struct Case {
        const char* name;
        std::string field; // a request field whose value is changed
    };
    for (const Case& c : {Case{"data sent", "out"}, Case{"register", "wValue"}}) {
        SCOPED_TRACE(c.name);
        // The first write transfer that carries data.
        size_t index = 0;
        // Index 0 is the header, so the search starts at 1 and index 0 can stand for "not found".
        for (size_t i = 1; i < lines.size() && index == 0; ++i) {
            const auto j = nlohmann::json::parse(lines[i]);
            // json::value returns the default when a key is absent, so lines without these fields
            // are skipped without throwing.
            if (j.value("bmRequestType", "") == "0x40" && j.value("wLength", 0) == 16)
                index = i;
        }
        ASSERT_NE(index, 0u);
        auto j = nlohmann::json::parse(lines[index]);
        std::string value = j[c.field];
        // Flips only the last character, '0' to '1' and anything else to '0', so "0x0080" becomes
        // "0x0081". The value keeps its length and stays hex, so Load accepts the file and the
        // change only shows when the program's request is compared.
        value.back() = value.back() == '0' ? '1' : '0';
        j[c.field] = value;
        std::vector<std::string> changed = lines;
        // dump writes the object back on one line, possibly with its keys in another order.
        changed[index] = j.dump();
        WriteLines(dir / "changed.jsonl", changed);

        // messages is shared by both cases, so it is cleared and each case counts only its own.
        messages.clear();
        std::string error;
        ASSERT_TRUE(Load(dir / "changed.jsonl", error)) << error;
        const Session s = RunSession();
        // Later calls fail too, yet there is only one message: the divergence is reported once.
        ASSERT_EQ(messages.size(), 1u);
        const std::string& m = messages[0];
        // The message counts lines from 1 and the vector from 0, hence index + 1.
        EXPECT_NE(m.find("replay diverged at line " + std::to_string(index + 1) + " of "),
                  std::string::npos)
            << m;
        EXPECT_NE(m.find("the recording expected control on 1-4.1"), std::string::npos) << m;
        // value is the changed recorded value, so the message shows what the recording expected.
        EXPECT_NE(m.find(value), std::string::npos) << m;
        EXPECT_NE(m.find(", but came control on 1-4.1"), std::string::npos) << m;
        EXPECT_EQ(s.string50, ""); // nothing was answered after the divergence
    }
}

TEST_F(Replay, ARunLongerThanTheRecordingDiverges) {
    Record();
    auto lines = Lines(dir / "r.jsonl");
    // The string read was the last line, so it is the one removed.
    lines.resize(lines.size() - 1); // the string read is missing
    WriteLines(dir / "short.jsonl", lines);
    std::string error;
    ASSERT_TRUE(Load(dir / "short.jsonl", error)) << error;
    const Session s = RunSession();
    // The EEPROM calls before the string read were still answered from the recording.
    EXPECT_EQ(s.readAgain, 1);
    EXPECT_EQ(s.string50, "");
    ASSERT_EQ(messages.size(), 1u);
    // After the resize, lines.size() is the number of the last remaining line.
    EXPECT_NE(messages[0].find("ends at line " + std::to_string(lines.size()) +
                               ", but the program went on with: string 50 of 1-4.1"),
              std::string::npos)
        << messages[0];
}

TEST_F(Replay, AnUnreadableRecordingNamesItsLine) {
    // A valid header, so each later case fails at the line its text names.
    const std::string header = R"({"recording":1,"program":"x","version":"0","backend":"libusb"})";
    const std::string init = R"({"t":0,"op":"init","result":"ok"})";
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        const char* says;
    };
    // In order: an empty file, format 2, an object cut short, an op and a result value Load does
    // not know, an "out" of one hex digit, and an "in" shorter than its wLength of 2.
    for (
        const Case& c : {
            Case{"empty", {}, "is empty"},
            Case{"another format", {R"({"recording":2})", init}, "line 1: not a recording"},
            Case{"not JSON", {header, init, "{\"t\":1,"}, "line 3: not a JSON object"},
            Case{"unknown op", {header, R"({"t":0,"op":"reset","result":"ok"})"}, "line 2"},
            Case{"unknown result", {header, R"({"t":0,"op":"init","result":"fine"})"}, "line 2"},
            Case{
                "odd hex",
                {header, init,
                 R"({"t":1,"op":"control","path":"p","bmRequestType":"0x40","bRequest":"0x01",)"
                 R"("wValue":"0x0094","wIndex":"0x0000","wLength":1,"out":"5","result":"ok","in":""})"},
                "line 3: \"out\" has an odd number of hex digits"},
            Case{
                "short answer",
                {header, init,
                 R"({"t":1,"op":"control","path":"p","bmRequestType":"0xC0","bRequest":"0x02",)"
                 R"("wValue":"0x0094","wIndex":"0x0000","wLength":2,"out":"","result":"ok","in":"00"})"},
                "line 3: \"in\" does not hold wLength bytes"},
        }) {
        SCOPED_TRACE(c.name);
        WriteLines(dir / "bad.jsonl", c.lines);
        std::string error;
        // Load is given no clock here; every case is expected to fail while the file is being
        // read.
        EXPECT_FALSE(ReplayBackend::Load((dir / "bad.jsonl").string(), nullptr, error));
        // Every message starts with "replay: " and then contains the case's own text.
        EXPECT_EQ(error.rfind("replay: ", 0), 0u) << error;
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
}

TEST_F(Replay, InstalledByTheScenarioOnItsOwnVirtualClock) {
    Record();
    std::string error;
    // clock=real is asked for, yet the replay runs on a virtual clock, as the checks below show.
    ASSERT_TRUE(dormane::sim::InstallSimulatedSpeaker(
        "replay=" + (dir / "r.jsonl").string() + ",clock=real", error))
        << error;
    EXPECT_STREQ(rmBackend()->Name(), "replay");
    EXPECT_TRUE(std::dynamic_pointer_cast<VirtualClock>(dormane::CurrentClock()));
    // No simulated speaker backend is installed alongside the replay.
    EXPECT_FALSE(dormane::sim::InstalledSimBackend());
    EXPECT_FALSE(
        dormane::sim::InstallSimulatedSpeaker("replay=" + (dir / "missing.jsonl").string(), error));
    EXPECT_EQ(error, "replay: cannot open " + (dir / "missing.jsonl").string());
}

} // namespace
