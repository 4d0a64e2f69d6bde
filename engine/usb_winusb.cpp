// The speaker on Windows: SetupAPI finds the present devices, WinUSB carries the vendor
// requests on endpoint 0. WinUSB stands in for a driver of our own: every Windows has it,
// and dormane-access.exe binds it to the speaker's HID interface once (README, "Windows").
#include "WinUsbSystem.h"

#include "SpeakerIdentity.h"
#include "WinDeviceList.h"
#include "WinText.h"

#include <cfgmgr32.h>
#include <devguid.h>
#include <initguid.h>
#include <objbase.h>
#include <setupapi.h>
#include <winusb.h>

#include <cstring>

namespace dormane::winusb {

namespace {

using win::Narrow;
using win::Widen;

using win::DeviceList;

// A REG_MULTI_SZ property as UTF-8 strings. The 2048-byte buffer is asked first and a larger
// one when the system says it needs more; false when the property cannot be read.
bool MultiStringProperty(HDEVINFO set, SP_DEVINFO_DATA& device, DWORD property,
                         std::vector<std::string>& out) {
    // The first read tries a 2048-byte buffer, so a second call is made only when the system
    // reports ERROR_INSUFFICIENT_BUFFER together with a nonzero needed size.
    std::vector<BYTE> buffer(2048);
    DWORD needed = 0;
    if (!SetupDiGetDeviceRegistryPropertyW(set, &device, property, nullptr, buffer.data(),
                                           static_cast<DWORD>(buffer.size()), &needed)) {
        // Any other failure, such as a device without this property, returns here with out left as
        // it was.
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || needed == 0)
            return false;
        // The new buffer is zeroed and a little larger than needed, so the data keeps zero bytes
        // after it even before the padding below.
        buffer.assign(needed + 4, 0);
        if (!SetupDiGetDeviceRegistryPropertyW(set, &device, property, nullptr, buffer.data(),
                                               static_cast<DWORD>(buffer.size()), &needed))
            return false;
    }
    buffer.insert(buffer.end(), 4, 0); // terminated whatever the system wrote
    const auto* text = reinterpret_cast<const wchar_t*>(buffer.data());
    out.clear();
    // The walk reads NUL-separated strings until it meets an empty one: data "A\0B\0\0" gives "A"
    // and then "B", while data starting with a NUL gives an empty list.
    while (*text) {
        const std::wstring one(text);
        out.push_back(Narrow(one));
        // one.size() counts wchar_t units, the same unit as the pointer, so this steps past the
        // string and its terminator.
        text += one.size() + 1;
    }
    return true;
}

// Yields the first string only, or "" when the property cannot be read or holds no string. A
// single-string value also reads correctly, as the padding ends it like a list of one.
std::string StringProperty(HDEVINFO set, SP_DEVINFO_DATA& device, DWORD property) {
    std::vector<std::string> strings;
    return MultiStringProperty(set, device, property, strings) && !strings.empty() ? strings.front()
                                                                                   : std::string();
}

std::string InstanceIdOf(DEVINST node) {
    // The buffer is one longer than the length passed to the call and starts zeroed, so the id is
    // always terminated.
    wchar_t id[MAX_DEVICE_ID_LEN + 1] = {};
    return CM_Get_Device_IDW(node, id, MAX_DEVICE_ID_LEN, 0) == CR_SUCCESS ? Narrow(id)
                                                                           : std::string();
}

// The first present device interface of this class on the device, or "".
std::string InterfacePathOf(const GUID& guid, const std::string& instanceId) {
    // Passing the instance id as the enumerator limits the list to interfaces of that one device.
    DeviceList interfaces(SetupDiGetClassDevsW(&guid, Widen(instanceId).c_str(), nullptr,
                                               DIGCF_PRESENT | DIGCF_DEVICEINTERFACE));
    if (!interfaces.Ok())
        return {};
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof data;
    // Member index 0: only the first present interface of the class is used.
    if (!SetupDiEnumDeviceInterfaces(interfaces.Get(), nullptr, &guid, 0, &data))
        return {};
    DWORD needed = 0;
    // This call only reports the size needed in needed; a size below the fixed detail struct means
    // no usable path is there.
    SetupDiGetDeviceInterfaceDetailW(interfaces.Get(), &data, nullptr, 0, &needed, nullptr);
    if (needed < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W))
        return {};
    std::vector<BYTE> buffer(needed);
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer.data());
    // cbSize must be the size of the fixed struct, not of the whole buffer, as SetupAPI requires
    // for this call.
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    if (!SetupDiGetDeviceInterfaceDetailW(interfaces.Get(), &data, detail, needed, nullptr,
                                          nullptr))
        return {};
    return Narrow(detail->DevicePath);
}

