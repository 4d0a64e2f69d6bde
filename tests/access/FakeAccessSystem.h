#pragma once

// Windows as the access helper sees it, kept in memory: device nodes that change driver,
// certificate stores, the driver store, the record. It behaves as Windows does where the
// sequence depends on it (a package installs only with its catalog signed by a trusted
// certificate, an uninstalled node comes back on re-enumeration with the best driver there
// is) and logs every call, so that tests check the order of steps; any call can be made to
// fail.
#include "AccessSystem.h"
#include "SpeakerIdentity.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace accesstest {

using dormane::LockResult;
using dormane::SpeakerLock;
using dormane::SpeakerLockHolder;
using dormane::access::CertStore;
using dormane::access::Node;
using dormane::access::Record;

inline constexpr const char* kSpeakerParent = "USB\\VID_0D8C&PID_0082\\5&1F&0&3";
inline constexpr const char* kSpeakerHid = "USB\\VID_0D8C&PID_0082&MI_02\\7&1A2B&0&0002";
inline constexpr const char* kSpeakerAudio = "USB\\VID_0D8C&PID_0082&MI_00\\7&1A2B&0&0000";
inline constexpr uint32_t kFakeError = 0x1234;

// The speaker's HID interface node on a port (a parent instance ID of its own).
inline Node HidNode(const std::string& instanceId = kSpeakerHid,
                    const std::string& parent = kSpeakerParent, bool present = true) {
    Node node;
    node.instanceId = instanceId;
    node.parentInstanceId = parent;
    node.hardwareIds = {"USB\\VID_0D8C&PID_0082&REV_0813&MI_02", dormane::kSpeakerAccessHardwareId};
    node.compatibleIds = {"USB\\Class_03&SubClass_00&Prot_00", "USB\\Class_03&SubClass_00",
                          "USB\\Class_03"};
    node.service = "HidUsb";
    node.driverInf = "input.inf";
    node.present = present;
    return node;
}

// The speaker as Windows lists it: the composite device, its audio interface on Windows'
// audio driver, its HID interface on Windows' HID driver; and a mouse beside it.
inline std::vector<Node> SpeakerOnUsb() {
    Node composite;
    composite.instanceId = kSpeakerParent;
    composite.parentInstanceId = "USB\\ROOT_HUB30\\4&2A&0&0";
    composite.hardwareIds = {"USB\\VID_0D8C&PID_0082&REV_0813", "USB\\VID_0D8C&PID_0082"};
    composite.compatibleIds = {"USB\\DevClass_00&SubClass_00", "USB\\COMPOSITE"};
    composite.service = "usbccgp";
    composite.driverInf = "usb.inf";
    Node audio;
    audio.instanceId = kSpeakerAudio;
    audio.parentInstanceId = kSpeakerParent;
    audio.hardwareIds = {"USB\\VID_0D8C&PID_0082&REV_0813&MI_00", "USB\\VID_0D8C&PID_0082&MI_00"};
    audio.compatibleIds = {"USB\\Class_01&SubClass_01&Prot_00", "USB\\Class_01"};
    audio.service = "usbaudio";
    audio.driverInf = "wdma_usb.inf";
    Node mouse;
    mouse.instanceId = "USB\\VID_046D&PID_C077\\5&AA&0&1";
    mouse.parentInstanceId = "USB\\ROOT_HUB30\\4&2A&0&0";
    mouse.hardwareIds = {"USB\\VID_046D&PID_C077&REV_7200", "USB\\VID_046D&PID_C077"};
    mouse.compatibleIds = {"USB\\Class_03&SubClass_01&Prot_02", "USB\\Class_03"};
    mouse.service = "HidUsb";
    mouse.driverInf = "input.inf";
    return {composite, audio, HidNode(), mouse};
}

class FakeAccessSystem final : public dormane::access::System {
public:
    std::vector<Node> nodes = SpeakerOnUsb();
    bool arm64 = false;
    std::map<CertStore, std::set<std::string>> stores;
    std::set<std::string> driverStore;
    std::optional<Record> record;
    std::string lastRun;
    bool keyExists = false;         // HKLM\Software\Dormane\Access
    std::set<std::string> busyKeys; // speaker locks another process holds
    bool rebootOnInstall = false;

    // The calls made, in order: "AddCertificate:root", "InstallOnNode:<id>" ...
    std::vector<std::string> calls;
    // Calls that fail (by the name they are logged with, or its part before the colon), and
    // after how many successful ones.
    std::map<std::string, int> failAfter;
    void Fail(const std::string& call, int after = 0) { failAfter[call] = after; }

    // What the fake tracks beyond Windows: the key is alive, a package is staged, the
    // catalog it holds was signed, Windows looked at a node while our package was there.
    bool keyAlive = false;
    bool staged = false;
    std::string stagedSigner;
    bool reenumeratedWithPackage = false;

