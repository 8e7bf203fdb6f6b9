// The Ombrix demo host: a small host application that runs the SDK's whole face flow.
//
//   ombrix_demo [--camera] [--settings FILE] [--pictures DIR] [--timeout SECONDS] [--forget-web-data] [--verbose]
//
// It enters the SDK with the start URL of the sample web flow (served by an embedded loopback
// gateway, with an embedded liveness cloud), in present mode, and prints the host callback. The
// page asks for a face check, shows the photo the gateway stored, asks for a contact and closes
// with its data. scripts/demo builds and runs it (under xvfb-run when there is no display).
//
// The part a host developer copies is at the end of main(): set the settings, choose the mode,
// enter with {"url": ...} and a callback. DemoHost (demo/DemoHost.hpp) does the rest of what a
// host does: resources, settings, its own screen and window, and watching the flow.

#include "Classes/Ombrix.hpp"
#include "demo/DemoHost.hpp"

#include <cstdlib>
#include <iostream>
#include <string>

namespace {

void usage(std::ostream& out)
{
    out << "usage: ombrix_demo [--camera] [--settings FILE] [--pictures DIR] [--timeout SECONDS] [--forget-web-data]\n"
           "                   [--verbose]\n"
           "  --camera          use the machine's camera instead of the painted face (the bundled models are\n"
           "                    synthetic: they answer painted scenes, not real faces); without a front camera\n"
           "                    the demo says so and ends at once with status 2\n"
           "  --settings FILE   load SDK settings (a JSON object of key to string): a real gateway and cloud;\n"
           "                    \"demo.startURL\" names the page to open instead of the embedded gateway's\n"
           "  --pictures DIR    where to write the pictures and the SDK's log (default: demo-pictures)\n"
           "  --timeout SECONDS give up after this long (default: 90)\n"
           "  --forget-web-data keep the pages' cookies, storage and cache in memory only (by default they stay\n"
           "                    in the user's data and cache folders named after the program, ~/.local/share/ombrix_demo\n"
           "                    and ~/.cache/ombrix_demo)\n"
           "  --verbose         echo the SDK's own log lines\n";
}

} // namespace

int main(int argc, char** argv)
{
    ombrix::demo::DemoOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        if (arg == "--camera") {
            options.realCamera = true;
        } else if (arg == "--verbose") {
            options.verbose = true;
        } else if (arg == "--forget-web-data") {
            options.forgetWebData = true;
        } else if (arg == "--settings" || arg == "--pictures" || arg == "--timeout") {
            const char* v = value();
            if (!v) {
                usage(std::cerr);
                return 2;
            }
            if (arg == "--settings") options.settingsFile = v;
            if (arg == "--pictures") options.picturesDir = v;
            if (arg == "--timeout") options.timeoutSeconds = std::atof(v) > 0 ? std::atof(v) : options.timeoutSeconds;
        } else if (arg == "--help" || arg == "-h") {
            usage(std::cout);
            return 0;
        } else {
            usage(std::cerr);
            return 2;
        }
    }

    ombrix::demo::DemoHost host(options);
    std::string error;
    if (!host.setUp(&error)) {
        std::cerr << "demo: " << error << "\n";
        return 2;
    }

    // Entering the SDK. Present mode: the flow comes up full screen over the host's own screen
    // (push mode, the default, pushes it on the host's navigation controller instead, see
    // Ombrix::enterWithNavigationController). The callback receives the page's close data, or
    // {"code": "QUIT", "msg": "流程退出"} when the user backs out of the flow.
    Ombrix::setPresentMode(true);
    Ombrix::enterWithParam(nlohmann::json{{"url", host.startURL()}},
                           [&host](const std::optional<nlohmann::json>& result) { host.hostCallback(result); });

    return host.run();
}
