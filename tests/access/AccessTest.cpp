// dormane-access over a fake Windows: which node Allow takes, the steps and their order, that
// every failure is undone whole, that Remove gives everything back and can run twice, that a
// burn in progress stops both, and what status reports.
#include "Access.h"
#include "FakeAccessSystem.h"
#include "SpeakerIdentity.h"
#include "WinUsbSystem.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <regex>

using namespace dormane::access;
using namespace accesstest;

namespace {

// What a run may change, for comparing before and after.
struct State {
    std::vector<std::tuple<std::string, std::string, std::string, bool>> nodes;
    std::map<CertStore, std::set<std::string>> stores;
    std::set<std::string> driverStore;
    std::optional<Record> record;
    bool operator==(const State&) const = default;
};

// StateOf takes a snapshot of everything a run may leave changed on the fake. Tests take it before
// a run and compare it after, so "undone whole" means equal to this snapshot. Call logs, the key,
// the staged package and lock counts are left out; the tests check those on their own.
State StateOf(FakeAccessSystem& fake) {
    State s;
    for (const Node& n : fake.nodes)
        s.nodes.emplace_back(n.instanceId, n.service, n.driverInf, n.present);
    // Sorting makes the comparison ignore the order in which the fake lists nodes, so a node taken
    // away and put back at the end still compares equal to the original list.
    std::sort(s.nodes.begin(), s.nodes.end());
    // Only non-empty stores are copied, so a store emptied by Remove compares equal to one that
    // never held a certificate.
    for (auto& [store, thumbprints] : fake.stores)
        if (!thumbprints.empty())
            s.stores[store] = thumbprints;
    s.driverStore = fake.driverStore;
    s.record = fake.record;
    return s;
}

// LockKey is the key the speaker lock is taken under, derived from the speaker's parent instance
// ID. Tests use it to expect the LockSpeaker call and to mark the speaker busy.
std::string LockKey() {
    return dormane::winusb::LockKeyOf(kSpeakerParent);
}

} // namespace

// --- which node is the speaker's HID interface ------------------------------------------------

TEST(SpeakerNodeChoice, OnlyTheSpeakersHidInterfaceOnItsOwnDevice) {
    struct Case {
        const char* what;
        Node node;
        bool speaker;
    };
    // Each variant starts from HidNode(), the speaker's HID interface as the fake builds it, and
    // changes one property, so each case tests one rule of IsSpeakerNode alone.
    Node lowerCase = HidNode();
    // Lower-casing every hardware ID checks that the match ignores case.
    for (std::string& id : lowerCase.hardwareIds)
        for (char& c : id)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    Node audioNumbered = HidNode();
    // The hardware IDs still carry the HID interface number, but the compatible IDs say audio
    // class. The interface number alone must not make a node the speaker.
    audioNumbered.compatibleIds = {"USB\\Class_01&SubClass_01&Prot_00", "USB\\Class_03"};
    Node otherInterface = HidNode();
    // Same product, but interface MI_03 instead of the HID interface.
    otherInterface.hardwareIds = {"USB\\VID_0D8C&PID_0082&REV_0813&MI_03",
                                  "USB\\VID_0D8C&PID_0082&MI_03"};
    Node otherProduct = HidNode();
    // Same vendor, different PID: another product entirely.
    otherProduct.hardwareIds = {"USB\\VID_0D8C&PID_0013&MI_02"};
    Node vendorClass = HidNode();
    // A vendor-specific class must be refused even on the right interface number.
    vendorClass.compatibleIds = {"USB\\Class_FF&SubClass_00&Prot_00", "USB\\Class_FF"};
    Node class03Prefix = HidNode();
    // "Class_030" begins with "Class_03", so a prefix match would wrongly accept it; the class
    // must match whole.
    class03Prefix.compatibleIds = {"USB\\Class_030"};
    Node strangerParent = HidNode();
    // The interface sits on a device from another vendor, so it is not on the speaker's own
    // parent.
    strangerParent.parentInstanceId = "USB\\VID_046D&PID_0A44\\5&1F&0&4";
    Node noParent = HidNode();
    // An empty parent ID must be refused rather than treated as matching nothing in particular.
    noParent.parentInstanceId.clear();
    for (const Case& c : {Case{"the HID interface", HidNode(), true},
                          Case{"its IDs in lower case", lowerCase, true},
                          Case{"an audio interface with the HID number", audioNumbered, false},
                          Case{"another interface", otherInterface, false},
                          Case{"another product", otherProduct, false},
                          Case{"a vendor-class interface", vendorClass, false},
                          Case{"a class that only begins with 03", class03Prefix, false},
                          Case{"an interface of another device", strangerParent, false},
                          Case{"a node without a parent", noParent, false}}) {
        // SCOPED_TRACE labels any failing expectation with the case's description, since all cases
        // share one loop.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(IsSpeakerNode(c.node), c.speaker);
    }
}

TEST(SpeakerNodeChoice, TheListOfAWholeBusYieldsTheHidInterfaceAlone) {
    // SpeakerOnUsb() lists a whole bus. Exactly one node must come back: the audio interface of
    // the same device and every other device are filtered out.
    const std::vector<Node> found = SpeakerNodes(SpeakerOnUsb());
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].instanceId, kSpeakerHid);
}

