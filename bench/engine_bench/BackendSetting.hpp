#pragma once
// Runs a benchmark body with the engine setting "liveness.inferenceBackend" at a given value
// and puts the setting back afterwards, so that one program measures both engines:
//
//   void BM_RecognizeFrame(benchmark::State& state, const char* backend)
//   {
//       BackendSetting use(backend);   // "xnnpack" or "armnn"
//       ...
//   }
//   BENCHMARK_CAPTURE(BM_RecognizeFrame, XNNPACK, "xnnpack");

#include "NVLivenessSDK/NVLivenessSettings.hpp"
#include "Platform/Foundation/Settings.hpp"

class BackendSetting {
public:
    explicit BackendSetting(const char* backend)
    {
        NVLivenessSettings::registerDefaults();
        ombrix::Settings::shared().set(NVLivenessSettings::kInferenceBackend, backend);
    }
    ~BackendSetting() { ombrix::Settings::shared().reset(NVLivenessSettings::kInferenceBackend); }
    BackendSetting(const BackendSetting&) = delete;
    BackendSetting& operator=(const BackendSetting&) = delete;
};
