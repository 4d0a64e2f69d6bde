// The udev rule and the AppStream modalias, evaluated against what udev and the kernel make of
// a device's descriptors: the speaker, as the simulated one declares itself, matches; a
// device of the same vendor without an audio interface, and the speaker's interfaces as
// devices of their own, do not.
#include "Clock.h"
#include "SimSpeaker.h"
#include "TestPlatform.h"
#include "UsbBackend.h"

#include <gtest/gtest.h>

#include <fnmatch.h>

#include <cstdio>
#include <map>
#include <memory>
#include <ostream>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

using dormane::sim::SimSpeaker;

struct Interface {
    uint8_t number, cls, subclass, protocol;
};

// The interface descriptors in a device's descriptors (the device descriptor, then its
// configuration), as sysfs shows them.
std::vector<Interface> InterfacesOf(const std::vector<uint8_t>& d) {
    std::vector<Interface> out;
    for (size_t pos = 0; pos + 2 <= d.size() && d[pos] >= 2; pos += d[pos]) {
        if (d[pos + 1] == 0x04 && pos + 9 <= d.size())
            out.push_back({d[pos + 2], d[pos + 5], d[pos + 6], d[pos + 7]});
    }
    return out;
}

// ID_USB_INTERFACES as the usb_id builtin sets it: each distinct class, subclass and protocol
// once, as ":ccsspp", closed with ":".
std::string UsbInterfacesProperty(const std::vector<uint8_t>& descriptors) {
    std::string text;
    for (const Interface& i : InterfacesOf(descriptors)) {
        char one[8];
        std::snprintf(one, sizeof one, ":%02x%02x%02x", i.cls, i.subclass, i.protocol);
        if (text.find(one) == std::string::npos)
            text += one;
    }
    return text.empty() ? text : text + ":";
}

// The kernel's modalias of each interface (what software centres match the metainfo with).
std::vector<std::string> InterfaceModaliases(const std::vector<uint8_t>& d) {
    std::vector<std::string> out;
    std::set<int> seen;
    for (const Interface& i : InterfacesOf(d)) {
        if (!seen.insert(i.number).second)
            continue; // an alternate setting of an interface listed already
        char text[96];
        std::snprintf(text, sizeof text,
                      "usb:v%02X%02Xp%02X%02Xd%02X%02Xdc%02Xdsc%02Xdp%02Xic%02Xisc%02Xip%02Xin%02X",
                      d[9], d[8], d[11], d[10], d[13], d[12], d[4], d[5], d[6], i.cls, i.subclass,
                      i.protocol, i.number);
        out.push_back(text);
    }
    return out;
}

// udev's match: a glob (fnmatch), with '|' between alternatives.
bool UdevMatches(const std::string& pattern, const std::string& value) {
    size_t start = 0;
    for (;;) {
        const size_t bar = pattern.find('|', start);
        const std::string one = pattern.substr(start, bar - start);
        if (fnmatch(one.c_str(), value.c_str(), 0) == 0)
            return true;
        if (bar == std::string::npos)
            return false;
        start = bar + 1;
    }
}

struct RuleKey {
    std::string name; // SUBSYSTEM, ENV{DEVTYPE}, ATTR{idVendor}, TAG ...
    std::string op;   // ==, !=, =, +=
    std::string value;
};

