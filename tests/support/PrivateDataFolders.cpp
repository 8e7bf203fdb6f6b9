// Every test process keeps its web data (cookies, local storage, cache) in folders of its own:
// before main() it points XDG_DATA_HOME and XDG_CACHE_HOME at a fresh temporary folder, which it
// removes when it ends. Suites run side by side (CTest -j, several copies of one suite at once)
// and must neither share one on-disk store nor see each other's cookies, nor leave anything in
// the user's own folders. GStreamer's plugin registry and Mesa's shader cache stay where they
// were, so that no process has to build them again.
//
// A test that runs a host more than once over the same folders (a restart) hands the child
// processes OMBRIX_TEST_DATA_HOME: they use <it>/data and <it>/cache, and leave them in place.
//
// Compiled into every test binary (an interface source of the test-support library): a static
// library's object that nothing calls would never be linked.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

std::string userCacheHome()
{
    if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache && cache[0] == '/')
        return cache;
    const char* home = std::getenv("HOME");
    return std::string(home ? home : "/tmp") + "/.cache";
}

class PrivateDataFolders {
public:
    PrivateDataFolders()
    {
        std::string root;
        if (const char* given = std::getenv("OMBRIX_TEST_DATA_HOME"); given && given[0] == '/') {
            root = given;
        } else {
            const char* tmp = std::getenv("TMPDIR");
            std::string pattern = std::string(tmp && tmp[0] == '/' ? tmp : "/tmp") + "/ombrix-test-XXXXXX";
            if (!::mkdtemp(pattern.data()))
                return;
            root = owned_ = pattern;
        }
        const std::string cache = userCacheHome();
#if defined(__x86_64__)
        ::setenv("GST_REGISTRY", (cache + "/gstreamer-1.0/registry.x86_64.bin").c_str(), 0);
#elif defined(__aarch64__)
        ::setenv("GST_REGISTRY", (cache + "/gstreamer-1.0/registry.aarch64.bin").c_str(), 0);
#endif
        ::setenv("MESA_SHADER_CACHE_DIR", (cache + "/mesa_shader_cache").c_str(), 0);
        ::setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (root + "/cache").c_str(), 1);
    }
    ~PrivateDataFolders()
    {
        std::error_code ignored;
        if (!owned_.empty())
            std::filesystem::remove_all(owned_, ignored);
    }

private:
    std::string owned_;
};

const PrivateDataFolders folders;

} // namespace
