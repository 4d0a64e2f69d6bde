// The access helper's table of calls on Windows itself: SetupAPI and the configuration
// manager for the nodes, newdev for binding a driver to one node, the driver store, CryptoAPI
// for the certificate and the catalog's signature, the registry for the record.
#include "Access.h"

#include "SpeakerIdentity.h"
#include "WinDeviceList.h"
#include "WinText.h"
#include "WinUsbSystem.h"

// initguid first: it makes devpkey.h define the property keys here.
#include <initguid.h>

#include <cfgmgr32.h>
#include <devpkey.h>
#include <objbase.h>
#include <sddl.h>
#include <setupapi.h>
#include <wincrypt.h>

#include <chrono>
#include <cstdio>
#include <cwchar>
#include <thread>

namespace dormane::access {

namespace {

using win::Narrow;
using win::Widen;

// The record sits under HKEY_LOCAL_MACHINE, so writing it needs elevation while reading it does
// not; kProductKey is its parent key, which DeleteRecord tries to remove afterwards.
constexpr const wchar_t* kRecordKey = L"Software\\Dormane\\Access";
constexpr const wchar_t* kProductKey = L"Software\\Dormane";
// CryptMsg calls take both encodings together; Encode passes the X.509 encoding alone.
constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
constexpr const char* kOidTrustList = "1.3.6.1.4.1.311.10.1";       // szOID_CTL
constexpr const char* kOidStatementType = "1.3.6.1.4.1.311.2.1.11"; // SPC_STATEMENT_TYPE
constexpr const char* kOidOpusInfo = "1.3.6.1.4.1.311.2.1.12";      // SPC_SP_OPUS_INFO
constexpr const char* kOidSigningTime = "1.2.840.113549.1.9.5";
constexpr const char* kOidSha256 = "2.16.840.1.101.3.4.2.1";
constexpr const char* kOidSha256Rsa = "1.2.840.113549.1.1.11";
constexpr const char* kOidCodeSigning = "1.3.6.1.5.5.7.3.3";
constexpr USHORT kMachineArm64 = 0xAA64; // IMAGE_FILE_MACHINE_ARM64
// CryptGenKey takes the key length in the upper 16 bits of its flags, hence the shift: 3072 << 16
// = 0x0C000000.
constexpr int kKeyBits = 3072;
// Added to the year of the start date in CreateSigningKey.
constexpr int kCertificateYears = 20;

// DiInstallDevice and DiUninstallDevice (Windows 7 and later) are looked up in newdev.dll when
// they are needed: the import library of the build does not name them.
using DiInstallDeviceFn = BOOL(WINAPI*)(HWND, HDEVINFO, PSP_DEVINFO_DATA, PSP_DRVINFO_DATA_W, DWORD,
                                        PBOOL);
using DiUninstallDeviceFn = BOOL(WINAPI*)(HWND, HDEVINFO, PSP_DEVINFO_DATA, DWORD, PBOOL);

// The function-local static belongs to each instantiation, so DiInstallDeviceFn and
// DiUninstallDeviceFn each load newdev.dll once on first use and never free it. A missing DLL or
// export gives nullptr, which callers turn into ERROR_PROC_NOT_FOUND; the cast through void* turns
// the FARPROC into the typed pointer.
template <typename Fn> Fn NewdevFunction(const char* name) {
    // From the system folder only: never a newdev.dll planted beside the program.
    static HMODULE newdev = LoadLibraryExW(L"newdev.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    return newdev ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(newdev, name)))
                  : nullptr;
}

using win::DeviceList;

// Owns one local machine certificate store handle for a scope. A read-only open of a store that
// does not exist gives a null handle, so every user checks Get() first; copying is deleted so the
// handle is closed exactly once.
class Store {
public:
    // A store opened for writing is made when the machine has none yet.
    Store(CertStore which, bool write)
        : m_store(CertOpenStore(
              CERT_STORE_PROV_SYSTEM_W, 0, 0,
              CERT_SYSTEM_STORE_LOCAL_MACHINE |
                  (write ? 0 : CERT_STORE_READONLY_FLAG | CERT_STORE_OPEN_EXISTING_FLAG),
              which == CertStore::Root ? L"Root" : L"TrustedPublisher")) {}
    ~Store() {
        if (m_store)
            CertCloseStore(m_store, 0);
    }
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;
    HCERTSTORE Get() const { return m_store; }

private:
    HCERTSTORE m_store;
};

// Narrows GetLastError to the uint32_t that the System interface's error out-parameters use.
uint32_t LastError() {
    return GetLastError();
}

// Splits a wide multi-string: each string ends at one nul and an empty string ends the list, so
// "a\0b\0\0" gives {"a", "b"}. A buffer whose first character is nul gives an empty list, a last
// string with no terminator runs to the end of the buffer, and an odd trailing byte is dropped by
// the division.
std::vector<std::string> MultiString(const BYTE* data, size_t bytes) {
    std::vector<std::string> out;
    std::wstring text(reinterpret_cast<const wchar_t*>(data), bytes / sizeof(wchar_t));
    size_t at = 0;
    while (at < text.size() && text[at] != L'\0') {
        const size_t end = text.find(L'\0', at);
        out.push_back(Narrow(text.substr(at, end == std::wstring::npos ? end : end - at)));
        if (end == std::wstring::npos)
            break;
        at = end + 1;
    }
    return out;
}

// The first call, with no buffer, only learns the size needed; a size of 0 means the property is
// absent. The second call reads it into a buffer padded with 4 zero bytes, two wide nuls, so
// MultiString finds an end even if the value has no terminator. A single-string property such as
// SPDRP_SERVICE comes back as one element.
std::vector<std::string> RegistryStrings(HDEVINFO set, SP_DEVINFO_DATA& device, DWORD property) {
    DWORD needed = 0;
    SetupDiGetDeviceRegistryPropertyW(set, &device, property, nullptr, nullptr, 0, &needed);
    if (needed == 0)
        return {};
    std::vector<BYTE> buffer(needed + 4, 0);
    if (!SetupDiGetDeviceRegistryPropertyW(set, &device, property, nullptr, buffer.data(), needed,
                                           nullptr))
        return {};
    return MultiString(buffer.data(), buffer.size());
}

// The zeroed buffer holds MAX_DEVICE_ID_LEN+1 characters, but only one character less is offered
// to the call, so a nul always stays at the end. Failure, a value that does not fit, or a type
// other than a string all give "".
std::string StringProperty(HDEVINFO set, SP_DEVINFO_DATA& device, const DEVPROPKEY& key) {
    DEVPROPTYPE type = 0;
    wchar_t value[MAX_DEVICE_ID_LEN + 1] = {};
    if (!SetupDiGetDevicePropertyW(set, &device, &key, &type, reinterpret_cast<BYTE*>(value),
                                   sizeof value - sizeof(wchar_t), nullptr, 0) ||
        type != DEVPROP_TYPE_STRING)
        return {};
    return Narrow(value);
}

// Only MAX_DEVICE_ID_LEN characters are offered, leaving the extra zeroed slot as terminator;
// failure gives "".
std::string InstanceIdOf(HDEVINFO set, SP_DEVINFO_DATA& device) {
    wchar_t id[MAX_DEVICE_ID_LEN + 1] = {};
    return SetupDiGetDeviceInstanceIdW(set, &device, id, MAX_DEVICE_ID_LEN, nullptr)
               ? Narrow(id)
               : std::string();
}

// GetWindowsDirectoryW returns 0 on failure and the size needed when MAX_PATH is too small; either
// way C:\Windows is used instead.
std::wstring WindowsFolder() {
    wchar_t folder[MAX_PATH] = {};
    const UINT n = GetWindowsDirectoryW(folder, MAX_PATH);
    return n > 0 && n < MAX_PATH ? std::wstring(folder) : std::wstring(L"C:\\Windows");
}

// A published name of the driver store: oem followed by digits, .inf.
bool IsPublishedName(const std::string& name) {
    // "oem", at least one digit and ".inf" make 8 characters at least, and prefix and suffix
    // compare case-insensitively. The loop checks every character between them: for "oem12.inf", i
    // runs over '1' and '2'. A name with any other character, such as a path separator, is
    // refused, so PublishedPath stays inside the INF folder.
    if (name.size() < 8 || _strnicmp(name.c_str(), "oem", 3) != 0 ||
        _stricmp(name.c_str() + name.size() - 4, ".inf") != 0)
        return false;
    for (size_t i = 3; i + 4 < name.size(); ++i)
        if (name[i] < '0' || name[i] > '9')
            return false;
    return true;
}

// The driver store keeps each published package in the Windows INF folder under the oemN.inf name
// it was given.
std::wstring PublishedPath(const std::string& published) {
    return WindowsFolder() + L"\\INF\\" + Widen(published);
}

// The published INF is ours: Windows keeps the name it had before it was published. A number
// freed by our package may have gone to another one since.
bool IsOurPublishedInf(const std::string& published) {
    // The form is checked before any path is built, so a record value that is not oemN.inf is
    // never looked up and counts as not ours.
    if (!IsPublishedName(published))
        return false;
    const std::wstring path = PublishedPath(published);
    DWORD needed = 0;
    // SP_INF_INFORMATION has variable length: the first call learns its size, the second fills it.
    if (!SetupGetInfInformationW(path.c_str(), INFINFO_INF_NAME_IS_ABSOLUTE, nullptr, 0, &needed) ||
        needed == 0)
        return false;
    std::vector<BYTE> buffer(needed);
    auto* info = reinterpret_cast<SP_INF_INFORMATION*>(buffer.data());
    if (!SetupGetInfInformationW(path.c_str(), INFINFO_INF_NAME_IS_ABSOLUTE, info, needed, nullptr))
        return false;
    SP_ORIGINAL_FILE_INFO_W original{};
    original.cbSize = sizeof original;
    // Index 0 asks for the first INF in the information; the original name is the one the INF had
    // before SetupCopyOEMInf renamed it.
    if (!SetupQueryInfOriginalFileInformationW(info, 0, nullptr, &original))
        return false;
    // The original name may carry a folder, so only its last part is compared, case-insensitively,
    // with kInfName.
    const wchar_t* name = std::wcsrchr(original.OriginalInfName, L'\\');
    name = name ? name + 1 : original.OriginalInfName;
    return _wcsicmp(name, Widen(kInfName).c_str()) == 0;
}

// Two upper-case hex digits per byte: {0xAB, 0x01} gives "AB01", the form Record keeps thumbprints
// in.
std::string Hex(const BYTE* data, DWORD size) {
    std::string text;
    char two[3];
    for (DWORD i = 0; i < size; ++i) {
        std::snprintf(two, sizeof two, "%02X", data[i]);
        text += two;
    }
    return text;
}

// Reverses Hex two characters at a time: "AB01" gives {0xAB, 0x01}. An odd last character is
// ignored.
std::vector<BYTE> FromHex(const std::string& text) {
    std::vector<BYTE> out;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(static_cast<BYTE>(std::strtoul(text.substr(i, 2).c_str(), nullptr, 16)));
    return out;
}

// CryptEncodeObject is called twice: once for the size and once to encode. The second call may
// report fewer bytes, hence the resize. An empty result means failure, and callers test for it.
std::vector<BYTE> Encode(LPCSTR structType, const void* value) {
    DWORD size = 0;
    if (!CryptEncodeObject(X509_ASN_ENCODING, structType, value, nullptr, &size))
        return {};
    std::vector<BYTE> out(size);
    if (!CryptEncodeObject(X509_ASN_ENCODING, structType, value, out.data(), &size))
        return {};
    out.resize(size);
    return out;
}

// Share mode 0 keeps any other open out of the file while it is written; a short write counts as
// failure.
bool WriteWholeFile(const std::wstring& path, const std::vector<uint8_t>& bytes, uint32_t& error) {
    // A new file in a folder only administrators can write: nothing can be there before it.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = LastError();
        return false;
    }
    DWORD written = 0;
    const bool ok =
        WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
        written == bytes.size();
    if (!ok)
        error = LastError();
    CloseHandle(file);
    return ok;
}

// State is kept across calls: CreateSigningKey fills m_provider, m_key and m_cert, which
// SignCatalog and AddCertificate need, and StagePackage sets m_staged for RemoveStagedPackage. The
// destructor destroys the key, frees the certificate and removes the staged folder, so neither
// outlives the object even when a sequence stops partway.
class RealSystem final : public System {
public:
    explicit RealSystem(std::string packageFolder) : m_folder(std::move(packageFolder)) {}
    ~RealSystem() override {
        DestroySigningKey();
        if (m_cert)
            CertFreeCertificateContext(m_cert);
        RemoveStagedPackage();
    }
    RealSystem(const RealSystem&) = delete;
    RealSystem& operator=(const RealSystem&) = delete;