// The rule lines of a rules file, each as its keys.
std::vector<std::vector<RuleKey>> ParseRules(const std::string& text) {
    std::vector<std::vector<RuleKey>> rules;
    const std::regex key(
        R"re(\s*([A-Z_]+(?:\{[^}]*\})?)\s*(==|!=|\+=|-=|:=|=)\s*"([^"]*)"\s*(,|$))re");
    size_t lineStart = 0;
    while (lineStart < text.size()) {
        size_t lineEnd = text.find('\n', lineStart);
        if (lineEnd == std::string::npos)
            lineEnd = text.size();
        const std::string line = text.substr(lineStart, lineEnd - lineStart);
        lineStart = lineEnd + 1;
        if (line.find_first_not_of(" \t") == std::string::npos || line[0] == '#')
            continue;
        std::vector<RuleKey> keys;
        auto it = line.cbegin();
        std::smatch m;
        while (it != line.cend() &&
               std::regex_search(it, line.cend(), m, key, std::regex_constants::match_continuous)) {
            keys.push_back({m[1], m[2], m[3]});
            it = m[0].second;
        }
        EXPECT_TRUE(it == line.cend())
            << "cannot read the rule at: " << std::string(it, line.cend());
        rules.push_back(keys);
    }
    return rules;
}

// Runs the rules over a device's properties as udev does on its "add" event and returns the
// tags they give it, and the mode of its node as "MODE=...". A key this evaluator does not know fails the test instead of being
// passed over.
std::set<std::string> TagsGiven(const std::vector<std::vector<RuleKey>>& rules,
                                const std::map<std::string, std::string>& properties) {
    std::set<std::string> tags;
    for (const auto& rule : rules) {
        bool matches = true;
        for (const RuleKey& k : rule) {
            if (k.op != "==" && k.op != "!=")
                continue;
            const bool known = k.name == "SUBSYSTEM" || k.name == "ACTION" ||
                               k.name.rfind("ENV{", 0) == 0 || k.name.rfind("ATTR{", 0) == 0;
            EXPECT_TRUE(known) << "a match key the test cannot evaluate: " << k.name;
            const auto found = properties.find(k.name);
            // A missing property is empty; a missing sysfs attribute matches nothing.
            if (found == properties.end() && k.name.rfind("ATTR{", 0) == 0) {
                matches = false;
                break;
            }
            const std::string value = found == properties.end() ? "" : found->second;
            if (UdevMatches(k.value, value) != (k.op == "==")) {
                matches = false;
                break;
            }
        }
        if (!matches)
            continue;
        for (const RuleKey& k : rule) {
            if (k.op == "==" || k.op == "!=")
                continue;
            EXPECT_TRUE(k.name == "TAG" || k.name == "MODE")
                << "an assignment the test cannot evaluate: " << k.name;
            if (k.name == "TAG")
                tags.insert(k.value);
            else if (k.name == "MODE")
                tags.insert("MODE=" + k.value);
        }
    }
    return tags;
}

std::shared_ptr<SimSpeaker> Speaker() {
    return std::make_shared<SimSpeaker>(dormane::sim::Scenario{},
                                        std::make_shared<dormane::VirtualClock>());
}

// The tags the rule file gives a device's uevent of this DEVTYPE.
std::set<std::string> RuleTags(const std::vector<uint8_t>& d, const char* devtype) {
    char vendor[8];
    std::snprintf(vendor, sizeof vendor, "%02x%02x", d[9], d[8]);
    const std::map<std::string, std::string> properties = {
        {"ACTION", "add"},
        {"SUBSYSTEM", "usb"},
        {"ENV{DEVTYPE}", devtype},
        {"ATTR{idVendor}", vendor},
        {"ENV{ID_USB_INTERFACES}", UsbInterfacesProperty(d)},
    };
    const auto rules = ParseRules(dormane::test::ReadFileBytes(DORMANE_UDEV_RULE));
    EXPECT_FALSE(rules.empty()) << DORMANE_UDEV_RULE;
    return TagsGiven(rules, properties);
}

struct DeviceCase {
    const char* name;
    uint16_t vid;                 // 0: the simulated speaker's identity as it is
    std::vector<uint8_t> classes; // with vid
    bool isTheSpeaker;
};

const DeviceCase kDeviceCases[] = {
    {"TheSpeaker", 0, {}, true},
    {"SameVendorHidOnly", 0x0D8C, {0x03}, false},
    {"SameVendorVendorSpecificOnly", 0x0D8C, {0xFF}, false},
    {"SameVendorMassStorageAndHid", 0x0D8C, {0x08, 0x03}, false},
    {"AnotherVendorsAudioDevice", 0x046D, {0x01, 0x03}, false},
};

void PrintTo(const DeviceCase& c, std::ostream* out) {
    *out << c.name;
}

class DeviceRule : public ::testing::TestWithParam<DeviceCase> {
protected:
    std::vector<uint8_t> Descriptors() const {
        const DeviceCase& c = GetParam();
        auto speaker = Speaker();
        if (c.vid != 0)
            speaker->SetIdentity(c.vid, 0x0082, c.classes);
        return speaker->Descriptors();
    }
};

TEST_P(DeviceRule, GivesTheSeatAccessToTheSpeakerAlone) {
    const std::vector<uint8_t> d = Descriptors();
    ASSERT_GE(d.size(), 18u);
    const std::set<std::string> given = RuleTags(d, "usb_device");
    EXPECT_EQ(given.count("uaccess"), GetParam().isTheSpeaker ? 1u : 0u)
        << "ID_USB_INTERFACES=" << UsbInterfacesProperty(d);
    // The node is the speaker lock: nobody but the seat's user may even open it for reading.
    EXPECT_EQ(given.count("MODE=0660"), GetParam().isTheSpeaker ? 1u : 0u);
}

TEST_P(DeviceRule, SoftwareCentresOfferDormaneForTheSpeakerAlone) {
    const DeviceCase& c = GetParam();
    const std::string metainfo = dormane::test::ReadFileBytes(DORMANE_METAINFO);
    std::vector<std::string> patterns;
    const std::regex modalias("<modalias>([^<]*)</modalias>");
    for (auto it = std::sregex_iterator(metainfo.begin(), metainfo.end(), modalias);
         it != std::sregex_iterator(); ++it)
        patterns.push_back((*it)[1]);
    ASSERT_FALSE(patterns.empty()) << DORMANE_METAINFO;

    bool offered = false;
    for (const std::string& alias : InterfaceModaliases(Descriptors()))
        for (const std::string& pattern : patterns)
            offered = offered || fnmatch(pattern.c_str(), alias.c_str(), 0) == 0;
    EXPECT_EQ(offered, c.isTheSpeaker);
}

INSTANTIATE_TEST_SUITE_P(Table, DeviceRule, ::testing::ValuesIn(kDeviceCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The speaker's interfaces come as uevents of their own; only the device node is opened.
TEST(UdevRule, LeavesTheSpeakersInterfacesAlone) {
    const std::vector<uint8_t> d = Speaker()->Descriptors();
    ASSERT_GE(d.size(), 18u);
    EXPECT_TRUE(RuleTags(d, "usb_interface").empty());
}

} // namespace
