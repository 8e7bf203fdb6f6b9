// liveness_model_gen: writes our liveness models, each enciphered whole with RC4 under the model
// key, as the engine reads them.
//
//   liveness_model_gen --out DIR                  the bundle's three models:
//                                                 liveness_face.model, liveness_headpose.model,
//                                                 liveness_eye.model
//   liveness_model_gen --out DIR --extra          models for tests and benchmarks:
//                                                 liveness_face_realistic.model (about 55 million
//                                                 multiply-adds), liveness_unsupported.model
//   --key TEXT                                    another RC4 key (default: the engine's model
//                                                 key setting)
//
// Files are written under a temporary name and renamed, so a failed run leaves no half file.
// The key is never printed.

#include "NVLivenessSDK/NVLivenessSettings.hpp"
#include "NVLivenessSDK/RC4.hpp"
#include "tools/LivenessModelBuilder.hpp"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace {

using ombrix::tools::LivenessModelBuilder;

bool writeEnciphered(const std::filesystem::path& path, std::vector<uint8_t> bytes, const std::string& key)
{
    if (bytes.size() > static_cast<size_t>(std::numeric_limits<int>::max())) return false;
    rc4_state state;
    RC4_setup(&state, reinterpret_cast<const unsigned char*>(key.data()), static_cast<int>(key.size()));
    RC4_crypt(&state, bytes.data(), bytes.data(), static_cast<int>(bytes.size()));

    std::filesystem::path temporary = path;
    temporary += ".partial";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!out) return false;
    }
    std::error_code error;
    std::filesystem::rename(temporary, path, error);
    return !error;
}

int usage()
{
    std::cerr << "usage: liveness_model_gen --out DIR [--extra] [--key TEXT]\n";
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    std::optional<std::filesystem::path> outDir;
    std::optional<std::string> key;
    bool extra = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--out" && i + 1 < argc) outDir = argv[++i];
        else if (arg == "--key" && i + 1 < argc) key = argv[++i];
        else if (arg == "--extra") extra = true;
        else return usage();
    }
    if (!outDir) return usage();
    if (!key) key = NVLivenessSettings::modelKey();
    if (key->empty()) {
        std::cerr << "liveness_model_gen: the model key is empty\n";
        return 1;
    }

    std::vector<std::pair<std::string, std::function<std::vector<uint8_t>()>>> models;
    if (extra) {
        models = {{"liveness_face_realistic.model", [] { return LivenessModelBuilder::realisticFaceModel(); }},
            {"liveness_unsupported.model", LivenessModelBuilder::unsupportedOperatorModel}};
    } else {
        models = {{"liveness_face.model", LivenessModelBuilder::faceModel},
            {"liveness_headpose.model", LivenessModelBuilder::headPoseModel},
            {"liveness_eye.model", LivenessModelBuilder::eyeModel}};
    }

    std::error_code error;
    std::filesystem::create_directories(*outDir, error);
    if (error) {
        std::cerr << "liveness_model_gen: cannot create " << outDir->string() << ": " << error.message() << "\n";
        return 1;
    }
    for (const auto& [name, build] : models) {
        if (!writeEnciphered(*outDir / name, build(), *key)) {
            std::cerr << "liveness_model_gen: cannot write " << (*outDir / name).string() << "\n";
            return 1;
        }
    }
    return 0;
}
