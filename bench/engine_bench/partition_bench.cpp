// What an operator that XNNPACK does not define costs a model on the fast path: the runner then
// runs it with its own float kernel and cuts the model's XNNPACK work into a partition before
// it and one after it. Two models, alike but for that operator, timed in one run:
//
//   BM_PartitionCost/OneXnnpackPartition   a MobileNet-like network (128 x 128 x 3 input, 3x3
//                                          convolutions, depthwise blocks with residual adds,
//                                          average pooling, a fully connected head), all of it
//                                          XNNPACK's
//   BM_PartitionCost/OwnKernelInMiddle     the same network with a TRANSPOSE (height and width
//                                          swapped, 32 x 32 x 32) after its second stage: two
//                                          XNNPACK partitions and a copy between them
//
//   BM_PartitionCost/Interleaved           both models in turn in each iteration; its counter
//                                          "ratio" is the second's time over the first's, which
//                                          drift in the machine's load touches alike
//
// The ratio is the figure to watch: the operator moves 32 K floats, so anything well above the
// cost of that copy is the price of the partition edge itself.

#include "bench/engine_bench/ModelRun.hpp"
#include "tools/TfLiteWriter.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

using ombrix::tools::TfLiteWriter;

std::vector<uint8_t> stagedNetwork(bool ownKernelInMiddle)
{
    using Act = TfLiteWriter::Activation;
    using P = TfLiteWriter::Padding;
    TfLiteWriter w;
    std::mt19937 random(20261214u);
    auto weights = [&](size_t count, int fanIn) {
        std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
        const float scale = std::sqrt(3.0f / static_cast<float>(fanIn));
        std::vector<float> v(count);
        for (auto& x : v) x = dist(random) * scale;
        return v;
    };
    auto conv = [&](int input, int out, int kernel, int stride, Act act, const std::string& name) {
        const int fanIn = kernel * kernel * w.shapeOf(input)[3];
        return w.conv2D(input, weights(static_cast<size_t>(out * fanIn), fanIn), std::vector<float>(static_cast<size_t>(out), 0.01f), out,
            kernel, kernel, stride, stride, P::Same, act, name);
    };
    // Depthwise 3x3, pointwise 1x1, and the block's input added back.
    auto block = [&](int input, const std::string& name) {
        const int channels = w.shapeOf(input)[3];
        const int dw = w.depthwiseConv2D(input, weights(static_cast<size_t>(9 * channels), 9),
            std::vector<float>(static_cast<size_t>(channels), 0.0f), 1, 3, 3, 1, 1, P::Same, Act::Relu, name + "/dw");
        const int pw = conv(dw, channels, 1, 1, Act::None, name + "/pw");
        return w.binary(TfLiteWriter::Op::Add, input, pw, name + "/add");
    };

    const int image = w.addInput({1, 128, 128, 3}, "image");
    int x = conv(image, 16, 3, 2, Act::Relu, "stage1"); // 64 x 64 x 16
    x = block(block(x, "stage1/a"), "stage1/b");
    x = conv(x, 32, 3, 2, Act::Relu, "stage2"); // 32 x 32 x 32
    x = block(block(x, "stage2/a"), "stage2/b");
    if (ownKernelInMiddle) {
        const int permutation = w.addInt32Constant({4}, {0, 2, 1, 3}, "swap/permutation");
        x = w.op(TfLiteWriter::Op::Transpose, {x, permutation}, {w.shapeOf(x)}, 0, {}, "swap").front();
    }
    x = conv(x, 64, 3, 2, Act::Relu, "stage3"); // 16 x 16 x 64
    x = block(block(x, "stage3/a"), "stage3/b");
    x = conv(x, 128, 3, 2, Act::Relu, "stage4"); // 8 x 8 x 128
    x = block(x, "stage4/a");
    x = w.reshape(w.averagePool(x, 8, 8, 8, 8, "pool"), {1, 128}, "pool/flat");
    w.markOutput(w.fullyConnected(x, weights(16 * 128, 128), std::vector<float>(16, 0.0f), 16, "scores"));
    return w.finish(ownKernelInMiddle ? "staged network, transpose in the middle" : "staged network");
}

void BM_PartitionCost(benchmark::State& state, bool ownKernelInMiddle)
{
    ModelRun run(stagedNetwork(ownKernelInMiddle), tflite::InferenceBackend::kXNNPACK);
    run.invokeEachIteration(state);
}
BENCHMARK_CAPTURE(BM_PartitionCost, OneXnnpackPartition, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PartitionCost, OwnKernelInMiddle, true)->Unit(benchmark::kMillisecond);

void BM_PartitionCostInterleaved(benchmark::State& state)
{
    ModelRun runs[2] = {{stagedNetwork(false), tflite::InferenceBackend::kXNNPACK}, {stagedNetwork(true), tflite::InferenceBackend::kXNNPACK}};
    double seconds[2] = {0.0, 0.0};
    for (auto _ : state) {
        for (int k = 0; k < 2; ++k) {
            tflite::Interpreter* interpreter = runs[k].interpreter();
            const auto start = std::chrono::steady_clock::now();
            if (interpreter == nullptr || interpreter->Invoke() != kTfLiteOk) {
                state.SkipWithError(("not run: " + runs[k].lastMessage()).c_str());
                return;
            }
            seconds[k] += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        }
    }
    if (seconds[0] > 0.0) state.counters["ratio"] = seconds[1] / seconds[0];
}
BENCHMARK(BM_PartitionCostInterleaved)->Name("BM_PartitionCost/Interleaved")->Unit(benchmark::kMillisecond);

} // namespace
