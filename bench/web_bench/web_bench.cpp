// The real web view's costs on this machine: loading an HTML string, a page-to-native-to-page
// round trip through the script bridge, and the memory of the page's web process. Needs a
// display: run as `xvfb-run -a build/bench/web_bench`.

#include "Platform/Dispatch/RunLoop.hpp"
#include "Platform/Web/GtkWebView.hpp"

#include <benchmark/benchmark.h>

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace {

using namespace ombrix;

class Counter : public WebNavigationDelegate, public ScriptMessageHandler {
public:
    int finished = 0;
    int messages = 0;
    void didFinishNavigation(WebView&) override { ++finished; }
    void didReceiveScriptMessage(UserContentController&, const ScriptMessage&) override { ++messages; }
};

struct Page {
    std::shared_ptr<Counter> counter = std::make_shared<Counter>();
    std::shared_ptr<GtkWebView> web;

    bool open(const std::string& html)
    {
        auto configuration = std::make_shared<WebViewConfiguration>();
        configuration->userContentController()->addScriptMessageHandler(counter, "ombsdk");
        web = GtkWebView::create(configuration);
        if (!web)
            return false;
        web->setNavigationDelegate(counter);
        web->loadHTMLString(html, "https://page.example/");
        return RunLoop::main().runUntil([&] { return counter->finished > 0; }, 20);
    }
};

// Resident memory of one process, in megabytes (0 when unknown).
double residentMegabytes(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

pid_t parentOf(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream rest(text.substr(close + 2));
    char state;
    pid_t parent = 0;
    rest >> state >> parent;
    return parent;
}

// The largest web process that descends from this process (sandboxed processes sit below bwrap).
double webProcessMegabytes()
{
    double largest = 0;
    DIR* proc = opendir("/proc");
    if (!proc)
        return 0;
    while (dirent* entry = readdir(proc)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (pid <= 0)
            continue;
        std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
        std::string name;
        std::getline(comm, name);
        if (name.rfind("WebKitWebProces", 0) != 0)
            continue;
        for (pid_t p = parentOf(pid); p > 1; p = parentOf(p))
            if (p == getpid()) {
                largest = std::max(largest, residentMegabytes(pid));
                break;
            }
    }
    closedir(proc);
    return largest;
}

void BM_LoadHTMLString(benchmark::State& state)
{
    if (!GtkWebView::isAvailable()) {
        state.SkipWithError("no display: run under xvfb-run");
        return;
    }
    Page page;
    if (!page.open("<p>warm</p>")) {
        state.SkipWithError("the page did not load");
        return;
    }
    for (auto _ : state) {
        const int before = page.counter->finished;
        page.web->loadHTMLString("<html><head><title>t</title></head><body><p>Hello 你好</p></body></html>",
                                 "https://page.example/");
        if (!RunLoop::main().runUntil([&] { return page.counter->finished > before; }, 20)) {
            state.SkipWithError("load timed out");
            return;
        }
    }
    state.counters["web_process_MB"] = webProcessMegabytes();
}
BENCHMARK(BM_LoadHTMLString)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BridgeRoundTrip(benchmark::State& state)
{
    if (!GtkWebView::isAvailable()) {
        state.SkipWithError("no display: run under xvfb-run");
        return;
    }
    Page page;
    if (!page.open("<script>function onNativeCall(a) { window.webkit.messageHandlers.ombsdk.postMessage(a); }</script>")) {
        state.SkipWithError("the page did not load");
        return;
    }
    const nlohmann::json arguments{{"a", R"({"method":"face","data":{"code":1,"url":"https://cdn.example/p.jpg"}})"}};
    for (auto _ : state) {
        const int before = page.counter->messages;
        page.web->callAsyncJavaScript("onNativeCall(a);", arguments, nullptr);
        if (!RunLoop::main().runUntil([&] { return page.counter->messages > before; }, 20)) {
            state.SkipWithError("no answer from the page");
            return;
        }
    }
}
BENCHMARK(BM_BridgeRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace
