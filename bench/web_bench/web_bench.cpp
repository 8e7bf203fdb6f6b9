// The real web view's costs on this machine: loading an HTML string, a page-to-native-to-page
// round trip through the script bridge, scrolling a page and drawing it through the GPU or on the
// CPU, and the memory of the page's web process. Needs a display: run as
// `xvfb-run -a build/bench/web_bench`.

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
#include <vector>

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

    bool open(const std::string& html, std::shared_ptr<WebProcessPool> pool = nullptr)
    {
        auto configuration = std::make_shared<WebViewConfiguration>();
        configuration->setProcessPool(std::move(pool));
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

// The web processes that descend from this process (sandboxed processes sit below bwrap).
std::vector<pid_t> webProcesses()
{
    std::vector<pid_t> found;
    DIR* proc = opendir("/proc");
    if (!proc)
        return found;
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
                found.push_back(pid);
                break;
            }
    }
    closedir(proc);
    return found;
}

// The largest of them.
double webProcessMegabytes()
{
    double largest = 0;
    for (pid_t pid : webProcesses())
        largest = std::max(largest, residentMegabytes(pid));
    return largest;
}

// CPU time (user and system) spent so far by all of them, in seconds.
double webProcessCPUSeconds()
{
    double seconds = 0;
    for (pid_t pid : webProcesses()) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const auto close = text.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream rest(text.substr(close + 2));
        std::string field;
        unsigned long long user = 0, system = 0;
        for (int i = 3; i <= 15 && rest >> field; ++i) {
            if (i == 14)
                user = std::stoull(field);
            if (i == 15)
                system = std::stoull(field);
        }
        seconds += static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
    }
    return seconds;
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

// Scrolling a page of text, boxes and gradients by one step and waiting until it has been drawn
// (two animation frames), through the GPU (Arg 1) or on the CPU (Arg 0). On a machine without a
// GPU the GPU way is Mesa's software GL. web_process_CPU_ms is the web process's own CPU time per
// step, which the benchmark's CPU time leaves out.
void BM_ScrollAndDraw(benchmark::State& state)
{
    if (!GtkWebView::isAvailable()) {
        state.SkipWithError("no display: run under xvfb-run");
        return;
    }
    auto pool = std::make_shared<WebProcessPool>(WebProcessPool::DataStore::Ephemeral);
    pool->setDrawing(state.range(0) ? WebProcessPool::Drawing::GPU : WebProcessPool::Drawing::CPU);
    std::string blocks;
    for (int i = 0; i < 120; ++i)
        blocks += "<div class=b><h3>Step " + std::to_string(i) +
                  "</h3><p>请核对您的资料 · Please check the details before you go on; the next step asks for a photo.</p></div>";
    Page page;
    if (!page.open("<style>body { margin: 0; font: 15px sans-serif; } .b { margin: 12px; padding: 12px; border-radius: 12px;"
                   " background: linear-gradient(#fff, #e8f0ff); box-shadow: 0 2px 6px rgba(0,0,0,.3); }</style>" +
                       blocks,
                   pool)) {
        state.SkipWithError("the page did not load");
        return;
    }
    const double cpuBefore = webProcessCPUSeconds();
    for (auto _ : state) {
        bool drawn = false;
        page.web->callAsyncJavaScript(
            "window.scrollBy(0, 37); if (window.scrollY > 6000) window.scrollTo(0, 0);"
            "return new Promise(function (done) { requestAnimationFrame(function () { requestAnimationFrame(function () { done(1); }); }); });",
            nlohmann::json::object(), [&](auto, auto) { drawn = true; });
        if (!RunLoop::main().runUntil([&] { return drawn; }, 20)) {
            state.SkipWithError("the page was not drawn");
            return;
        }
    }
    state.counters["web_process_CPU_ms"] =
        benchmark::Counter((webProcessCPUSeconds() - cpuBefore) * 1000.0 / static_cast<double>(state.iterations()));
    state.counters["web_process_MB"] = webProcessMegabytes();
}
BENCHMARK(BM_ScrollAndDraw)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