// --- allow --------------------------------------------------------------------------------

TEST(Allow, GivesTheHidInterfaceToWinUsbAndLeavesTheRestAlone) {
    // The default fake has the speaker present on Windows' HID driver and nothing allowed yet.
    FakeAccessSystem fake;
    const Outcome out = Allow(fake);
    EXPECT_EQ(out.exitCode, kExitOk) << out.message;
    // Find returns a pointer, null when no node has that ID, hence the ASSERT before
    // dereferencing.
    const Node* hid = fake.Find(kSpeakerHid);
    ASSERT_TRUE(hid);
    EXPECT_EQ(hid->service, "WinUSB");
    // "oem12.inf" is the published name the fake gives the package when it is added to its driver
    // store.
    EXPECT_EQ(hid->driverInf, "oem12.inf");
    EXPECT_EQ(fake.Find(kSpeakerAudio)->service, "usbaudio"); // the sound stays
    // An unrelated HID device on the same bus must keep its HID driver.
    EXPECT_EQ(fake.Find("USB\\VID_046D&PID_C077\\5&AA&0&1")->service, "HidUsb");
    // Both stores hold only the one new certificate, under the first thumbprint the fake hands
    // out.
    EXPECT_EQ(fake.stores[CertStore::Root], std::set<std::string>{"THUMBPRINT1"});
    EXPECT_EQ(fake.stores[CertStore::TrustedPublisher], std::set<std::string>{"THUMBPRINT1"});
    EXPECT_EQ(fake.subjects, std::vector<std::string>{kCertificateSubject});
    EXPECT_EQ(fake.driverStore, std::set<std::string>{"oem12.inf"});
    ASSERT_TRUE(fake.record);
    // The record ties together what Remove needs later: thumbprint, published INF and the devices
    // given to WinUSB.
    EXPECT_EQ(*fake.record, (Record{"THUMBPRINT1", "oem12.inf", {kSpeakerHid}}));
    // After success no signing key is left, no staged copy of the package remains and every lock
    // is released.
    EXPECT_FALSE(fake.keyAlive);
    EXPECT_FALSE(fake.staged);
    EXPECT_EQ(fake.locksHeld, 0);
}

// The order that makes it safe: the speaker locked before anything changes; the key destroyed
// right after signing; each thing written into the record before it is done; the package
// trusted before Windows sees it; the speaker reached before the run calls it done.
TEST(Allow, StepsComeInTheOrderThatKeepsEveryStateUndoable) {
    FakeAccessSystem fake;
    ASSERT_EQ(Allow(fake).exitCode, kExitOk);
    // WriteRecord appears three times: before the certificates are added, once the package is in
    // the driver store, and again before the node is changed. The matching below needs each of
    // them in turn.
    const std::vector<std::string> order = {"ReadRecord",
                                            "LockSpeaker:" + LockKey(),
                                            "CreateSigningKey",
                                            "ReadPackageFile:dormane-winusb.inf",
                                            "ReadPackageFile:dormane-winusb.cat",
                                            "SignCatalog",
                                            "DestroySigningKey",
                                            "WriteRecord",
                                            "AddCertificate:root",
                                            "AddCertificate:trusted-publisher",
                                            "StagePackage",
                                            "AddToDriverStore",
                                            "RemoveStagedPackage",
                                            "WriteRecord",
                                            "WriteRecord",
                                            std::string("InstallOnNode:") + kSpeakerHid,
                                            std::string("WaitForInterface:") + kSpeakerHid,
                                            "ProbeSpeaker"};
    // last holds the index of the previous match, and each step is searched only after it. The
    // expected list must therefore be a subsequence of fake.calls, with other calls allowed in
    // between. For example, if "SignCatalog" is found at index 5, "DestroySigningKey" is looked
    // for from index 6 on.
    int last = -1;
    std::vector<std::string> rest = fake.calls;
    for (const std::string& step : order) {
        auto it = std::find(rest.begin() + (last + 1), rest.end(), step);
        ASSERT_NE(it, rest.end()) << step << " missing or out of order";
        last = static_cast<int>(it - rest.begin());
    }
    // Exactly one key and one install: a retry or a second pass would show up here even if the
    // order held.
    EXPECT_EQ(fake.Count("CreateSigningKey"), 1);
    EXPECT_EQ(fake.Count("InstallOnNode"), 1);
}

// Each step that can fail, and the state the failure must leave: exactly the one before.
class AllowFailure : public ::testing::TestWithParam<std::pair<const char*, const char*>> {};

