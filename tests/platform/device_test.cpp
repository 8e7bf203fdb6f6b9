// The current device's texts and the system-control stand-in for the machine identifier.

#include "Platform/UI/Device.hpp"

#include <gtest/gtest.h>

#include <sys/utsname.h>

#include <cerrno>
#include <vector>

namespace ombrix {
namespace {

// Reads the kernel's uname fields as the reference values. The EXPECT inside reports a failing
// uname without stopping the calling test.
struct utsname kernel()
{
    struct utsname info {};
    EXPECT_EQ(::uname(&info), 0);
    return info;
}

TEST(Device, TextsComeFromTheKernelUnlessTheHostNamesThem)
{
    // currentDevice() returns one shared object, so any override set here must be cleared before
    // the test ends, or later tests would see it.
    Device& device = Device::currentDevice();
    const auto info = kernel();
    EXPECT_EQ(Device::machine(), info.machine);
    EXPECT_FALSE(Device::machine().empty());
    EXPECT_EQ(device.systemVersion(), info.release);
    EXPECT_EQ(device.name(), info.nodename);

    device.setSystemVersion("17.4");
    device.setModel("iPhone");
    EXPECT_EQ(device.systemVersion(), "17.4");
    EXPECT_EQ(device.model(), "iPhone");
    // Setting nullopt removes the override, and each text falls back to its kernel field.
    device.setSystemVersion(std::nullopt);
    device.setModel(std::nullopt);
    EXPECT_EQ(device.systemVersion(), info.release);
    EXPECT_EQ(device.model(), info.sysname);
}

TEST(Sysctlbyname, ReadsTheMachineLikeTheCLibraryCall)
{
    const std::string machine = Device::machine();

    // The two-step read: size first, then the value.
    size_t size = 0;
    // With a null buffer, the call only reports the size it needs, including the terminating NUL:
    // a 6-character machine name gives 7.
    ASSERT_EQ(sysctlbyname("hw.machine", nullptr, &size, nullptr, 0), 0);
    EXPECT_EQ(size, machine.size() + 1);
    std::vector<char> buffer(size, 'x');
    ASSERT_EQ(sysctlbyname("hw.machine", buffer.data(), &size, nullptr, 0), 0);
    EXPECT_EQ(std::string(buffer.data()), machine);
    EXPECT_EQ(size, machine.size() + 1);

    // Too small: cut short, never past the buffer, and reported.
    std::vector<char> small(2, 'x');
    size_t smallSize = small.size();
    errno = 0;
    // With a two-byte buffer the call fails with ENOMEM. It still copies the first two characters,
    // with no terminator, and leaves the size at 2 instead of the full need.
    EXPECT_EQ(sysctlbyname("hw.machine", small.data(), &smallSize, nullptr, 0), -1);
    EXPECT_EQ(errno, ENOMEM);
    EXPECT_EQ(smallSize, 2u);
    EXPECT_EQ(std::string(small.data(), 2), machine.substr(0, 2));

    struct Case {
        const char* name;
        const void* newValue;
        size_t* lengthOut;
        int error;
    };
    size_t length = 64;
    const char value[] = "x";
    // The refusals are: an unknown name gives ENOENT, any attempt to set a value gives EPERM, and
    // a null length pointer or a null name gives EINVAL.
    const Case refusals[] = {
        {"hw.nothing", nullptr, &length, ENOENT},
        {"hw.machine", value, &length, EPERM},
        {"hw.machine", nullptr, nullptr, EINVAL},
        {nullptr, nullptr, &length, EINVAL},
    };
    for (const auto& c : refusals) {
        SCOPED_TRACE(c.name ? c.name : "(null)");
        char out[64];
        errno = 0;
        // A new-value length of 2 is passed only when a new value is given, so a nonzero length
        // with a null pointer is never tested here.
        EXPECT_EQ(sysctlbyname(c.name, out, c.lengthOut, c.newValue, c.newValue ? 2 : 0), -1);
        EXPECT_EQ(errno, c.error);
    }
}

TEST(Sysctlbyname, MachineFollowsTheInjectedIdentifier)
{
    Device& device = Device::currentDevice();
    EXPECT_EQ(device.machineIdentifier(), Device::machine());

    // A longer identifier than uname's must be sized and copied whole, not cut to the old size.
    device.setMachineIdentifier("iPhone10,3-with-a-long-suffix");
    size_t size = 0;
    ASSERT_EQ(sysctlbyname("hw.machine", nullptr, &size, nullptr, 0), 0);
    std::vector<char> buffer(size);
    ASSERT_EQ(sysctlbyname("hw.machine", buffer.data(), &size, nullptr, 0), 0);
    EXPECT_EQ(std::string(buffer.data()), "iPhone10,3-with-a-long-suffix");
    // The override changes only what the system-control call answers; Device::machine() still
    // mirrors uname.
    EXPECT_EQ(Device::machine(), kernel().machine); // the kernel's own field is untouched

    device.setMachineIdentifier(std::nullopt);
    EXPECT_EQ(device.machineIdentifier(), Device::machine());
}

} // namespace
} // namespace ombrix