    // IsWow64Process2 is looked up at run time and reports the host's native machine even for an
    // emulated process. Only where kernel32 lacks it does GetNativeSystemInfo's architecture
    // decide.
    bool NativeArm64() override {
        using IsWow64Process2Fn = BOOL(WINAPI*)(HANDLE, USHORT*, USHORT*);
        const auto isWow64Process2 = reinterpret_cast<IsWow64Process2Fn>(reinterpret_cast<void*>(
            GetProcAddress(GetModuleHandleW(L"kernel32"), "IsWow64Process2")));
        USHORT process = 0, native = 0;
        if (isWow64Process2 && isWow64Process2(GetCurrentProcess(), &process, &native))
            return native == kMachineArm64;
        SYSTEM_INFO info{};
        GetNativeSystemInfo(&info);
        return info.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_ARM64;
    }

    // The "USB" enumerator with DIGCF_ALLCLASSES lists every node the USB bus reports, whatever
    // its class. The loop ends at the first index SetupDiEnumDeviceInfo refuses, and the nodes
    // read so far are returned as success.
    bool ListUsbNodes(std::vector<Node>& out, uint32_t& error) override {
        // Without DIGCF_PRESENT: a node of a port the speaker is not plugged into is listed too.
        DeviceList set(SetupDiGetClassDevsW(nullptr, L"USB", nullptr, DIGCF_ALLCLASSES));
        if (!set.Ok()) {
            error = LastError();
            return false;
        }
        out.clear();
        SP_DEVINFO_DATA device{};
        device.cbSize = sizeof device;
        for (DWORD i = 0; SetupDiEnumDeviceInfo(set.Get(), i, &device); ++i) {
            Node node;
            node.instanceId = InstanceIdOf(set.Get(), device);
            node.parentInstanceId = StringProperty(set.Get(), device, DEVPKEY_Device_Parent);
            node.hardwareIds = RegistryStrings(set.Get(), device, SPDRP_HARDWAREID);
            node.compatibleIds = RegistryStrings(set.Get(), device, SPDRP_COMPATIBLEIDS);
            const std::vector<std::string> service =
                RegistryStrings(set.Get(), device, SPDRP_SERVICE);
            // SPDRP_SERVICE holds one string; read through the multi-string helper it is the first
            // element, and "" when absent.
            node.service = service.empty() ? std::string() : service.front();
            node.driverInf = StringProperty(set.Get(), device, DEVPKEY_Device_DriverInfPath);
            ULONG status = 0, problem = 0;
            // Only whether the call succeeds counts; it fails for a node that is not plugged in,
            // and status and problem are not used.
            node.present =
                CM_Get_DevNode_Status(&status, &problem, device.DevInst, 0) == CR_SUCCESS;
            out.push_back(std::move(node));
        }
        return true;
    }