// Each parameter pairs the fake call made to fail with the step name the user must see quoted in
// the message.
TEST_P(AllowFailure, IsUndoneWholeAndNamesTheStep) {
    const auto [call, step] = GetParam();
    FakeAccessSystem fake;
    const State before = StateOf(fake);
    fake.Fail(call);
    const Outcome out = Allow(fake);
    EXPECT_EQ(out.exitCode, kExitFailed);
    // The step must appear in double quotes, e.g. "\"sign the driver package\"" when SignCatalog
    // fails.
    EXPECT_NE(out.message.find(std::string("\"") + step + "\""), std::string::npos) << out.message;
    // No problems means every change was taken back; compare the case where a failed undo leaves
    // one problem listed.
    EXPECT_TRUE(out.problems.empty()) << out.message;
    EXPECT_EQ(StateOf(fake), before) << out.message;
    EXPECT_FALSE(fake.keyAlive);
    EXPECT_FALSE(fake.staged);
    EXPECT_EQ(fake.locksHeld, 0);
    // Any re-enumeration must not have happened while the package was still in the driver store,
    // as the fake tracks it.
    EXPECT_FALSE(fake.reenumeratedWithPackage);
    // A node that was changed comes back on Windows' HID driver by re-enumeration.
    if (fake.Count("InstallOnNode") > 0) {
        // Once InstallOnNode has run, even if it failed, undoing it takes exactly one
        // re-enumeration of the node.
        EXPECT_EQ(fake.Count("Reenumerate:"), 1);
    }
}

// The parameter order follows Allow's steps, from the first that can fail to the last.
INSTANTIATE_TEST_SUITE_P(
    EveryStep, AllowFailure,
    ::testing::Values(std::pair{"CreateSigningKey", "make a certificate for this computer"},
                      std::pair{"ReadPackageFile:dormane-winusb.cat", "read the driver package"},
                      std::pair{"SignCatalog", "sign the driver package"},
                      std::pair{"WriteRecord", "record what is done"},
                      std::pair{"AddCertificate:root", "trust the certificate on this computer"},
                      std::pair{"AddCertificate:trusted-publisher",
                                "trust the certificate as a publisher"},
                      std::pair{"StagePackage", "lay the driver package out"},
                      std::pair{"AddToDriverStore", "add the driver package to Windows"},
                      std::pair{"InstallOnNode", "give the speaker's HID interface to WinUSB"},
                      std::pair{"WaitForInterface", "wait for WinUSB on the speaker"},
                      std::pair{"ProbeSpeaker", "reach the speaker through WinUSB"}),
    [](const auto& info) {
        // gtest test names must hold only letters, digits or underscores. Stripping everything
        // else turns "ReadPackageFile:dormane-winusb.cat" into "ReadPackageFiledormanewinusbcat".
        // Each call string differs, so the names stay unique.
        std::string name = info.param.first;
        name.erase(
            std::remove_if(name.begin(), name.end(),
                           [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }),
            name.end());
        return name;
    });

TEST(Allow, ARecordWriteFailingLateIsUndoneToo) {
    // The record is written before the certificate, after the package and before the node:
    // the last of these failing must take back everything before it.
    for (int after : {1, 2}) {
        SCOPED_TRACE(after);
        // Fail with a count lets the earlier WriteRecord calls through and makes a later one fail.
        // By then real changes exist, so undone must list what was taken back.
        FakeAccessSystem fake;
        const State before = StateOf(fake);
        fake.Fail("WriteRecord", after);
        const Outcome out = Allow(fake);
        EXPECT_EQ(out.exitCode, kExitFailed);
        EXPECT_EQ(StateOf(fake), before) << out.message;
        EXPECT_FALSE(out.undone.empty());
    }
}

TEST(Allow, WhatCannotBeUndoneStaysRecordedForRemove) {
    FakeAccessSystem fake;
    const State before = StateOf(fake);
    // The probe failing starts the rollback, and deleting the root certificate fails during it,
    // leaving one change that cannot be undone.
    fake.Fail("ProbeSpeaker");
    fake.Fail("DeleteCertificate:root");
    const Outcome out = Allow(fake);
    EXPECT_EQ(out.exitCode, kExitFailed);
    // Exactly one problem, the root certificate, and the message points the user to remove --all.
    ASSERT_EQ(out.problems.size(), 1u);
    EXPECT_NE(out.message.find("remove --all"), std::string::npos) << out.message;
    // The certificate stays, and so does the record naming it, so a later Remove can still find
    // and delete it.
    EXPECT_EQ(fake.stores[CertStore::Root].count("THUMBPRINT1"), 1u);
    ASSERT_TRUE(fake.record);
    EXPECT_EQ(fake.record->thumbprint, "THUMBPRINT1");

    // Clearing failAfter lifts every injected failure before the cleanup run.
    fake.failAfter.clear();
    const Outcome removed = Remove(fake, true);
    EXPECT_EQ(removed.exitCode, kExitOk) << removed.message;
    EXPECT_EQ(StateOf(fake), before);
}

TEST(Allow, ABurnInProgressStopsItBeforeAnythingChanges) {
    FakeAccessSystem fake;
    // busyKeys makes the fake report the speaker's lock as held elsewhere, as during a burn, so
    // Allow must stop at LockSpeaker.
    fake.busyKeys.insert(LockKey());
    const State before = StateOf(fake);
    const Outcome out = Allow(fake);
    EXPECT_EQ(out.exitCode, kExitSpeakerBusy);
    // The message names the holder as the fake describes it, process ID and program name.
    EXPECT_NE(out.message.find("PID 4242 (dormane-cli)"), std::string::npos) << out.message;
    EXPECT_EQ(StateOf(fake), before);
    // Neither a key nor a record write may happen before the lock is held.
    EXPECT_EQ(fake.Count("CreateSigningKey"), 0);
    EXPECT_EQ(fake.Count("WriteRecord"), 0);
}

