#pragma once
// Device: the current device's descriptive texts, read from the kernel (uname) unless the host
// names them.
//
//   Device::currentDevice().systemVersion();   // kernel release, e.g. "6.1.0-18-amd64"
//   Device::machine();                          // hardware identifier, e.g. "x86_64" or "aarch64"
//   Device::currentDevice().machineIdentifier(); // what "hw.machine" answers (uname machine)
//
// systemVersion, systemName, model and name can each be set by the host (a host that presents
// itself as a given platform version, say); setting nullopt returns to the kernel's value.
// Defaults: systemVersion = uname release, systemName = uname sysname, model = uname sysname,
// name = uname nodename. All calls are thread-safe.
//
// machineIdentifier() is the device's model identifier as the system control "hw.machine" gives
// it: the uname machine unless a host or a test names another one, so that code which tells
// device models apart can be driven with any identifier:
//
//   Device::currentDevice().setMachineIdentifier("iPhone8,1");
//   ... code reading sysctlbyname("hw.machine") now sees "iPhone8,1" ...
//   Device::currentDevice().setMachineIdentifier(std::nullopt);   // back to uname
//
// sysctlbyname() stands in for the C library call of the same name that Linux lacks. It answers
// the read-only names "hw.machine" (the current device's machineIdentifier()),
// "kern.ostype" (sysname), "kern.osrelease" (release) and "kern.hostname" (nodename), each as a
// NUL-terminated string, with the call's usual contract:
//   - oldp null: *oldlenp receives the size needed (text plus NUL), result 0;
//   - oldp given: up to *oldlenp bytes are copied and *oldlenp is set to the bytes copied; when
//     the buffer is too small the result is -1 with errno ENOMEM (the copy is then cut short and
//     not NUL-terminated);
//   - unknown name: -1, ENOENT; newp given (setting a value): -1, EPERM; null name or oldlenp:
//     -1, EINVAL.

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>

namespace ombrix {

class Device {
public:
    static Device& currentDevice();

    std::string systemVersion() const;
    std::string systemName() const;
    std::string model() const;
    std::string name() const;

    void setSystemVersion(std::optional<std::string> value);
    void setSystemName(std::optional<std::string> value);
    void setModel(std::optional<std::string> value);
    void setName(std::optional<std::string> value);

    // The machine identifier, uname machine unless overridden; nullopt returns to uname.
    std::string machineIdentifier() const;
    void setMachineIdentifier(std::optional<std::string> value);

    // The machine field of uname: the hardware identifier.
    static std::string machine();

    Device() = default;
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

private:
    mutable std::mutex mutex_;
    // Host overrides, guarded by mutex_.
    std::optional<std::string> systemVersion_;
    std::optional<std::string> systemName_;
    std::optional<std::string> model_;
    std::optional<std::string> name_;
    std::optional<std::string> machineIdentifier_;
};

int sysctlbyname(const char* name, void* oldp, size_t* oldlenp, const void* newp, size_t newlen);

} // namespace ombrix
