#pragma once
// The official TensorFlow Lite interpreter as a test oracle: tools/tflite-reference/reference.mjs
// runs a model file under Node (the WASM build of @tensorflow/tfjs-tflite from the pinned npm
// packages that scripts/setup-deps installs into OMBRIX_NPM_CACHE) on a ramp and on a constant
// input; expectOfficialOutputs runs our interpreter on the same inputs and compares every output
// element within kAbsolute + kRelative x |reference|.
//
// The including target defines OMBRIX_NPM_CACHE, OMBRIX_NODE and OMBRIX_TFLITE_REFERENCE_SCRIPT
// (tests/CMakeLists.txt).

#include "tests/nvliveness_sdk/TfLiteTestSupport.hpp"
#include "NVLivenessSDK/tflite/Interpreter.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace ombrix::test::official {

namespace fs = std::filesystem;
using nlohmann::json;

// Both interpreters run XNNPACK kernels, but they sum in different orders and the official one
// is a WASM build without fused multiply-adds. The bound is the one every engine comparison of
// the project uses.
constexpr double kAbsolute = 1e-4;
constexpr double kRelative = 1e-4;

// The configured folder; the environment variable of the same name (which scripts/setup-deps
// also reads) moves it at run time.
inline std::string npmCache()
{
    const char* moved = std::getenv("OMBRIX_NPM_CACHE");
    return moved != nullptr && *moved != '\0' ? std::string(moved) : std::string(OMBRIX_NPM_CACHE);
}

inline fs::path packagesDir() { return fs::path(npmCache()) / "node_modules"; }

inline bool interpreterInstalled() { return fs::exists(packagesDir() / "@tensorflow" / "tfjs-tflite" / "wasm" / "tflite_web_api_cc.wasm"); }

// The inputs of reference.mjs, element by element (i is the flat index in the tensor).
inline float inputValue(const std::string& kind, size_t i)
{
    if (kind == "ramp") return static_cast<float>(static_cast<double>(i % 256) / 255.0 * 2.0 - 1.0);
    if (kind == "constant") return 0.5f;
    ADD_FAILURE() << "unknown input kind " << kind;
    return 0.0f;
}

// reference.mjs's check value of input 0: the sum of x[i] * ((i mod 7) + 1) in index order.
inline double inputChecksum(const float* x, size_t n)
{
    double sum = 0.0;
    for (size_t i = 0; i < n; ++i) sum += static_cast<double>(x[i]) * static_cast<double>(i % 7 + 1);
    return sum;
}