    // The file must hold more than 0 and fewer than 1 << 20 = 1048576 bytes, so one ReadFile with
    // a DWORD length reads it whole. When no system error is set, as for an empty or too large
    // file, ERROR_INVALID_DATA is reported.
    bool ReadPackageFile(const std::string& name, std::vector<uint8_t>& bytes,
                         uint32_t& error) override {
        const std::wstring path = Widen(m_folder) + L"\\" + Widen(name);
        HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            error = LastError();
            return false;
        }
        LARGE_INTEGER size{};
        bool ok = GetFileSizeEx(file, &size) && size.QuadPart > 0 && size.QuadPart < (1 << 20);
        if (ok) {
            bytes.resize(static_cast<size_t>(size.QuadPart));
            DWORD got = 0;
            ok = ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr) &&
                 got == bytes.size();
        }
        if (!ok)
            error = LastError() ? LastError() : static_cast<uint32_t>(ERROR_INVALID_DATA);
        CloseHandle(file);
        return ok;
    }

    // Any earlier key is dropped first. Then comes a 3072-bit signing key in a verify context, a
    // subject CN with the value in quotes so a comma or '=' in subject stays in one name part,
    // code-signing-only extensions, and a validity from one day back to kCertificateYears later.
    // The certificate is self-signed with that key, and its SHA-1 thumbprint is returned as hex.
    bool CreateSigningKey(const std::string& subject, std::string& thumbprint,
                          uint32_t& error) override {
        DestroySigningKey();
        // A verify context holds its keys in this process only: nothing reaches the disk, and
        // releasing the context destroys the key.
        if (!CryptAcquireContextW(&m_provider, nullptr, MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES,
                                  CRYPT_VERIFYCONTEXT | CRYPT_SILENT) ||
            !CryptGenKey(m_provider, AT_SIGNATURE, static_cast<DWORD>(kKeyBits) << 16, &m_key)) {
            error = LastError();
            DestroySigningKey();
            return false;
        }
        const std::wstring name = L"CN=\"" + Widen(subject) + L"\"";
        // CertStrToNameW is called twice: first for the encoded size, then to encode into
        // encodedName.
        DWORD nameSize = 0;
        if (!CertStrToNameW(X509_ASN_ENCODING, name.c_str(), CERT_X500_NAME_STR, nullptr, nullptr,
                            &nameSize, nullptr)) {
            error = LastError();
            return false;
        }
        std::vector<BYTE> encodedName(nameSize);
        CertStrToNameW(X509_ASN_ENCODING, name.c_str(), CERT_X500_NAME_STR, nullptr,
                       encodedName.data(), &nameSize, nullptr);
        CERT_NAME_BLOB nameBlob{nameSize, encodedName.data()};

        // Code signing only: the certificate is trusted as a root, so it must be good for
        // nothing else.
        LPSTR usage = const_cast<LPSTR>(kOidCodeSigning);
        // One extended key usage, code signing, as a one-element list of OIDs.
        CERT_ENHKEY_USAGE enhancedUsage{1, &usage};
        std::vector<BYTE> usageDer = Encode(X509_ENHANCED_KEY_USAGE, &enhancedUsage);
        BYTE keyUsageBits = CERT_DIGITAL_SIGNATURE_KEY_USAGE;
        // One byte of key usage bits with 0 unused bits: digital signature only.
        CRYPT_BIT_BLOB keyUsage{1, &keyUsageBits, 0};
        std::vector<BYTE> keyUsageDer = Encode(X509_KEY_USAGE, &keyUsage);
        if (usageDer.empty() || keyUsageDer.empty()) {
            error = LastError();
            return false;
        }
        // Both extensions are marked critical (TRUE), so a verifier that does not understand one
        // must refuse the certificate.
        CERT_EXTENSION extensions[2] = {
            {const_cast<LPSTR>(szOID_ENHANCED_KEY_USAGE),
             TRUE,
             {static_cast<DWORD>(usageDer.size()), usageDer.data()}},
            {const_cast<LPSTR>(szOID_KEY_USAGE),
             TRUE,
             {static_cast<DWORD>(keyUsageDer.size()), keyUsageDer.data()}}};
        CERT_EXTENSIONS extensionList{2, extensions};
        // The certificate is signed with sha256RSA, with empty parameters.
        CRYPT_ALGORITHM_IDENTIFIER algorithm{const_cast<LPSTR>(kOidSha256Rsa), {0, nullptr}};
        SYSTEMTIME start{}, end{};
        GetSystemTime(&start);
        // A day back, so that a clock a little behind still finds it valid.
        FILETIME now{};
        SystemTimeToFileTime(&start, &now);
        ULARGE_INTEGER ticks{};
        ticks.LowPart = now.dwLowDateTime;
        ticks.HighPart = now.dwHighDateTime;
        // A FILETIME counts 100 ns ticks: 24 * 3600 * 10,000,000 = 864,000,000,000 ticks is one
        // day.
        ticks.QuadPart -= 24ULL * 3600 * 10000000;
        now.dwLowDateTime = ticks.LowPart;
        now.dwHighDateTime = ticks.HighPart;
        FileTimeToSystemTime(&now, &start);
        end = start;
        // A 29 February start could land on a date that does not exist, so the end day is set to
        // 28 whenever the start day is 29 February, whether or not the later year is a leap year.
        end.wYear = static_cast<WORD>(end.wYear + kCertificateYears);
        if (end.wMonth == 2 && end.wDay == 29)
            end.wDay = 28;
        // NO_KEY_INFO leaves the returned context without a property pointing to the key; the key
        // in m_provider signs the certificate itself.
        m_cert =
            CertCreateSelfSignCertificate(m_provider, &nameBlob, CERT_CREATE_SELFSIGN_NO_KEY_INFO,
                                          nullptr, &algorithm, &start, &end, &extensionList);
        if (!m_cert) {
            error = LastError();
            return false;
        }
        // A SHA-1 hash is 20 bytes, which Hex turns into 40 characters; CERT_FIND_SHA1_HASH later
        // finds the certificate by the same bytes.
        BYTE hash[20];
        DWORD hashSize = sizeof hash;
        if (!CertGetCertificateContextProperty(m_cert, CERT_SHA1_HASH_PROP_ID, hash, &hashSize)) {
            error = LastError();
            return false;
        }
        thumbprint = Hex(hash, hashSize);
        return true;
    }

