/*
 * Answers device texts from host overrides guarded by one mutex, falling back to a fresh uname
 * call on every read. It also offers a sysctlbyname with the same lookup for four names.
 * "hw.machine" goes through the current device's machineIdentifier(), so an override set there is
 * what callers of sysctlbyname see, while the other three names always read uname.
 */
#include "Platform/UI/Device.hpp"

#include <sys/utsname.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace ombrix {

namespace {

enum class Field { SysName, NodeName, Release, Machine };

// One field of the kernel's identification; uname only fails for a bad pointer, so the empty
// text is never seen in practice.
std::string unameField(Field field)
{
    struct utsname info {};
    if (::uname(&info) != 0)
        return {};
    const char* text = nullptr;
    size_t capacity = 0;
    switch (field) {
    case Field::SysName:
        text = info.sysname;
        capacity = sizeof info.sysname;
        break;
    case Field::NodeName:
        text = info.nodename;
        capacity = sizeof info.nodename;
        break;
    case Field::Release:
        text = info.release;
        capacity = sizeof info.release;
        break;
    case Field::Machine:
        text = info.machine;
        capacity = sizeof info.machine;
        break;
    }
    // strnlen bounds the read by the field's size, so a field that fills its array without a NUL
    // still yields at most capacity bytes.
    return std::string(text, ::strnlen(text, capacity));
}

} // namespace

Device& Device::currentDevice()
{
    // A function-local static is built once on first call, with initialisation the language makes
    // thread-safe, and is shared by every caller.
    static Device device;
    return device;
}

std::string Device::systemVersion() const
{
    std::lock_guard lock(mutex_);
    // The override wins whenever it is set, even when it holds an empty string.
    return systemVersion_ ? *systemVersion_ : unameField(Field::Release);
}

std::string Device::systemName() const
{
    std::lock_guard lock(mutex_);
    return systemName_ ? *systemName_ : unameField(Field::SysName);
}

std::string Device::model() const
{
    std::lock_guard lock(mutex_);
    // With no override the model is the uname sysname, the same text that systemName() gives by
    // default.
    return model_ ? *model_ : unameField(Field::SysName);
}

std::string Device::name() const
{
    std::lock_guard lock(mutex_);
    return name_ ? *name_ : unameField(Field::NodeName);
}

void Device::setSystemVersion(std::optional<std::string> value)
{
    std::lock_guard lock(mutex_);
    systemVersion_ = std::move(value);
}

void Device::setSystemName(std::optional<std::string> value)
{
    std::lock_guard lock(mutex_);
    systemName_ = std::move(value);
}

void Device::setModel(std::optional<std::string> value)
{
    std::lock_guard lock(mutex_);
    model_ = std::move(value);
}

void Device::setName(std::optional<std::string> value)
{
    std::lock_guard lock(mutex_);
    name_ = std::move(value);
}

std::string Device::machineIdentifier() const
{
    std::lock_guard lock(mutex_);
    return machineIdentifier_ ? *machineIdentifier_ : unameField(Field::Machine);
}

void Device::setMachineIdentifier(std::optional<std::string> value)
{
    std::lock_guard lock(mutex_);
    machineIdentifier_ = std::move(value);
}

std::string Device::machine()
{
    // Reads uname directly, so an identifier set with setMachineIdentifier() is not seen here.
    return unameField(Field::Machine);
}

int sysctlbyname(const char* name, void* oldp, size_t* oldlenp, const void* newp, size_t)
{
    // A null name or length pointer fails first with EINVAL, before any name is looked up.
    if (!name || !oldlenp) {
        errno = EINVAL;
        return -1;
    }
    std::string value;
    if (std::strcmp(name, "hw.machine") == 0)
        value = Device::currentDevice().machineIdentifier();
    else if (std::strcmp(name, "kern.ostype") == 0)
        value = unameField(Field::SysName);
    else if (std::strcmp(name, "kern.osrelease") == 0)
        value = unameField(Field::Release);
    else if (std::strcmp(name, "kern.hostname") == 0)
        value = unameField(Field::NodeName);
    else {
        errno = ENOENT;
        return -1;
    }
    // The name is checked before newp, so an attempt to set an unknown name reports ENOENT rather
    // than EPERM.
    if (newp) {
        errno = EPERM;
        return -1;
    }
    const size_t needed = value.size() + 1; // with the terminating NUL
    if (!oldp) {
        *oldlenp = needed;
        return 0;
    }
    // For example, "x86_64" needs 7 bytes. With *oldlenp at 4, four bytes are copied, *oldlenp
    // becomes 4, and the call returns -1 with ENOMEM.
    const size_t copied = std::min(*oldlenp, needed);
    std::memcpy(oldp, value.c_str(), copied);
    *oldlenp = copied;
    if (copied < needed) {
        errno = ENOMEM;
        return -1;
    }
    return 0;
}

} // namespace ombrix