// The device interface a WinUSB installation registered for the device: the fixed class of
// Dormane's own driver package, or the GUID a binding made by hand put into the device's
// registry key (DeviceInterfaceGUIDs, or DeviceInterfaceGUID).
std::string WinUsbInterfacePath(HDEVINFO set, SP_DEVINFO_DATA& device,
                                const std::string& instanceId) {
    GUID guid{};
    // The fixed interface GUID is tried first; the device's registry key is read only when it does
    // not parse or the device has no present interface of that class.
    std::wstring ours = Widen(kSpeakerInterfaceGuid);
    if (CLSIDFromString(ours.data(), &guid) == NOERROR)
        if (std::string path = InterfacePathOf(guid, instanceId); !path.empty())
            return path;
    // SetupDiOpenDevRegKey signals failure with INVALID_HANDLE_VALUE rather than a null key.
    HKEY key = SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    if (key == INVALID_HANDLE_VALUE)
        return {};
    wchar_t value[512] = {};
    // The size passed leaves two wchar_t zero at the end of the zeroed buffer, so the value read
    // is always terminated; for a multi-string CLSIDFromString then reads its first GUID.
    DWORD size = sizeof value - sizeof(wchar_t) * 2;
    DWORD type = 0;
    LONG result = RegQueryValueExW(key, L"DeviceInterfaceGUIDs", nullptr, &type,
                                   reinterpret_cast<BYTE*>(value), &size);
    if (result != ERROR_SUCCESS) {
        // The size is set again because the failed query may have changed it.
        size = sizeof value - sizeof(wchar_t) * 2;
        result = RegQueryValueExW(key, L"DeviceInterfaceGUID", nullptr, &type,
                                  reinterpret_cast<BYTE*>(value), &size);
    }
    RegCloseKey(key);
    if (result != ERROR_SUCCESS || CLSIDFromString(value, &guid) != NOERROR)
        return {};
    return InterfacePathOf(guid, instanceId);
}

// Pairs the file handle with the WinUSB handle made from it; Open hands a pointer to one as the
// integer handle, and Close frees both handles and the struct.
struct OpenDevice {
    HANDLE file = INVALID_HANDLE_VALUE;
    WINUSB_INTERFACE_HANDLE usb = nullptr;
};

class RealSystem final : public System {
public:
    // One entry per present media-class device in enumeration order, each holding at most its
    // first hardware ID, or nothing when the list cannot be read.
    bool ListMediaDevices(std::vector<std::vector<std::string>>& lists) override {
        DeviceList set(SetupDiGetClassDevsW(&GUID_DEVCLASS_MEDIA, nullptr, nullptr, DIGCF_PRESENT));
        if (!set.Ok())
            return false;
        lists.clear();
        SP_DEVINFO_DATA device{};
        device.cbSize = sizeof device;
        for (DWORD i = 0; SetupDiEnumDeviceInfo(set.Get(), i, &device); ++i) {
            std::vector<std::string> ids;
            // A list that cannot be read is kept empty, never matched on an old buffer.
            if (!MultiStringProperty(set.Get(), device, SPDRP_HARDWAREID, ids))
                ids.clear();
            // Only the first hardware ID, the most specific one in Windows' ordering, is kept.
            if (ids.size() > 1)
                ids.resize(1);
            lists.push_back(std::move(ids));
        }
        return true;
    }

    // Each present device under the USB enumerator, whatever its class, becomes one PresentDevice
    // with its ids, parent, service and location paths.
    bool ListUsbDevices(std::vector<PresentDevice>& out) override {
        DeviceList set(
            SetupDiGetClassDevsW(nullptr, L"USB", nullptr, DIGCF_ALLCLASSES | DIGCF_PRESENT));
        if (!set.Ok())
            return false;
        out.clear();
        SP_DEVINFO_DATA device{};
        device.cbSize = sizeof device;
        for (DWORD i = 0; SetupDiEnumDeviceInfo(set.Get(), i, &device); ++i) {
            PresentDevice node;
            node.instanceId = InstanceIdOf(device.DevInst);
            DEVINST parent = 0;
            if (CM_Get_Parent(&parent, device.DevInst, 0) == CR_SUCCESS)
                node.parentInstanceId = InstanceIdOf(parent);
            // The results are not checked: a list that cannot be read stays empty in the freshly
            // made node.
            MultiStringProperty(set.Get(), device, SPDRP_HARDWAREID, node.hardwareIds);
            MultiStringProperty(set.Get(), device, SPDRP_COMPATIBLEIDS, node.compatibleIds);
            node.service = StringProperty(set.Get(), device, SPDRP_SERVICE);
            // Read for every node, bound or not: a speaker not yet given to WinUSB is named by
            // where it is plugged in too.
            MultiStringProperty(set.Get(), device, SPDRP_LOCATION_PATHS, node.locationPaths);
            // The service name is compared without regard to case; only WinUSB-bound nodes get an
            // interface path, all others keep it empty.
            if (_stricmp(node.service.c_str(), "WinUSB") == 0)
                node.interfacePath = WinUsbInterfacePath(set.Get(), device, node.instanceId);
            out.push_back(std::move(node));
        }
        return true;
    }