    // Needs CreateSigningKey first, or it fails with NTE_NO_KEY. The trust list is taken from the
    // catalog, its contents are signed into a detached message with the certificate and three
    // signed attributes, and AttachTrustList combines the detached message with the trust list
    // into signedOut. A catalog these steps cannot parse gives ERROR_INVALID_DATA.
    bool SignCatalog(const std::vector<uint8_t>& catalog, std::vector<uint8_t>& signedOut,
                     uint32_t& error) override {
        std::vector<uint8_t> trustList, contents;
        if (!m_cert || !m_provider) {
            error = static_cast<uint32_t>(NTE_NO_KEY);
            return false;
        }
        if (!CatalogTrustList(catalog, trustList) || !TrustListContents(trustList, contents)) {
            error = ERROR_INVALID_DATA;
            return false;
        }
        // Authenticode's own attributes, as code signing tools write them: a statement of
        // individual code signing and empty publisher information; and the signing time.
        static const BYTE statement[] = {0x30, 0x0C, 0x06, 0x0A, 0x2B, 0x06, 0x01,
                                         0x04, 0x01, 0x82, 0x37, 0x02, 0x01, 0x15};
        static const BYTE opus[] = {0x30, 0x00};
        FILETIME now{};
        GetSystemTimeAsFileTime(&now);
        std::vector<BYTE> time = Encode(PKCS_UTC_TIME, &now);
        if (time.empty()) {
            error = LastError();
            return false;
        }
        CRYPT_ATTR_BLOB statementBlob{sizeof statement, const_cast<BYTE*>(statement)};
        CRYPT_ATTR_BLOB opusBlob{sizeof opus, const_cast<BYTE*>(opus)};
        CRYPT_ATTR_BLOB timeBlob{static_cast<DWORD>(time.size()), time.data()};
        // The three attributes go into the signed attributes, so the signature covers them
        // together with the content digest.
        CRYPT_ATTRIBUTE attributes[3] = {{const_cast<LPSTR>(kOidOpusInfo), 1, &opusBlob},
                                         {const_cast<LPSTR>(kOidStatementType), 1, &statementBlob},
                                         {const_cast<LPSTR>(kOidSigningTime), 1, &timeBlob}};

        // The signer is named by its certificate's issuer and serial from pCertInfo, signs with
        // m_provider's AT_SIGNATURE key, and digests with SHA-256.
        CMSG_SIGNER_ENCODE_INFO signer{};
        signer.cbSize = sizeof signer;
        signer.pCertInfo = m_cert->pCertInfo;
        signer.hCryptProv = m_provider;
        signer.dwKeySpec = AT_SIGNATURE;
        signer.HashAlgorithm.pszObjId = const_cast<LPSTR>(kOidSha256);
        signer.cAuthAttr = 3;
        signer.rgAuthAttr = attributes;
        CERT_BLOB certificate{m_cert->cbCertEncoded, m_cert->pbCertEncoded};
        CMSG_SIGNED_ENCODE_INFO info{};
        info.cbSize = sizeof info;
        info.cSigners = 1;
        info.rgSigners = &signer;
        // The certificate is embedded, so whoever checks the catalog finds the signer's
        // certificate inside it.
        info.cCertEncoded = 1;
        info.rgCertEncoded = &certificate;
        // Detached, over the trust list's contents octets as PKCS#7 digests content other than
        // data; the trust list itself is put into the message afterwards. Left to CryptMsg,
        // what it digests of such content differs between implementations.
        HCRYPTMSG message = CryptMsgOpenToEncode(kEncoding, CMSG_DETACHED_FLAG, CMSG_SIGNED, &info,
                                                 const_cast<LPSTR>(kOidTrustList), nullptr);
        if (!message) {
            error = LastError();
            return false;
        }
        DWORD size = 0;
        std::vector<uint8_t> detached;
        // All contents go in one update marked final, after which the encoded message is read in
        // two calls: size first, then bytes. The resize after the second call keeps only the bytes
        // written.
        bool ok =
            CryptMsgUpdate(message, contents.data(), static_cast<DWORD>(contents.size()), TRUE) &&
            CryptMsgGetParam(message, CMSG_CONTENT_PARAM, 0, nullptr, &size);
        if (ok) {
            detached.resize(size);
            ok = CryptMsgGetParam(message, CMSG_CONTENT_PARAM, 0, detached.data(), &size);
            detached.resize(size);
        }
        if (!ok)
            error = LastError();
        CryptMsgClose(message);
        // When encoding failed, error keeps GetLastError's code; a failed attach replaces it with
        // ERROR_INVALID_DATA.
        if (ok && !AttachTrustList(detached, trustList, signedOut)) {
            error = ERROR_INVALID_DATA;
            return false;
        }
        return ok;
    }

