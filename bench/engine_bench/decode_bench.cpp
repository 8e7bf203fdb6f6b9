// Per-frame costs of the face decoder and the blur measure.
//
// BM_DecodeFaceOutputs decodes one frame of the face model's four outputs (540 priors) the way
// the model runner does, with a realistic mix: one face seen by a cluster of overlapping priors,
// a few weak false candidates just above the threshold, and background noise below it.
// BM_BlurMeasure64 measures a textured 64 x 64 crop (the size of the face and eye crops that the
// engine samples).

#include "NVLivenessSDK/BlurDegree.hpp"
#include "NVLivenessSDK/lib/DetectionOutLiveness.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

constexpr int kFacePriors = 540;
constexpr float kConfidenceThreshold = 0.25f;
constexpr int kCropSide = 64;

struct Grid {
    int cells;
    float sizes[3];
};

// 12 x 12 cells with three small sizes and 6 x 6 cells with three large ones: 432 + 108 priors.
constexpr Grid kGrids[] = {{12, {0.1f, 0.15f, 0.2f}}, {6, {0.3f, 0.45f, 0.6f}}};

std::vector<std::vector<float>> MakeFaceOutputs()
{
    std::mt19937 random(2024);
    std::uniform_real_distribution<float> noiseScore(0.0f, 0.2f);
    std::uniform_real_distribution<float> offset(-0.1f, 0.1f);
    std::uniform_real_distribution<float> keyOffset(-0.5f, 0.5f);

    std::vector<std::vector<float>> outputs{std::vector<float>(4 * kFacePriors), std::vector<float>(42 * kFacePriors),
                                            std::vector<float>(2 * kFacePriors), std::vector<float>(4 * kFacePriors)};
    int p = 0;
    for (const Grid& grid : kGrids) {
        for (int row = 0; row < grid.cells; ++row) {
            for (int col = 0; col < grid.cells; ++col) {
                for (float size : grid.sizes) {
                    float* prior = &outputs[3][4 * p];
                    prior[0] = (static_cast<float>(row) + 0.5f) / static_cast<float>(grid.cells);
                    prior[1] = (static_cast<float>(col) + 0.5f) / static_cast<float>(grid.cells);
                    prior[2] = size;
                    prior[3] = size;
                    for (int k = 0; k < 4; ++k) {
                        outputs[0][4 * p + k] = offset(random);
                    }
                    for (int k = 0; k < 42; ++k) {
                        outputs[1][42 * p + k] = keyOffset(random);
                    }
                    const float face = noiseScore(random);
                    outputs[2][2 * p] = 1.0f - face;
                    outputs[2][2 * p + 1] = face;
                    ++p;
                }
            }
        }
    }
    auto setScore = [&outputs](int prior, float face) {
        outputs[2][2 * prior] = 1.0f - face;
        outputs[2][2 * prior + 1] = face;
    };
    auto smallGrid = [](int row, int col, int size) { return (row * 12 + col) * 3 + size; };
    auto largeGrid = [](int row, int col, int size) { return 432 + (row * 6 + col) * 3 + size; };
    // The face: neighbouring priors around the middle and the large prior over them.
    setScore(smallGrid(5, 5, 2), 0.93f);
    setScore(smallGrid(5, 6, 2), 0.88f);
    setScore(smallGrid(6, 5, 2), 0.81f);
    setScore(smallGrid(5, 5, 1), 0.74f);
    setScore(largeGrid(2, 2, 0), 0.66f);
    // Weak false candidates, apart from the face and from each other.
    setScore(smallGrid(0, 0, 0), 0.27f);
    setScore(smallGrid(1, 10, 1), 0.31f);
    setScore(smallGrid(10, 2, 0), 0.26f);
    setScore(smallGrid(11, 11, 1), 0.34f);
    return outputs;
}

void BM_DecodeFaceOutputs(benchmark::State& state)
{
    const std::vector<std::vector<float>> outputs = MakeFaceOutputs();
    const DetectionOutLiveness decoder;
    size_t records = 0;
    for (auto _ : state) {
        std::vector<float> faces; // the runner hands an empty vector each frame
        decoder.DetectionOutputliveness(outputs, &faces, kFacePriors, kConfidenceThreshold);
        benchmark::DoNotOptimize(faces.data());
        records = faces.size() / 49;
    }
    state.counters["records"] = static_cast<double>(records);
}
BENCHMARK(BM_DecodeFaceOutputs);

void BM_BlurMeasure64(benchmark::State& state)
{
    std::mt19937 random(64);
    std::uniform_int_distribution<int> grain(-12, 12);
    std::vector<unsigned char> crop(kCropSide * kCropSide * 3);
    for (int y = 0; y < kCropSide; ++y) {
        for (int x = 0; x < kCropSide; ++x) {
            // Soft shading, a few hard features and sensor grain.
            int v = 120 + static_cast<int>(50.0 * std::sin(x * 0.35) * std::cos(y * 0.2));
            if ((x / 9 + y / 13) % 3 == 0) {
                v += 60;
            }
            v = std::max(0, std::min(255, v + grain(random)));
            unsigned char* pixel = &crop[(y * kCropSide + x) * 3];
            pixel[0] = static_cast<unsigned char>(v * 0.8);
            pixel[1] = static_cast<unsigned char>(v);
            pixel[2] = static_cast<unsigned char>(std::min(255, v + 20));
        }
    }
    double blur = 0.0;
    for (auto _ : state) {
        blur = cv_sdk_detector_finance_idcard_get_image_num_for_degree(crop.data(), kCropSide, kCropSide);
        benchmark::DoNotOptimize(blur);
    }
    state.counters["blur"] = blur;
}
BENCHMARK(BM_BlurMeasure64);

} // namespace