TEST(Allow, WhatItFindsDecidesWhetherItStartsAtAll) {
    struct Case {
        const char* what;
        std::function<void(FakeAccessSystem&)> setUp;
        int exitCode;
    };
    // Every case is decided by what Allow reads before any change. None may alter state or make a
    // key, and the message is never empty, not even for the already-bound success.
    for (const Case& c : std::vector<Case>{
             {"no speaker", [](auto& f) { f.nodes.erase(f.nodes.begin() + 2); }, kExitNoSpeaker},
             {"the speaker on another port, unplugged",
              [](auto& f) { f.Find(kSpeakerHid)->present = false; }, kExitNoSpeaker},
             {"ARM64", [](auto& f) { f.arm64 = true; }, kExitNotSupported},
             {"bound already", [](auto& f) { f.Find(kSpeakerHid)->service = "WinUSB"; }, kExitOk},
             {"the list unreadable", [](auto& f) { f.Fail("ListUsbNodes"); }, kExitFailed},
             {"the record unreadable", [](auto& f) { f.Fail("ReadRecord"); }, kExitFailed}}) {
        SCOPED_TRACE(c.what);
        FakeAccessSystem fake;
        c.setUp(fake);
        const State before = StateOf(fake);
        const Outcome out = Allow(fake);
        EXPECT_EQ(out.exitCode, c.exitCode) << out.message;
        EXPECT_EQ(StateOf(fake), before);
        EXPECT_EQ(fake.Count("CreateSigningKey"), 0);
        EXPECT_FALSE(out.message.empty());
    }
}

TEST(Allow, ASpeakerOnAnotherPortUsesThePackageAlreadyThere) {
    FakeAccessSystem fake;
    ASSERT_EQ(Allow(fake).exitCode, kExitOk);
    // Unplugged, and plugged into another port: a new node Windows gives its HID driver.
    fake.Find(kSpeakerHid)->present = false;
    const std::string otherPort = "USB\\VID_0D8C&PID_0082&MI_02\\7&3C4D&0&0002";
    fake.nodes.push_back(HidNode(otherPort, "USB\\VID_0D8C&PID_0082\\5&2E&0&1"));
    const Outcome out = Allow(fake);
    EXPECT_EQ(out.exitCode, kExitOk) << out.message;
    // The second run reuses the recorded certificate and package, so only the first run made a
    // key.
    EXPECT_EQ(fake.Count("CreateSigningKey"), 1); // only the first run's
    EXPECT_EQ(fake.Find(otherPort)->service, "WinUSB");
    EXPECT_EQ(fake.Find(otherPort)->driverInf, "oem12.inf");
    // Devices accumulate in the record: the absent first node is kept next to the new one, so
    // Remove --all can still reach it.
    EXPECT_EQ(*fake.record, (Record{"THUMBPRINT1", "oem12.inf", {kSpeakerHid, otherPort}}));
}

TEST(Allow, AnEarlierAllowNoLongerWholeIsClearedFirst) {
    FakeAccessSystem fake;
    ASSERT_EQ(Allow(fake).exitCode, kExitOk);
    // Someone deleted the certificate from the publisher store: the package no longer
    // installs silently, so a new certificate and package replace the old ones.
    fake.stores[CertStore::TrustedPublisher].clear();
    fake.Find(kSpeakerHid)->present = false;
    const std::string otherPort = "USB\\VID_0D8C&PID_0082&MI_02\\7&3C4D&0&0002";
    fake.nodes.push_back(HidNode(otherPort, "USB\\VID_0D8C&PID_0082\\5&2E&0&1"));
    const Outcome out = Allow(fake);
    EXPECT_EQ(out.exitCode, kExitOk) << out.message;
    EXPECT_EQ(fake.stores[CertStore::Root], std::set<std::string>{"THUMBPRINT2"});
    EXPECT_EQ(fake.stores[CertStore::TrustedPublisher], std::set<std::string>{"THUMBPRINT2"});
    EXPECT_EQ(fake.driverStore, std::set<std::string>{"oem13.inf"});
    // The old node is uninstalled together with its package, so the fake no longer has it.
    EXPECT_EQ(fake.Find(kSpeakerHid), nullptr); // the old port's node went with its package
    EXPECT_EQ(*fake.record, (Record{"THUMBPRINT2", "oem13.inf", {otherPort}}));
}

TEST(Allow, ARestartToFinishIsSaidAndKept) {
    FakeAccessSystem fake;
    // rebootOnInstall makes the fake report that installing needs a restart.
    fake.rebootOnInstall = true;
    const Outcome out = Allow(fake);
    // Allow reports the restart instead of waiting for the interface, and keeps the device in the
    // record rather than rolling back.
    EXPECT_EQ(out.exitCode, kExitRestartNeeded);
    EXPECT_NE(out.message.find("restart"), std::string::npos);
    EXPECT_EQ(fake.Count("WaitForInterface"), 0);
    EXPECT_EQ(fake.record->devices, std::vector<std::string>{kSpeakerHid});
}