    // Handles are zeroed after release, so repeated calls, from CreateSigningKey, its failure path
    // and the destructor, do nothing more. Releasing the verify context ends the key with it.
    void DestroySigningKey() override {
        if (m_key)
            CryptDestroyKey(m_key);
        m_key = 0;
        if (m_provider)
            CryptReleaseContext(m_provider, 0);
        m_provider = 0;
    }

    // Needs the certificate CreateSigningKey made, else ERROR_INVALID_STATE. REPLACE_EXISTING
    // makes adding the same certificate again succeed. The friendly name goes on the stored copy,
    // its size includes the terminating nul, and its result is not checked.
    bool AddCertificate(CertStore which, uint32_t& error) override {
        if (!m_cert) {
            error = ERROR_INVALID_STATE;
            return false;
        }
        Store store(which, true);
        PCCERT_CONTEXT added = nullptr;
        // The encoded certificate only: no link to a key goes into the store with it.
        if (!store.Get() || !CertAddEncodedCertificateToStore(
                                store.Get(), X509_ASN_ENCODING, m_cert->pbCertEncoded,
                                m_cert->cbCertEncoded, CERT_STORE_ADD_REPLACE_EXISTING, &added)) {
            error = LastError();
            return false;
        }
        static const wchar_t friendly[] = L"Dormane speaker access";
        CRYPT_DATA_BLOB name{sizeof friendly,
                             reinterpret_cast<BYTE*>(const_cast<wchar_t*>(friendly))};
        CertSetCertificateContextProperty(added, CERT_FRIENDLY_NAME_PROP_ID, 0, &name);
        CertFreeCertificateContext(added);
        return true;
    }

    // The inner scope closes the writable store before the check reopens the store read-only. A
    // certificate that is not found counts as deleted.
    bool DeleteCertificate(CertStore which, const std::string& thumbprint,
                           uint32_t& error) override {
        {
            Store store(which, true);
            if (!store.Get()) {
                error = LastError();
                return false;
            }
            std::vector<BYTE> hash = FromHex(thumbprint);
            CRYPT_HASH_BLOB blob{static_cast<DWORD>(hash.size()), hash.data()};
            PCCERT_CONTEXT found = CertFindCertificateInStore(store.Get(), X509_ASN_ENCODING, 0,
                                                              CERT_FIND_SHA1_HASH, &blob, nullptr);
            if (found && !CertDeleteCertificateFromStore(found)) { // frees found
                error = LastError();
                return false;
            }
        }
        // Gone only when a store opened afresh no longer has it.
        if (HasCertificate(which, thumbprint)) {
            // The certificate is still there after the delete, so CRYPT_E_EXISTS is reported.
            error = static_cast<uint32_t>(CRYPT_E_EXISTS);
            return false;
        }
        return true;
    }

    // Opens read-only; a store that cannot be opened counts as not holding the certificate. Only a
    // SHA-1 match counts.
    bool HasCertificate(CertStore which, const std::string& thumbprint) override {
        Store store(which, false);
        if (!store.Get())
            return false;
        std::vector<BYTE> hash = FromHex(thumbprint);
        CRYPT_HASH_BLOB blob{static_cast<DWORD>(hash.size()), hash.data()};
        PCCERT_CONTEXT found = CertFindCertificateInStore(store.Get(), X509_ASN_ENCODING, 0,
                                                          CERT_FIND_SHA1_HASH, &blob, nullptr);
        if (found)
            CertFreeCertificateContext(found);
        return found != nullptr;
    }

