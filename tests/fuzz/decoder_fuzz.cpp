// The face decoder on arbitrary model outputs: any floats (not-a-number and infinities
// included), in four vectors of any lengths, for a prior count taken from the input.
#include "NVLivenessSDK/lib/DetectionOutLiveness.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 8) return 0;
    uint8_t priors = data[0];
    uint8_t lengths[4];
    std::memcpy(lengths, data + 1, 4);
    float threshold = static_cast<float>(data[5]) / 255.0f;
    data += 8;
    size -= 8;
    std::vector<std::vector<float>> outputs(4);
    const size_t floats = size / sizeof(float);
    size_t next = 0;
    for (size_t k = 0; k < 4; ++k) {
        // Lengths near the prior count's needs, so that most inputs reach the decoding itself.
        const long per = k == 1 ? 42 : k == 2 ? 2 : 4;
        const size_t wanted = static_cast<size_t>(std::max(0L, priors * per + lengths[k] % 5 - 2));
        for (size_t i = 0; i < wanted && next < floats; ++i, ++next) {
            float v;
            std::memcpy(&v, data + next * sizeof(float), sizeof v);
            outputs[k].push_back(v);
        }
        outputs[k].resize(wanted, 0.5f);
    }
    DetectionOutLiveness decoder;
    std::vector<float> faces;
    decoder.DetectionOutputliveness(outputs, &faces, priors, threshold);
    if (faces.size() % 49 != 0) __builtin_trap();
    return 0;
}