// --- remove -------------------------------------------------------------------------------

TEST(Remove, GivesEverythingBackAndCanRunTwice) {
    FakeAccessSystem fake;
    const State before = StateOf(fake);
    ASSERT_EQ(Allow(fake).exitCode, kExitOk);
    // One round uses plain remove and one uses --all, each after a fresh allow. A second remove
    // says "Nothing to remove", still returns kExitOk and leaves the state unchanged.
    for (bool all : {false, true}) {
        SCOPED_TRACE(all);
        const Outcome first = Remove(fake, all);
        EXPECT_EQ(first.exitCode, kExitOk) << first.message;
        EXPECT_EQ(StateOf(fake), before);
        EXPECT_EQ(fake.Find(kSpeakerHid)->service, "HidUsb");
        // Giving the node back must not re-enumerate it while the package could still rebind it.
        EXPECT_FALSE(fake.reenumeratedWithPackage);
        const Outcome second = Remove(fake, all);
        EXPECT_EQ(second.exitCode, kExitOk) << second.message;
        EXPECT_NE(second.message.find("Nothing to remove"), std::string::npos);
        EXPECT_EQ(StateOf(fake), before);
        // Allow again so the next round has something to remove.
        ASSERT_EQ(Allow(fake).exitCode, kExitOk); // for the next round
    }
}

TEST(Remove, WithoutAllOnlyTheSpeakerPluggedInNow) {
    FakeAccessSystem fake;
    ASSERT_EQ(Allow(fake).exitCode, kExitOk);
    fake.Find(kSpeakerHid)->present = false;
    const std::string otherPort = "USB\\VID_0D8C&PID_0082&MI_02\\7&3C4D&0&0002";
    const std::string otherParent = "USB\\VID_0D8C&PID_0082\\5&2E&0&1";
    fake.nodes.push_back(HidNode(otherPort, otherParent));
    ASSERT_EQ(Allow(fake).exitCode, kExitOk);

    // Plain remove only handles nodes present now. The other port goes back to HidUsb, the absent
    // node keeps WinUSB, and the package and record stay because a recorded device still depends
    // on them.
    const Outcome out = Remove(fake, false);
    EXPECT_EQ(out.exitCode, kExitOk) << out.message;
    EXPECT_EQ(fake.Find(otherPort)->service, "HidUsb");
    EXPECT_EQ(fake.Find(kSpeakerHid)->service, "WinUSB"); // not plugged in: left for --all
    EXPECT_EQ(fake.driverStore.size(), 1u);
    EXPECT_EQ(fake.record->devices, std::vector<std::string>{kSpeakerHid});

    // Nothing of it plugged in now: plain remove says what would take the rest.
    fake.Find(otherPort)->present = false;
    // With no recorded node plugged in, plain remove reports no speaker and names --all as what
    // would take the rest.
    const Outcome none = Remove(fake, false);
    EXPECT_EQ(none.exitCode, kExitNoSpeaker);
    EXPECT_NE(none.message.find("--all"), std::string::npos);

    // With --all even absent nodes are uninstalled, and then the package, both certificates and
    // the record go too.
    const Outcome all = Remove(fake, true);
    EXPECT_EQ(all.exitCode, kExitOk) << all.message;
    EXPECT_EQ(fake.Find(kSpeakerHid), nullptr); // the phantom node is uninstalled
    EXPECT_TRUE(fake.driverStore.empty());
    EXPECT_TRUE(fake.stores[CertStore::Root].empty());
    EXPECT_TRUE(fake.stores[CertStore::TrustedPublisher].empty());
    EXPECT_FALSE(fake.record);
}

TEST(Remove, ABurnInProgressStopsItBeforeAnythingIsRemoved) {
    FakeAccessSystem fake;
    ASSERT_EQ(Allow(fake).exitCode, kExitOk);
    const State allowed = StateOf(fake);
    // The lock is marked busy only after allowing, so both remove modes meet a burn in progress
    // with something to remove.
    fake.busyKeys.insert(LockKey());
    for (bool all : {false, true}) {
        const Outcome out = Remove(fake, all);
        EXPECT_EQ(out.exitCode, kExitSpeakerBusy);
        EXPECT_EQ(StateOf(fake), allowed);
        EXPECT_EQ(fake.Count("UninstallNode"), 0);
    }
}