    // Any earlier staging is removed first. The folder is made in the Windows Temp folder with a
    // protected DACL, SDDL D:P, giving full access, inherited by the files, to SYSTEM and the
    // administrators only. Up to 20 names are tried, built from process ID, tick count and attempt
    // number; CreateDirectoryW fails on any folder that already exists. When all fail, error holds
    // the last attempt's code.
    bool StagePackage(const std::vector<uint8_t>& inf, const std::vector<uint8_t>& catalog,
                      std::string& infPath, uint32_t& error) override {
        RemoveStagedPackage();
        // SYSTEM and the administrators only, and nothing inherited: no other user can put or
        // change a file in it between here and the driver store.
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(
                L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", SDDL_REVISION_1, &descriptor, nullptr)) {
            error = LastError();
            return false;
        }
        SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
        std::wstring folder;
        bool made = false;
        for (int attempt = 0; attempt < 20 && !made; ++attempt) {
            wchar_t name[64];
            std::swprintf(name, 64, L"\\Temp\\dormane-access-%lu-%llu-%d", GetCurrentProcessId(),
                          static_cast<unsigned long long>(GetTickCount64()), attempt);
            folder = WindowsFolder() + name;
            // A folder someone made before (an attacker guessing the name) is never used.
            made = CreateDirectoryW(folder.c_str(), &attributes) != 0;
            error = made ? 0 : LastError();
        }
        LocalFree(descriptor);
        if (!made)
            return false;
        // Set before the files are written, so a folder left half-written is still removed by
        // RemoveStagedPackage or the destructor.
        m_staged = folder;
        if (!WriteWholeFile(folder + L"\\" + Widen(kInfName), inf, error) ||
            !WriteWholeFile(folder + L"\\" + Widen(kCatalogName), catalog, error))
            return false;
        infPath = Narrow(folder + L"\\" + Widen(kInfName));
        return true;
    }

    // Deletes only the two package files, then the folder; RemoveDirectoryW fails on a folder that
    // still holds anything else. m_staged is cleared either way.
    void RemoveStagedPackage() override {
        if (m_staged.empty())
            return;
        DeleteFileW((m_staged + L"\\" + Widen(kInfName)).c_str());
        DeleteFileW((m_staged + L"\\" + Widen(kCatalogName)).c_str());
        RemoveDirectoryW(m_staged.c_str());
        m_staged.clear();
    }

    // SPOST_PATH has the catalog looked for beside the INF, which is how StagePackage lays them
    // out. namePart points into destination at the oemN.inf part, and a call that leaves it null
    // counts as failure.
    bool AddToDriverStore(const std::string& infPath, std::string& publishedInf,
                          uint32_t& error) override {
        wchar_t destination[MAX_PATH] = {};
        wchar_t* namePart = nullptr;
        if (!SetupCopyOEMInfW(Widen(infPath).c_str(), nullptr, SPOST_PATH, 0, destination, MAX_PATH,
                              nullptr, &namePart) ||
            !namePart) {
            error = LastError();
            return false;
        }
        publishedInf = Narrow(namePart);
        return true;
    }

    // The name check comes first, so an oemN.inf number since given to another package is never
    // removed. SUOI_FORCEDELETE removes the package even while devices use it, and
    // file-or-path-not-found counts as already gone.
    bool RemoveFromDriverStore(const std::string& publishedInf, uint32_t& error) override {
        // Never another package: a name that is no longer ours counts as gone.
        if (!IsOurPublishedInf(publishedInf))
            return true;
        if (SetupUninstallOEMInfW(Widen(publishedInf).c_str(), SUOI_FORCEDELETE, nullptr))
            return true;
        error = LastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    }

    bool InDriverStore(const std::string& publishedInf) override {
        return IsOurPublishedInf(publishedInf);
    }

    // Opens just the one node in a new set. DI_ENUMSINGLEINF with DriverPath set to the published
    // INF limits the search to that INF, and ALLOWEXCLUDEDDRVS lets a driver marked excluded be
    // listed. The first compatible driver found, index 0, is installed through DiInstallDevice.
    bool InstallOnNode(const std::string& instanceId, const std::string& publishedInf,
                       bool& rebootNeeded, uint32_t& error) override {
        DeviceList set(SetupDiCreateDeviceInfoList(nullptr, nullptr));
        SP_DEVINFO_DATA device{};
        device.cbSize = sizeof device;
        if (!set.Ok() ||
            !SetupDiOpenDeviceInfoW(set.Get(), Widen(instanceId).c_str(), nullptr, 0, &device)) {
            error = LastError();
            return false;
        }
        // The one driver of the one INF: Windows' own ranking would keep its HID driver.
        SP_DEVINSTALL_PARAMS_W params{};
        params.cbSize = sizeof params;
        const std::wstring path = PublishedPath(publishedInf);
        // A path of MAX_PATH characters or more would not fit DriverPath with its nul, so it fails
        // here.
        if (!SetupDiGetDeviceInstallParamsW(set.Get(), &device, &params) ||
            path.size() >= MAX_PATH) {
            error = LastError();
            return false;
        }
        params.Flags |= DI_ENUMSINGLEINF;
        params.FlagsEx |= DI_FLAGSEX_ALLOWEXCLUDEDDRVS;
        // DriverPath starts zeroed and at most MAX_PATH-1 characters are copied, so its last nul
        // stays.
        std::wcsncpy(params.DriverPath, path.c_str(), MAX_PATH - 1);
        SP_DRVINFO_DATA_W driver{};
        driver.cbSize = sizeof driver;
        if (!SetupDiSetDeviceInstallParamsW(set.Get(), &device, &params) ||
            !SetupDiBuildDriverInfoList(set.Get(), &device, SPDIT_COMPATDRIVER) ||
            !SetupDiEnumDriverInfoW(set.Get(), &device, SPDIT_COMPATDRIVER, 0, &driver)) {
            error = LastError();
            return false;
        }
        BOOL reboot = FALSE;
        const auto install = NewdevFunction<DiInstallDeviceFn>("DiInstallDevice");
        if (!install) {
            error = ERROR_PROC_NOT_FOUND;
            return false;
        }
        if (!install(nullptr, set.Get(), &device, &driver, 0, &reboot)) {
            error = LastError();
            return false;
        }
        rebootNeeded = reboot != FALSE;
        return true;
    }

    // A node that cannot be opened with ERROR_NO_SUCH_DEVINST counts as already gone; the reboot
    // flag DiUninstallDevice reports is not passed on.
    bool UninstallNode(const std::string& instanceId, uint32_t& error) override {
        DeviceList set(SetupDiCreateDeviceInfoList(nullptr, nullptr));
        SP_DEVINFO_DATA device{};
        device.cbSize = sizeof device;
        if (!set.Ok()) {
            error = LastError();
            return false;
        }
        if (!SetupDiOpenDeviceInfoW(set.Get(), Widen(instanceId).c_str(), nullptr, 0, &device)) {
            error = LastError();
            return error == static_cast<uint32_t>(ERROR_NO_SUCH_DEVINST);
        }
        BOOL reboot = FALSE;
        const auto uninstall = NewdevFunction<DiUninstallDeviceFn>("DiUninstallDevice");
        if (!uninstall) {
            error = ERROR_PROC_NOT_FOUND;
            return false;
        }
        if (!uninstall(nullptr, set.Get(), &device, 0, &reboot)) {
            error = LastError();
            return false;
        }
        return true;
    }