    // --- the table ---
    bool NativeArm64() override {
        Log("NativeArm64");
        return arm64;
    }

    bool ListUsbNodes(std::vector<Node>& out, uint32_t& error) override {
        if (Failing("ListUsbNodes", error))
            return false;
        out = nodes;
        return true;
    }

    bool ReadPackageFile(const std::string& name, std::vector<uint8_t>& bytes,
                         uint32_t& error) override {
        if (Failing("ReadPackageFile:" + name, error))
            return false;
        if (name != "dormane-winusb.inf" && name != "dormane-winusb.cat") {
            error = 2;
            return false;
        }
        bytes.assign(name.begin(), name.end());
        return true;
    }

    bool CreateSigningKey(const std::string& subject, std::string& thumbprint,
                          uint32_t& error) override {
        if (Failing("CreateSigningKey", error))
            return false;
        subjects.push_back(subject);
        m_current = "THUMBPRINT" + std::to_string(++m_certificates);
        thumbprint = m_current;
        keyAlive = true;
        return true;
    }

    bool SignCatalog(const std::vector<uint8_t>& catalog, std::vector<uint8_t>& signedOut,
                     uint32_t& error) override {
        if (Failing("SignCatalog", error))
            return false;
        if (!keyAlive) {
            error = 0x8009000D; // NTE_NO_KEY
            return false;
        }
        signedOut = catalog;
        const std::string mark = "|signed-by:" + m_current;
        signedOut.insert(signedOut.end(), mark.begin(), mark.end());
        return true;
    }

    void DestroySigningKey() override {
        Log("DestroySigningKey");
        keyAlive = false;
    }

    bool AddCertificate(CertStore store, uint32_t& error) override {
        if (Failing(std::string("AddCertificate:") + Name(store), error))
            return false;
        stores[store].insert(m_current);
        return true;
    }

    bool DeleteCertificate(CertStore store, const std::string& thumbprint,
                           uint32_t& error) override {
        if (Failing(std::string("DeleteCertificate:") + Name(store), error))
            return false;
        stores[store].erase(thumbprint);
        return true;
    }

    bool HasCertificate(CertStore store, const std::string& thumbprint) override {
        return stores[store].count(thumbprint) != 0;
    }

    bool StagePackage(const std::vector<uint8_t>& inf, const std::vector<uint8_t>& catalog,
                      std::string& infPath, uint32_t& error) override {
        if (Failing("StagePackage", error))
            return false;
        const std::string text(catalog.begin(), catalog.end());
        const size_t at = text.find("|signed-by:");
        stagedSigner = at == std::string::npos ? "" : text.substr(at + 11);
        staged = !inf.empty();
        infPath = "C:\\Windows\\Temp\\dormane-access-1\\dormane-winusb.inf";
        return true;
    }

    void RemoveStagedPackage() override {
        Log("RemoveStagedPackage");
        staged = false;
    }

    bool AddToDriverStore(const std::string& infPath, std::string& publishedInf,
                          uint32_t& error) override {
        if (Failing("AddToDriverStore", error))
            return false;
        // Windows installs a package only when its catalog's signer is trusted; otherwise it
        // would ask, which a silent installer must never make it do.
        if (!staged || infPath.empty() || stagedSigner.empty() ||
            !stores[CertStore::Root].count(stagedSigner) ||
            !stores[CertStore::TrustedPublisher].count(stagedSigner)) {
            error = 0xE0000242; // ERROR_SIGNATURE_OSATTRIBUTE_MISMATCH, say
            return false;
        }
        publishedInf = "oem" + std::to_string(++m_packages + 11) + ".inf";
        driverStore.insert(publishedInf);
        return true;
    }

    bool RemoveFromDriverStore(const std::string& publishedInf, uint32_t& error) override {
        if (Failing("RemoveFromDriverStore", error))
            return false;
        driverStore.erase(publishedInf);
        return true;
    }

    bool InDriverStore(const std::string& publishedInf) override {
        return driverStore.count(publishedInf) != 0;
    }

    bool InstallOnNode(const std::string& instanceId, const std::string& publishedInf,
                       bool& rebootNeeded, uint32_t& error) override {
        if (Failing("InstallOnNode:" + instanceId, error))
            return false;
        Node* node = Find(instanceId);
        if (!node || !driverStore.count(publishedInf)) {
            error = 0xE000020B; // ERROR_NO_SUCH_DEVINST
            return false;
        }
        node->service = "WinUSB";
        node->driverInf = publishedInf;
        rebootNeeded = rebootOnInstall;
        return true;
    }