TEST(Remove, WhatCannotBeRemovedStaysRecordedAndTheNextRunFinishes) {
    struct Case {
        const char* call;
        const char* named;
    };
    // Each case pairs a call failing during remove --all with words the message must contain to
    // say what stayed.
    for (const Case& c : {Case{"UninstallNode", "back to Windows' driver"},
                          Case{"RemoveFromDriverStore", "driver package oem12.inf"},
                          Case{"DeleteCertificate:trusted-publisher", "trusted publisher store"}}) {
        SCOPED_TRACE(c.call);
        FakeAccessSystem fake;
        const State before = StateOf(fake);
        ASSERT_EQ(Allow(fake).exitCode, kExitOk);
        fake.Fail(c.call);
        const Outcome out = Remove(fake, true);
        EXPECT_EQ(out.exitCode, kExitFailed);
        EXPECT_NE(out.message.find(c.named), std::string::npos) << out.message;
        ASSERT_TRUE(fake.record);
        // The record keeps what is left, so the second run, with failures lifted, finishes back to
        // the fresh state.
        EXPECT_FALSE(fake.record->Empty());
        fake.failAfter.clear();
        const Outcome again = Remove(fake, true);
        EXPECT_EQ(again.exitCode, kExitOk) << again.message;
        EXPECT_EQ(StateOf(fake), before);
    }
}

// --- status and the helper's command line ---------------------------------------------------

TEST(Status, SaysWhatTheInstallerAndTheWizardDecideOn) {
    // Status returns an exit code and a state word; StatusJson carries both, as "status" and
    // "state".
    struct Case {
        const char* what;
        std::function<void(FakeAccessSystem&)> setUp;
        int exitCode;
        const char* state;
    };
    for (const Case& c : std::vector<Case>{
             {"HID driver", [](auto&) {}, kStatusNotAllowed, "not-allowed"},
             {"WinUSB", [](auto& f) { f.Find(kSpeakerHid)->service = "WinUSB"; }, kStatusAllowed,
              "allowed"},
             {"no speaker", [](auto& f) { f.nodes.erase(f.nodes.begin() + 2); }, kStatusNoSpeaker,
              "no-speaker"},
             {"ARM64", [](auto& f) { f.arm64 = true; }, kStatusNotSupported, "not-supported"},
             {"unlisted", [](auto& f) { f.Fail("ListUsbNodes"); }, kStatusUnknown, "unknown"}}) {
        SCOPED_TRACE(c.what);
        FakeAccessSystem fake;
        c.setUp(fake);
        const StatusReport report = Status(fake);
        EXPECT_EQ(report.exitCode, c.exitCode);
        EXPECT_EQ(report.state, c.state);
        const nlohmann::json json = StatusJson(report);
        EXPECT_EQ(json["status"], c.exitCode);
        EXPECT_EQ(json["state"], c.state);
    }
}

TEST(Status, NamesTheNodesAndWhatIsRecorded) {
    FakeAccessSystem fake;
    ASSERT_EQ(Allow(fake).exitCode, kExitOk);
    // After allowing, the speaker is unplugged. State says no speaker, but the report still lists
    // the recorded node as absent and recorded, with the record's INF and thumbprint.
    fake.Find(kSpeakerHid)->present = false;
    const nlohmann::json json = StatusJson(Status(fake));
    EXPECT_EQ(json["state"], "no-speaker");
    ASSERT_EQ(json["speakers"].size(), 1u);
    EXPECT_EQ(json["speakers"][0]["instanceId"], kSpeakerHid);
    EXPECT_EQ(json["speakers"][0]["present"], false);
    EXPECT_EQ(json["speakers"][0]["recorded"], true);
    EXPECT_EQ(json["record"]["publishedInf"], "oem12.inf");
    EXPECT_EQ(json["record"]["thumbprint"], "THUMBPRINT1");
}

TEST(HelperCommandLine, RunsTheCommandAndKeepsItsLastWords) {
    FakeAccessSystem fake;
    std::string out;
    // RunHelper writes the command's output into out and returns its exit code; for status that
    // output is the JSON report.
    EXPECT_EQ(RunHelper(fake, {"status"}, out), kStatusNotAllowed);
    EXPECT_EQ(nlohmann::json::parse(out)["state"], "not-allowed");

    EXPECT_EQ(RunHelper(fake, {"allow"}, out), kExitOk);
    // After allow, out is the run's text as kept in fake.lastRun, plus a newline.
    EXPECT_EQ(fake.lastRun + "\n", out);
    EXPECT_EQ(RunHelper(fake, {"status"}, out), kStatusAllowed);
    // A later status carries that last run's text in its JSON.
    EXPECT_EQ(nlohmann::json::parse(out)["lastRun"], fake.lastRun);

    // An uninstall's remove --all leaves no key behind; a failed one says why.
    fake.Fail("RemoveFromDriverStore");
    EXPECT_EQ(RunHelper(fake, {"remove", "--all"}, out), kExitFailed);
    EXPECT_TRUE(fake.keyExists);
    EXPECT_NE(fake.lastRun.find("oem12.inf"), std::string::npos);
    fake.failAfter.clear();
    // A successful remove --all deletes the key, and a repeat with nothing left keeps it deleted.
    EXPECT_EQ(RunHelper(fake, {"remove", "--all"}, out), kExitOk);
    EXPECT_FALSE(fake.keyExists);
    EXPECT_EQ(RunHelper(fake, {"remove", "--all"}, out), kExitOk);
    EXPECT_FALSE(fake.keyExists);
}