    // CONFIGRET codes are not Win32 codes, so failures are reported as ERROR_NO_SUCH_DEVINST or
    // ERROR_GEN_FAILURE, which ErrorText can describe. The synchronous flag makes the call return
    // only once reenumeration is done.
    bool Reenumerate(const std::string& instanceId, uint32_t& error) override {
        std::wstring id = Widen(instanceId);
        DEVINST node = 0;
        const CONFIGRET located = CM_Locate_DevNodeW(&node, id.data(), CM_LOCATE_DEVNODE_NORMAL);
        if (located == CR_NO_SUCH_DEVNODE)
            return true; // unplugged: it is looked at afresh when it comes back
        if (located != CR_SUCCESS) {
            error = ERROR_NO_SUCH_DEVINST;
            return false;
        }
        const CONFIGRET r = CM_Reenumerate_DevNode(node, CM_REENUMERATE_SYNCHRONOUS);
        if (r != CR_SUCCESS) {
            error = ERROR_GEN_FAILURE;
            return false;
        }
        return true;
    }

    // The interface GUID is parsed from kSpeakerInterfaceGuid. The node is then polled every 250
    // ms until the deadline: with timeoutMs 1000 it is checked at about 0, 250, 500, 750 and 1000
    // ms, five times, before ERROR_TIMEOUT.
    bool WaitForInterface(const std::string& instanceId, int timeoutMs, std::string& path,
                          uint32_t& error) override {
        GUID guid{};
        std::wstring guidText = Widen(kSpeakerInterfaceGuid);
        if (CLSIDFromString(guidText.data(), &guid) != NOERROR) {
            error = ERROR_INVALID_DATA;
            return false;
        }
        std::wstring id = Widen(instanceId);
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            ULONG length = 0;
            // length counts characters including the list's final nul, so an empty list is 1 and
            // only more than 1 can hold a path; the vector keeps one spare zeroed slot.
            if (CM_Get_Device_Interface_List_SizeW(&length, &guid, id.data(),
                                                   CM_GET_DEVICE_INTERFACE_LIST_PRESENT) ==
                    CR_SUCCESS &&
                length > 1) {
                std::vector<wchar_t> list(length + 1, L'\0');
                if (CM_Get_Device_Interface_ListW(&guid, id.data(), list.data(), length,
                                                  CM_GET_DEVICE_INTERFACE_LIST_PRESENT) ==
                        CR_SUCCESS &&
                    list[0] != L'\0') {
                    // Only the first path of the list is taken.
                    path = Narrow(list.data());
                    return true;
                }
            }
            if (std::chrono::steady_clock::now() >= deadline)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
        error = ERROR_TIMEOUT;
        return false;
    }

    // Failure to open or to transfer gives false with error set; once opened, the handle is closed
    // whatever the transfer gave.
    bool ProbeSpeaker(const std::string& interfacePath, uint32_t& error) override {
        // The attach's first request: 16 bytes of register 0, answered by any working speaker.
        std::shared_ptr<winusb::System> usb = winusb::MakeRealSystem();
        intptr_t handle = 0;
        if (!usb->Open(interfacePath, handle, error))
            return false;
        const uint8_t setup[8] = {0xC0, 0x02, 0x00, 0x00, 0x00, 0x00, 16, 0x00};
        uint8_t data[16] = {};
        uint32_t transferred = 0;
        const bool ok = usb->ControlTransfer(handle, setup, data, sizeof data, transferred, error);
        usb->Close(handle);
        return ok;
    }

