#pragma once

#include "SpeakerLock.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Everything of Windows that letting Dormane reach the speaker touches, as one table of calls:
// SetupAPI and the configuration manager for the device nodes, newdev and the driver store for
// the package, CryptoAPI for the certificate and the catalog's signature, the registry for the
// record. The sequences over it (Access.cpp) are plain C++ and are tested over a fake on every
// platform; the real table is accesssystem_win32.cpp.
namespace dormane::access {

// The machine stores a certificate goes to: trusted as a root, and as a publisher whose
// driver packages install without asking.
enum class CertStore { Root, TrustedPublisher };

// One device node of the USB bus.
struct Node {
    std::string instanceId;                 // USB\VID_0D8C&PID_0082&MI_02\7&1A2B&0&0002
    std::string parentInstanceId;           // the composite device it is an interface of
    std::vector<std::string> hardwareIds;   // most specific first
    std::vector<std::string> compatibleIds; // USB\Class_03&SubClass_00&Prot_00 ...
    std::string service;                    // the driver it runs on now: HidUsb, WinUSB ...
    std::string driverInf;                  // the INF that driver came from: input.inf, oem7.inf
    bool present = true;                    // plugged in now
};

// What an Allow did, kept by Windows for the next Remove: written before each step that
// leaves something behind, so that even a run that was cut off can be undone.
struct Record {
    std::string thumbprint;           // the certificate, SHA-1 of its DER, upper-case hex
    std::string publishedInf;         // the package's name in the driver store: oem12.inf
    std::vector<std::string> devices; // the nodes given to WinUSB, by instance ID
    bool Empty() const { return thumbprint.empty() && publishedInf.empty() && devices.empty(); }
    bool operator==(const Record&) const = default;
};

class System {
public:
    virtual ~System() = default;

    // The machine runs Windows on ARM64, which installs no driver package signed on it.
    virtual bool NativeArm64() = 0;
    // Every node of the USB bus, present or not: a node given to WinUSB on a port the speaker
    // is not plugged into now is still listed, with present false.
    virtual bool ListUsbNodes(std::vector<Node>& out, uint32_t& error) = 0;

    // A file of the package shipped beside the program: the INF or its catalog.
    virtual bool ReadPackageFile(const std::string& name, std::vector<uint8_t>& bytes,
                                 uint32_t& error) = 0;

    // A key that exists only in this process's memory and a self-signed code-signing
    // certificate for it, named subject; thumbprint receives the certificate's.
    virtual bool CreateSigningKey(const std::string& subject, std::string& thumbprint,
                                  uint32_t& error) = 0;
    // The catalog's trust list, signed with that key, with the certificate inside.
    virtual bool SignCatalog(const std::vector<uint8_t>& catalog, std::vector<uint8_t>& signedOut,
                             uint32_t& error) = 0;
    // Destroys the key: nothing more can be signed with it. Safe to call at any time.
    virtual void DestroySigningKey() = 0;
    // Adds the certificate CreateSigningKey made to a machine store.
    virtual bool AddCertificate(CertStore store, uint32_t& error) = 0;
    // Deletes the certificate with this thumbprint; true when it is not there (any more).
    virtual bool DeleteCertificate(CertStore store, const std::string& thumbprint,
                                   uint32_t& error) = 0;
    virtual bool HasCertificate(CertStore store, const std::string& thumbprint) = 0;

    // Lays the INF and the signed catalog out in a new folder only administrators can write;
    // infPath receives the INF's path there.
    virtual bool StagePackage(const std::vector<uint8_t>& inf, const std::vector<uint8_t>& catalog,
                              std::string& infPath, uint32_t& error) = 0;
    // Removes that folder again; safe when there is none.
    virtual void RemoveStagedPackage() = 0;
    // SetupCopyOEMInf: the staged package into the driver store; publishedInf receives the
    // name Windows gave it (oem12.inf).
    virtual bool AddToDriverStore(const std::string& infPath, std::string& publishedInf,
                                  uint32_t& error) = 0;
    // SetupUninstallOEMInf; true also when the package is not there (any more).
    virtual bool RemoveFromDriverStore(const std::string& publishedInf, uint32_t& error) = 0;
    virtual bool InDriverStore(const std::string& publishedInf) = 0;

    // DiInstallDevice: the package's driver on that one node, whatever Windows would rank
    // first. rebootNeeded when Windows finishes it only after a restart.
    virtual bool InstallOnNode(const std::string& instanceId, const std::string& publishedInf,
                               bool& rebootNeeded, uint32_t& error) = 0;
    // DiUninstallDevice: the node goes, and with it the driver it had; true also when the node
    // is not there (any more).
    virtual bool UninstallNode(const std::string& instanceId, uint32_t& error) = 0;
    // CM_Reenumerate_DevNode on a composite device: Windows finds its interfaces again and
    // gives each the best driver it has.
    virtual bool Reenumerate(const std::string& instanceId, uint32_t& error) = 0;
    // Waits up to timeoutMs for the package's WinUSB device interface on that node.
    virtual bool WaitForInterface(const std::string& instanceId, int timeoutMs, std::string& path,
                                  uint32_t& error) = 0;
    // Opens the interface with WinUSB and reads the probe register, as the attach does.
    virtual bool ProbeSpeaker(const std::string& interfacePath, uint32_t& error) = 0;

    // The record under HKLM\Software\Dormane\Access; an empty one when there is none.
    virtual bool ReadRecord(Record& out, uint32_t& error) = 0;
    virtual bool WriteRecord(const Record& record, uint32_t& error) = 0;
    // Deletes the whole key, the last run's words with it; true also when there is none.
    virtual bool DeleteRecord(uint32_t& error) = 0;
    // One line that says how the last allow or remove ended, for whoever started it.
    virtual void WriteLastRun(const std::string& text) = 0;
    virtual std::string LastRun() = 0;

    // Makes sure no program drives the speaker (the composite device the node belongs to,
    // by its key), waiting a little for one that does: Busy when it goes on.
    virtual LockResult LockSpeaker(const std::string& key, std::unique_ptr<SpeakerLock>& lock,
                                   SpeakerLockHolder& holder, std::string& reason) = 0;

    // The system's sentence for an error code.
    virtual std::string ErrorText(uint32_t error) = 0;
};

// SetupAPI, newdev, CryptoAPI and the registry themselves (accesssystem_win32.cpp), with the
// package files looked for in packageFolder.
std::unique_ptr<System> MakeRealSystem(const std::string& packageFolder);

} // namespace dormane::access
