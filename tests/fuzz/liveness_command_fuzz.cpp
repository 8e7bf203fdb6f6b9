// Fuzzes the liveness JSON command: any text must be either refused or read into an output type
// of 0 or 1 and a sequence of actions 1 to 4, never crash, and never read out of bounds.

#include "Libraries/NVMultipleLiveness/NSObject+NVAccess.hpp"
#include "Libraries/NVMultipleLiveness/NVLivenessCommand.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto json = NVLivenessCommand::parse(text);
    if (!json) {
        return 0;
    }
    (void)NVLivenessCommand::planInfo(*json);
    (void)objectNotNullForKey(*json, "sequence");
    if (const auto command = NVLivenessCommand::fromJsonDic(*json)) {
        if (command->outputType > 1) {
            std::abort();
        }
        for (int64_t type : command->sequence) {
            if (type < 1 || type > 4) {
                std::abort();
            }
        }
    }
    return 0;
}