TEST(HelperCommandLine, RefusesWhatItDoesNotKnow) {
    // An empty command, an unknown one, a flag on a command that takes none, an unknown flag and a
    // doubled flag are all refused. Each gives kExitUsage and usage text, and no system call is
    // made.
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{},
                                               {"bind"},
                                               {"allow", "--all"},
                                               {"status", "--all"},
                                               {"remove", "--force"},
                                               {"remove", "--all", "--all"}}) {
        FakeAccessSystem fake;
        std::string out;
        EXPECT_EQ(RunHelper(fake, args, out), kExitUsage);
        // rfind with start position 0 only tries a match at the beginning, so this checks that the
        // output starts with "usage:".
        EXPECT_EQ(out.rfind("usage:", 0), 0u);
        EXPECT_TRUE(fake.calls.empty());
    }
}

// --- the package against the program's own constants ---------------------------------------

TEST(DriverPackage, TheInfMatchesTheHidInterfaceAndTheInterfaceGuidTheProgramsKnow) {
    // Opening in binary mode keeps CR bytes, which the CRLF check below needs; text mode on
    // Windows would turn CRLF into LF.
    std::ifstream in(DORMANE_WINUSB_INF, std::ios::binary);
    ASSERT_TRUE(in) << DORMANE_WINUSB_INF;
    const std::string inf((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Every model line names exactly the hardware ID of the shared constant, in both
    // architectures' sections, and no REV_ field.
    const std::regex model(R"(^%SpeakerAccess%\s*=\s*SpeakerAccess_Install,\s*(\S+)\s*$)",
                           std::regex::multiline);
    std::vector<std::string> ids;
    for (auto it = std::sregex_iterator(inf.begin(), inf.end(), model);
         it != std::sregex_iterator(); ++it)
        ids.push_back((*it)[1]);
    // Exactly two model lines, one per architecture section, both naming the shared hardware ID.
    EXPECT_EQ(ids, (std::vector<std::string>{dormane::kSpeakerAccessHardwareId,
                                             dormane::kSpeakerAccessHardwareId}));
    // The buffer fits "&MI_", two hex digits and the terminator. Interface 2, for example, gives
    // "&MI_02", which must appear in the shared hardware ID.
    char mi[8];
    std::snprintf(mi, sizeof mi, "&MI_%02X", dormane::kSpeakerHidInterface);
    EXPECT_NE(std::string(dormane::kSpeakerAccessHardwareId).find(mi), std::string::npos);
    // In an INF a ';' starts a comment, so REV_ is allowed only after a ';' on the same line.
    const std::regex revOutsideComments(R"(^[^;\r\n]*REV_)", std::regex::multiline);
    EXPECT_FALSE(std::regex_search(inf, revOutsideComments));
    EXPECT_NE(inf.find(std::string("DeviceInterfaceGUIDs,0x10000,\"") +
                       dormane::kSpeakerInterfaceGuid + "\""),
              std::string::npos);
    // These are literal searches, so the spacing inside each expected line must match the INF
    // exactly.
    for (const char* line :
         {"Class       = USBDevice", "PnpLockdown = 1", "Include = winusb.inf",
          "Needs   = WINUSB.NT", "CatalogFile = dormane-winusb.cat", "NTamd64", "NTarm64"})
        EXPECT_NE(inf.find(line), std::string::npos) << line;
    // Windows reads an INF as ASCII with CRLF line ends.
    EXPECT_TRUE(std::all_of(inf.begin(), inf.end(),
                            [](char c) { return static_cast<unsigned char>(c) < 0x80; }));
    // Any LF not preceded by CR means a bare LF line end.
    EXPECT_EQ(std::regex_search(inf, std::regex("[^\r]\n")), false);
}

// --- the catalog's trust list, which the helper signs --------------------------------------

namespace {

// Tlv builds one DER element: tag, length and body. Lengths under 0x80 take one byte; longer ones
// take 0x82 and two big-endian bytes. A 300-byte body gives 0x82 0x01 0x2C. Bodies are assumed to
// stay under 65536 bytes.
std::vector<uint8_t> Tlv(uint8_t tag, const std::vector<uint8_t>& body) {
    std::vector<uint8_t> out = {tag};
    if (body.size() < 0x80) {
        out.push_back(static_cast<uint8_t>(body.size()));
    } else {
        out.push_back(0x82);
        out.push_back(static_cast<uint8_t>(body.size() >> 8));
        out.push_back(static_cast<uint8_t>(body.size()));
    }
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// Cat concatenates encoded elements into one body.
std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

const std::vector<uint8_t> kSignedDataOid =
    Tlv(0x06, {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02});
const std::vector<uint8_t> kTrustListOid =
    Tlv(0x06, {0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x0A, 0x01});
const std::vector<uint8_t> kDataOid =
    Tlv(0x06, {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x01});

// A catalog as the build makes it, around trustList, with the OIDs given.
std::vector<uint8_t> CatalogAround(const std::vector<uint8_t>& trustList,
                                   const std::vector<uint8_t>& outerOid = kSignedDataOid,
                                   const std::vector<uint8_t>& innerOid = kTrustListOid) {
    // The SignedData has version 1, an empty digest algorithm set, the content info holding the
    // inner OID and the trust list under [0], and an empty signer set.
    const std::vector<uint8_t> signedData =
        Tlv(0x30, Cat({Tlv(0x02, {1}), Tlv(0x31, {}),
                       Tlv(0x30, Cat({innerOid, Tlv(0xA0, trustList)})), Tlv(0x31, {})}));
    // The outer content info wraps the SignedData under [0] after the outer OID.
    return Tlv(0x30, Cat({outerOid, Tlv(0xA0, signedData)}));
}

} // namespace

TEST(CatalogTrustList, IsTheWholeTrustListInsideTheSignedData) {
    // Long enough for two-byte lengths, as the real catalog has.
    std::vector<uint8_t> body(300);
    // A 300-byte body forces two-byte lengths at every level.
    for (size_t i = 0; i < body.size(); ++i)
        body[i] = static_cast<uint8_t>(i);
    // CatalogTrustList must return the whole trust-list element, tag and length included, not just
    // its contents.
    const std::vector<uint8_t> trustList = Tlv(0x30, Tlv(0x04, body));
    std::vector<uint8_t> got;
    ASSERT_TRUE(CatalogTrustList(CatalogAround(trustList), got));
    EXPECT_EQ(got, trustList);
}

TEST(CatalogTrustList, RefusesWhatIsNotACatalog) {
    const std::vector<uint8_t> trustList = Tlv(0x30, Tlv(0x04, {1, 2, 3}));
    // Dropping the last byte leaves the outer length claiming more than is there.
    std::vector<uint8_t> truncated = CatalogAround(trustList);
    truncated.pop_back();
    // One extra byte after a complete catalog must also be refused.
    std::vector<uint8_t> trailing = CatalogAround(trustList);
    trailing.push_back(0);
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    for (const Case& c :
         {Case{"empty", {}}, Case{"truncated", truncated}, Case{"bytes after it", trailing},
          Case{"not signed data", CatalogAround(trustList, kDataOid)},
          Case{"no trust list inside", CatalogAround(trustList, kSignedDataOid, kDataOid)},
          Case{"a trust list that is no SEQUENCE", CatalogAround(Tlv(0x04, {1, 2, 3}))}}) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> got = {9};
        EXPECT_FALSE(CatalogTrustList(c.bytes, got));
    }
}

// The helper signs the trust list detached and puts it into the message itself, so that what
// is digested is what PKCS#7 says (the contents octets), whatever CryptMsg would digest.
TEST(CatalogTrustList, ASignatureMadeDetachedGetsTheTrustListPutIn) {
    // At 400 bytes every enclosing length needs the two-byte form, so each header's width differs
    // from the detached message's.
    std::vector<uint8_t> body(400, 0x5A); // long enough to change every length's width
    const std::vector<uint8_t> trustList = Tlv(0x30, Tlv(0x04, body));
    std::vector<uint8_t> contents;
    // TrustListContents strips the outer SEQUENCE header and leaves the contents octets that
    // PKCS#7 digests, here Tlv(0x04, body).
    ASSERT_TRUE(TrustListContents(trustList, contents));
    EXPECT_EQ(contents, Tlv(0x04, body));

    const std::vector<uint8_t> certificates = Tlv(0xA0, Tlv(0x30, {1, 2, 3, 4}));
    const std::vector<uint8_t> signers = Tlv(0x31, Tlv(0x30, {5, 6, 7}));
    const std::vector<uint8_t> digestAlgorithms = Tlv(0x31, Tlv(0x30, {8, 9}));
    // detachedWith builds the same SignedData around whatever content info is given. A detached
    // one carries only the OID.
    const auto detachedWith = [&](const std::vector<uint8_t>& contentInfo) {
        return Tlv(0x30, Cat({kSignedDataOid,
                              Tlv(0xA0, Tlv(0x30, Cat({Tlv(0x02, {1}), digestAlgorithms,
                                                       contentInfo, certificates, signers})))}));
    };
    std::vector<uint8_t> catalog;
    // AttachTrustList puts [0] trustList into the content info and re-encodes every enclosing
    // length. The content info grows from 13 to 427 bytes, and its length header from one byte to
    // three.
    ASSERT_TRUE(AttachTrustList(detachedWith(Tlv(0x30, kTrustListOid)), trustList, catalog));
    EXPECT_EQ(catalog, detachedWith(Tlv(0x30, Cat({kTrustListOid, Tlv(0xA0, trustList)}))));
    std::vector<uint8_t> back;
    // The attached catalog must read back through CatalogTrustList to the same trust list.
    ASSERT_TRUE(CatalogTrustList(catalog, back));
    EXPECT_EQ(back, trustList);

    // Refused: a content info with the wrong OID, and one that already carries a trust list.
    for (const std::vector<uint8_t>& contentInfo :
         {Tlv(0x30, kDataOid), Tlv(0x30, Cat({kTrustListOid, Tlv(0xA0, trustList)}))}) {
        std::vector<uint8_t> out;
        EXPECT_FALSE(AttachTrustList(detachedWith(contentInfo), trustList, out));
    }
    // Input that is not a SEQUENCE has no contents to hand out and is refused.
    EXPECT_FALSE(TrustListContents(Tlv(0x04, body), contents));
}