    bool Open(const std::string& interfacePath, intptr_t& handle, uint32_t& error) override {
        auto device = std::make_unique<OpenDevice>();
        // WinUsb_Initialize needs a handle opened with FILE_FLAG_OVERLAPPED, so the flag is
        // required even though the transfers here are synchronous.
        device->file = CreateFileW(Widen(interfacePath).c_str(), GENERIC_READ | GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr);
        if (device->file == INVALID_HANDLE_VALUE) {
            error = GetLastError();
            return false;
        }
        // On failure the file handle is closed here and the unique_ptr frees the struct, so
        // nothing is left open; error holds the system code.
        if (!WinUsb_Initialize(device->file, &device->usb)) {
            error = GetLastError();
            CloseHandle(device->file);
            return false;
        }
        ULONG timeout = kControlTimeoutMs;
        // Pipe 0 is the default control pipe, so this timeout bounds every ControlTransfer; the
        // result is not checked, and a device that refuses keeps its default policy.
        WinUsb_SetPipePolicy(device->usb, 0, PIPE_TRANSFER_TIMEOUT, sizeof timeout, &timeout);
        // release hands ownership to the caller through the integer; Close frees it later.
        handle = reinterpret_cast<intptr_t>(device.release());
        return true;
    }

    void Close(intptr_t handle) override {
        auto* device = reinterpret_cast<OpenDevice*>(handle);
        // A zero handle is ignored, so Close on a handle that was never opened does nothing.
        if (!device)
            return;
        WinUsb_Free(device->usb);
        CloseHandle(device->file);
        delete device;
    }

    bool ControlTransfer(intptr_t handle, const uint8_t setup[8], uint8_t* data, uint32_t length,
                         uint32_t& transferred, uint32_t& error) override {
        auto* device = reinterpret_cast<OpenDevice*>(handle);
        WINUSB_SETUP_PACKET packet{};
        packet.RequestType = setup[0];
        packet.Request = setup[1];
        // Each 16-bit field is built little-endian from two setup bytes: setup[2] 0x34 and
        // setup[3] 0x12 give Value 0x1234.
        packet.Value = static_cast<USHORT>(setup[2] | (setup[3] << 8));
        packet.Index = static_cast<USHORT>(setup[4] | (setup[5] << 8));
        packet.Length = static_cast<USHORT>(setup[6] | (setup[7] << 8));
        ULONG done = 0;
        // A null OVERLAPPED makes the call synchronous, bounded by the pipe timeout; transferred
        // is left unchanged when it fails.
        if (!WinUsb_ControlTransfer(device->usb, packet, data, length, &done, nullptr)) {
            error = GetLastError();
            return false;
        }
        transferred = done;
        return true;
    }

    bool GetDescriptor(intptr_t handle, uint8_t type, uint8_t index, uint16_t language,
                       uint8_t* buffer, uint32_t length, uint32_t& got, uint32_t& error) override {
        auto* device = reinterpret_cast<OpenDevice*>(handle);
        ULONG done = 0;
        // got is written only on success; on failure error holds the system code.
        if (!WinUsb_GetDescriptor(device->usb, type, index, language, buffer, length, &done)) {
            error = GetLastError();
            return false;
        }
        got = done;
        return true;
    }
};

} // namespace

std::shared_ptr<System> MakeRealSystem() {
    return std::make_shared<RealSystem>();
}

} // namespace dormane::winusb

namespace dormane {

// Joins the shared WinUSB backend logic to the Windows calls above.
std::shared_ptr<UsbBackend> MakeSystemUsbBackend() {
    return winusb::MakeWinUsbBackend(winusb::MakeRealSystem());
}

} // namespace dormane