    // out is reset first, so a missing key gives an empty Record, Empty() true. A value that is
    // missing or of the wrong type comes back empty.
    bool ReadRecord(Record& out, uint32_t& error) override {
        out = Record{};
        HKEY key = nullptr;
        const LSTATUS opened = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kRecordKey, 0, KEY_READ, &key);
        if (opened == ERROR_FILE_NOT_FOUND)
            return true;
        if (opened != ERROR_SUCCESS) {
            error = static_cast<uint32_t>(opened);
            return false;
        }
        out.thumbprint = ReadString(key, L"Thumbprint");
        out.publishedInf = ReadString(key, L"PublishedInf");
        out.devices = ReadStrings(key, L"Devices");
        RegCloseKey(key);
        return true;
    }

    // Devices becomes a REG_MULTI_SZ: each ID followed by a nul, plus one more nul, so {"A","B"}
    // gives "A\0B\0\0", 5 characters. The REG_SZ counts add 1 for the terminator. Writing stops at
    // the first failing value, and error receives that status, or 0 on success.
    bool WriteRecord(const Record& record, uint32_t& error) override {
        HKEY key = nullptr;
        LSTATUS r = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kRecordKey, 0, nullptr, 0,
                                    KEY_READ | KEY_WRITE, nullptr, &key, nullptr);
        if (r != ERROR_SUCCESS) {
            error = static_cast<uint32_t>(r);
            return false;
        }
        std::wstring devices;
        for (const std::string& id : record.devices)
            devices += Widen(id) + L'\0';
        devices += L'\0';
        const std::wstring thumbprint = Widen(record.thumbprint);
        const std::wstring published = Widen(record.publishedInf);
        r = SetString(key, L"Thumbprint", REG_SZ, thumbprint.c_str(), thumbprint.size() + 1);
        if (r == ERROR_SUCCESS)
            r = SetString(key, L"PublishedInf", REG_SZ, published.c_str(), published.size() + 1);
        if (r == ERROR_SUCCESS)
            r = SetString(key, L"Devices", REG_MULTI_SZ, devices.c_str(), devices.size());
        RegCloseKey(key);
        error = static_cast<uint32_t>(r);
        return r == ERROR_SUCCESS;
    }

    // RegDeleteTreeW removes the key with all its values and subkeys, LastRun included; a key that
    // is not there counts as success. RegDeleteKeyW refuses a key that still has subkeys, and its
    // result is ignored.
    bool DeleteRecord(uint32_t& error) override {
        const LSTATUS r = RegDeleteTreeW(HKEY_LOCAL_MACHINE, kRecordKey);
        if (r != ERROR_SUCCESS && r != ERROR_FILE_NOT_FOUND) {
            error = static_cast<uint32_t>(r);
            return false;
        }
        // The product's key goes with it when nothing else is in it.
        RegDeleteKeyW(HKEY_LOCAL_MACHINE, kProductKey);
        return true;
    }

    // Creates the key when missing, so a line written after DeleteRecord brings the key back
    // holding LastRun alone. Failures are ignored.
    void WriteLastRun(const std::string& text) override {
        HKEY key = nullptr;
        if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kRecordKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                            nullptr) != ERROR_SUCCESS)
            return;
        const std::wstring wide = Widen(text);
        SetString(key, L"LastRun", REG_SZ, wide.c_str(), wide.size() + 1);
        RegCloseKey(key);
    }

    // Gives "" when the key or the value is missing.
    std::string LastRun() override {
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kRecordKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
            return {};
        std::string text = ReadString(key, L"LastRun");
        RegCloseKey(key);
        return text;
    }

    // WinUSB lets one handle open the speaker at a time, and whatever drives the speaker holds
    // its handle throughout: an open refused as in use is another program at work. The handle
    // is closed again at once, since a handle left open would hold up the driver change this
    // lock guards; the helper's own steps are quick next to any burn's attach.
    LockResult LockSpeaker(const std::string& key, std::unique_ptr<SpeakerLock>& lock,
                           SpeakerLockHolder& holder, std::string& reason) override {
        // holder is reset and not filled here. Every present interface of this speaker, the node's
        // or its parent's lock key equal to key, is opened and closed again. Access denied or a
        // sharing violation means busy, not found or disconnected is skipped, and any other error
        // fails. The list is retried every 100 ms until kSpeakerLockWaitMs has passed, when Busy
        // is returned.
        holder = SpeakerLockHolder{};
        const auto usb = winusb::MakeRealSystem();
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(kSpeakerLockWaitMs);
        for (;;) {
            std::vector<winusb::PresentDevice> nodes;
            if (!usb->ListUsbDevices(nodes)) {
                reason = "the USB devices cannot be listed";
                return LockResult::Failed;
            }
            bool busy = false;
            for (const winusb::PresentDevice& node : nodes) {
                const bool ofThisSpeaker = winusb::LockKeyOf(node.instanceId) == key ||
                                           (!node.parentInstanceId.empty() &&
                                            winusb::LockKeyOf(node.parentInstanceId) == key);
                if (!ofThisSpeaker || node.interfacePath.empty())
                    continue;
                intptr_t handle = 0;
                uint32_t error = 0;
                if (usb->Open(node.interfacePath, handle, error)) {
                    usb->Close(handle);
                } else if (error == winusb::kErrorAccessDenied ||
                           error == winusb::kErrorSharingViolation) {
                    busy = true;
                } else if (error != winusb::kErrorFileNotFound &&
                           error != winusb::kErrorDeviceNotConnected) {
                    reason = ErrorText(error);
                    return LockResult::Failed;
                }
            }
            if (!busy) {
                lock = std::make_unique<SpeakerLock>();
                return LockResult::Taken;
            }
            if (std::chrono::steady_clock::now() >= deadline)
                return LockResult::Busy;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }

    // The code is formatted as eight hex digits: error 5 gives "0x00000005". When win::ErrorText's
    // text starts with "error ", the result is "error 0x00000005"; otherwise it is the text
    // followed by " (0x00000005)".
    std::string ErrorText(uint32_t error) override {
        char code[16];
        std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(error));
        const std::string text = win::ErrorText(error);
        return text.rfind("error ", 0) == 0 ? std::string("error ") + code
                                            : text + " (" + code + ")";
    }

private:
    // Turns a count of characters into bytes for RegSetValueExW; callers pass counts that include
    // the terminating nuls.
    static LSTATUS SetString(HKEY key, const wchar_t* name, DWORD type, const wchar_t* text,
                             size_t characters) {
        return RegSetValueExW(key, name, 0, type, reinterpret_cast<const BYTE*>(text),
                              static_cast<DWORD>(characters * sizeof(wchar_t)));
    }

    // Refuses a value of another type or over 65536 bytes. The buffer is padded with two zeroed
    // wide characters, so a string stored without its terminator still ends; any failure gives an
    // empty vector.
    static std::vector<BYTE> ReadValue(HKEY key, const wchar_t* name, DWORD want) {
        DWORD type = 0, size = 0;
        if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
            type != want || size > 65536)
            return {};
        std::vector<BYTE> data(size + 2 * sizeof(wchar_t), 0);
        if (RegQueryValueExW(key, name, nullptr, &type, data.data(), &size) != ERROR_SUCCESS)
            return {};
        return data;
    }

    static std::string ReadString(HKEY key, const wchar_t* name) {
        const std::vector<BYTE> data = ReadValue(key, name, REG_SZ);
        return data.empty() ? std::string() : Narrow(reinterpret_cast<const wchar_t*>(data.data()));
    }

    // An empty or missing value gives an empty list through MultiString.
    static std::vector<std::string> ReadStrings(HKEY key, const wchar_t* name) {
        const std::vector<BYTE> data = ReadValue(key, name, REG_MULTI_SZ);
        return MultiString(data.data(), data.size());
    }

    std::string m_folder;
    // The verify context and its signing key from CreateSigningKey, 0 when there are none;
    // SignCatalog signs with them.
    HCRYPTPROV m_provider = 0;
    HCRYPTKEY m_key = 0;
    // The self-signed certificate from CreateSigningKey, freed by the destructor.
    PCCERT_CONTEXT m_cert = nullptr;
    // The staged folder's full path, empty when nothing is staged.
    std::wstring m_staged;
};

} // namespace

// Each call makes its own RealSystem: the key, certificate and staged folder belong to that
// instance and are released when it is destroyed.
std::unique_ptr<System> MakeRealSystem(const std::string& packageFolder) {
    return std::make_unique<RealSystem>(packageFolder);
}

} // namespace dormane::access
