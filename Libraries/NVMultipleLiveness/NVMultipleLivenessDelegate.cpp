/*
 * Maps the capture screen's signed failure code to the host's failure type. The range test comes
 * first, so a negative code never reaches the unsigned cast.
 */
#include "Libraries/NVMultipleLiveness/NVMultipleLivenessDelegate.hpp"

uint64_t NVMultipleLivenessErrorTypeFromLivenessError(int64_t livenessErrorType)
{
    if (livenessErrorType >= 0 && livenessErrorType <= 5) {
        return static_cast<uint64_t>(livenessErrorType);
    }
    if (livenessErrorType == 6) {
        return NVMultipleLivenessErrorTypeCloudCredentials;
    }
    return NVMultipleLivenessErrorTypeUnknown;
}