    bool UninstallNode(const std::string& instanceId, uint32_t& error) override {
        if (Failing("UninstallNode:" + instanceId, error))
            return false;
        auto it = std::find_if(nodes.begin(), nodes.end(),
                               [&](const Node& n) { return n.instanceId == instanceId; });
        if (it != nodes.end()) {
            if (it->present)
                m_uninstalled.push_back(*it);
            nodes.erase(it);
        }
        return true;
    }

    bool Reenumerate(const std::string& instanceId, uint32_t& error) override {
        if (Failing("Reenumerate:" + instanceId, error))
            return false;
        for (auto it = m_uninstalled.begin(); it != m_uninstalled.end();) {
            if (it->parentInstanceId != instanceId) {
                ++it;
                continue;
            }
            Node back = *it;
            // A self-signed package ranks below Windows' HID driver, but the order is what
            // the tests watch: Windows must not see ours while it chooses.
            if (!driverStore.empty())
                reenumeratedWithPackage = true;
            back.service = "HidUsb";
            back.driverInf = "input.inf";
            nodes.push_back(back);
            it = m_uninstalled.erase(it);
        }
        return true;
    }

    bool WaitForInterface(const std::string& instanceId, int timeoutMs, std::string& path,
                          uint32_t& error) override {
        if (Failing("WaitForInterface:" + instanceId, error))
            return false;
        const Node* node = Find(instanceId);
        if (!node || node->service != "WinUSB" || timeoutMs <= 0) {
            error = 121; // ERROR_SEM_TIMEOUT
            return false;
        }
        path = "\\\\?\\usb#vid_0d8c&pid_0082&mi_02#7&1a2b&0&0002#" +
               std::string(dormane::kSpeakerInterfaceGuid);
        return true;
    }

    bool ProbeSpeaker(const std::string& interfacePath, uint32_t& error) override {
        if (Failing("ProbeSpeaker", error))
            return false;
        return !interfacePath.empty();
    }

    bool ReadRecord(Record& out, uint32_t& error) override {
        if (Failing("ReadRecord", error))
            return false;
        out = record.value_or(Record{});
        return true;
    }

    bool WriteRecord(const Record& r, uint32_t& error) override {
        if (Failing("WriteRecord", error))
            return false;
        record = r;
        keyExists = true;
        return true;
    }

    bool DeleteRecord(uint32_t& error) override {
        if (Failing("DeleteRecord", error))
            return false;
        record.reset();
        lastRun.clear();
        keyExists = false;
        return true;
    }

    void WriteLastRun(const std::string& text) override {
        Log("WriteLastRun");
        lastRun = text;
        keyExists = true;
    }

    std::string LastRun() override { return lastRun; }

    LockResult LockSpeaker(const std::string& key, std::unique_ptr<SpeakerLock>& lock,
                           SpeakerLockHolder& holder, std::string&) override {
        Log("LockSpeaker:" + key);
        if (busyKeys.count(key)) {
            holder.pid = 4242;
            holder.program = "dormane-cli";
            return LockResult::Busy;
        }
        lock = std::make_unique<HeldLock>(*this);
        ++locksHeld;
        return LockResult::Taken;
    }

    std::string ErrorText(uint32_t error) override { return "error " + std::to_string(error); }

    // --- what the tests look at ---
    std::vector<std::string> subjects;
    int locksHeld = 0;

    Node* Find(const std::string& instanceId) {
        for (Node& n : nodes)
            if (n.instanceId == instanceId)
                return &n;
        return nullptr;
    }
    // How many calls whose log entry begins with prefix were made.
    int Count(const std::string& prefix) const {
        return static_cast<int>(std::count_if(
            calls.begin(), calls.end(), [&](const auto& c) { return c.rfind(prefix, 0) == 0; }));
    }
    // Where the first call beginning with prefix came, or -1.
    int IndexOf(const std::string& prefix) const {
        for (size_t i = 0; i < calls.size(); ++i)
            if (calls[i].rfind(prefix, 0) == 0)
                return static_cast<int>(i);
        return -1;
    }

private:
    class HeldLock final : public SpeakerLock {
    public:
        explicit HeldLock(FakeAccessSystem& system) : m_system(system) {}
        ~HeldLock() override { --m_system.locksHeld; }

    private:
        FakeAccessSystem& m_system;
    };

    static const char* Name(CertStore store) {
        return store == CertStore::Root ? "root" : "trusted-publisher";
    }

    void Log(const std::string& call) { calls.push_back(call); }

    bool Failing(const std::string& call, uint32_t& error) {
        Log(call);
        for (const std::string& key : {call, call.substr(0, call.find(':'))}) {
            auto it = failAfter.find(key);
            if (it == failAfter.end())
                continue;
            if (it->second-- > 0)
                return false; // still to pass
            error = kFakeError;
            return true;
        }
        return false;
    }

    std::string m_current;
    int m_certificates = 0;
    int m_packages = 0;
    std::vector<Node> m_uninstalled;
};

} // namespace accesstest