inline std::string quoted(const std::string& s)
{
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// A folder of its own under the system's temporary folder, removed with the object.
struct TempDir {
    TempDir()
    {
        std::string pattern = (fs::temp_directory_path() / "official_interpreter_XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) path = pattern;
    }
    ~TempDir()
    {
        std::error_code ignored;
        if (!path.empty()) fs::remove_all(path, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    fs::path path;
};

// Runs reference.mjs on model files; the parsed reference of each (by the file's stem), or
// nullopt after a test failure that carries the script's output.
inline std::optional<std::vector<json>> officialOutputs(const std::vector<fs::path>& models)
{
    if (std::string(OMBRIX_NODE).empty() || std::string(OMBRIX_NODE).ends_with("-NOTFOUND")) {
        ADD_FAILURE() << "the npm packages are installed but Node was not found when the build was configured";
        return std::nullopt;
    }
    TempDir out;
    if (out.path.empty()) {
        ADD_FAILURE() << "no temporary folder";
        return std::nullopt;
    }
    std::string command = quoted(OMBRIX_NODE) + " " + quoted(OMBRIX_TFLITE_REFERENCE_SCRIPT) + " --packages " + quoted(npmCache()) +
        " --out " + quoted(out.path.string());
    for (const auto& m : models) command += " " + quoted(m.string());
    command += " 2>&1";
    std::string log;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        ADD_FAILURE() << "cannot start " << command;
        return std::nullopt;
    }
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) log.append(chunk, n);
    const int status = ::pclose(pipe);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        ADD_FAILURE() << "the official interpreter's run failed (status " << status << "):\n" << command << "\n" << log;
        return std::nullopt;
    }
    std::vector<json> references;
    for (const auto& m : models) {
        std::ifstream in(out.path / (m.stem().string() + ".json"));
        json reference = json::parse(in, nullptr, false);
        if (reference.is_discarded() || !reference.contains("cases")) {
            ADD_FAILURE() << "unreadable reference output for " << m << "; the script said:\n" << log;
            return std::nullopt;
        }
        references.push_back(std::move(reference));
    }
    return references;
}

inline std::vector<int> shapeOf(const json& shape) { return shape.get<std::vector<int>>(); }

// Runs every case of the reference on the interpreter and compares every output element. With
// `requireNonZero`, an output that is zero throughout fails (nothing would have been compared).
// `ofLargest` widens each element's bound by that share of the largest |reference| of its
// output: in a deep network an element's rounding follows the size of the sums that made it,
// which a small element of a large output does not show.
inline void expectOfficialOutputs(tflite::Interpreter& interpreter, const json& reference, const RecordingReporter& reporter,
                                  bool requireNonZero = true, double ofLargest = 0.0)
{
    // Same inputs and outputs, in the same order, with the same names and shapes.
    ASSERT_EQ(interpreter.inputs().size(), reference["inputs"].size());
    for (size_t k = 0; k < interpreter.inputs().size(); ++k) {
        const TfLiteTensor* t = interpreter.tensor(interpreter.inputs()[k]);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->name, reference["inputs"][k]["name"].get<std::string>()) << "input " << k;
        ASSERT_EQ(t->dims, shapeOf(reference["inputs"][k]["shape"])) << "input " << k;
    }
    const json& firstOutputs = reference["cases"][0]["outputs"];
    ASSERT_EQ(interpreter.outputs().size(), firstOutputs.size());
    for (size_t k = 0; k < interpreter.outputs().size(); ++k) {
        const TfLiteTensor* t = interpreter.tensor(interpreter.outputs()[k]);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->name, firstOutputs[k]["name"].get<std::string>()) << "output " << k;
        ASSERT_EQ(t->dims, shapeOf(firstOutputs[k]["shape"])) << "output " << k;
    }

    for (const json& c : reference["cases"]) {
        const std::string kind = c["input"].get<std::string>();
        SCOPED_TRACE("input " + kind);
        for (size_t k = 0; k < interpreter.inputs().size(); ++k) {
            float* in = interpreter.typed_input_tensor<float>(static_cast<int>(k));
            ASSERT_NE(in, nullptr);
            const size_t count = tflite::NumElements(interpreter.tensor(interpreter.inputs()[k]));
            for (size_t i = 0; i < count; ++i) in[i] = inputValue(kind, i);
        }
        const double checksum = inputChecksum(interpreter.typed_input_tensor<float>(0), tflite::NumElements(interpreter.tensor(interpreter.inputs()[0])));
        ASSERT_NEAR(checksum, c["inputChecksum"].get<double>(), 1e-6 * (1.0 + std::fabs(checksum))) << "the script made another input";

        ASSERT_EQ(interpreter.Invoke(), kTfLiteOk) << reporter.all();
        for (size_t k = 0; k < interpreter.outputs().size(); ++k) {
            const json& expected = c["outputs"][k];
            const std::vector<double> values = expected["values"].get<std::vector<double>>();
            const size_t count = tflite::NumElements(interpreter.tensor(interpreter.outputs()[k]));
            ASSERT_EQ(count, values.size()) << "output " << k;
            const float* actual = interpreter.typed_output_tensor<float>(static_cast<int>(k));
            ASSERT_NE(actual, nullptr);
            size_t differing = 0;
            double worst = 0.0;
            size_t worstAt = 0;
            bool anyNonZero = false;
            double largest = 0.0;
            for (double v : values) largest = std::max(largest, std::fabs(v));
            for (size_t i = 0; i < count; ++i) {
                const double deviation = std::fabs(static_cast<double>(actual[i]) - values[i]);
                const double bound = kAbsolute + kRelative * std::fabs(values[i]) + ofLargest * largest;
                anyNonZero = anyNonZero || values[i] != 0.0;
                if (!(deviation <= bound)) {
                    ++differing;
                    if (!(deviation <= worst)) {
                        worst = deviation;
                        worstAt = i;
                    }
                }
            }
            EXPECT_EQ(differing, 0u) << "output " << k << " (" << expected["name"].get<std::string>() << "): " << differing << " of "
                                     << count << " elements outside the bound; worst at " << worstAt << ": " << actual[worstAt]
                                     << " vs " << values[worstAt];
            if (requireNonZero) {
                EXPECT_TRUE(anyNonZero) << "output " << k << " is all zero: nothing was compared";
            }
        }
    }
}

} // namespace ombrix::test::official
