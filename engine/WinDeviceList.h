#pragma once

// A SetupAPI device information set that is destroyed with its owner. Included by the Windows
// pieces that list devices (the WinUSB backend, the access helper) only.
#include <windows.h>

#include <setupapi.h>

namespace dormane::win {

class DeviceList {
public:
    explicit DeviceList(HDEVINFO set) : m_set(set) {}
    ~DeviceList() {
        if (m_set != INVALID_HANDLE_VALUE)
            SetupDiDestroyDeviceInfoList(m_set);
    }
    DeviceList(const DeviceList&) = delete;
    DeviceList& operator=(const DeviceList&) = delete;
    bool Ok() const { return m_set != INVALID_HANDLE_VALUE; }
    HDEVINFO Get() const { return m_set; }

private:
    HDEVINFO m_set;
};

} // namespace dormane::win
