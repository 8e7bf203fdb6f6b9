#pragma once
// NVMultipleLivenessDelegate: what the liveness kit reports to its host, and the failure types it
// reports with.
//
//   class Host : public NVMultipleLivenessDelegate {
//       void multiLivenessDidSuccessfulGetData(std::optional<ombrix::Data> data,
//                                              std::shared_ptr<NVImageArray> images,
//                                              std::optional<ombrix::Data> video) override { upload(images); }
//       void multiLivenessDidFailWithType(uint64_t type, uint64_t detectionType, int64_t index, ...) override;
//       void multiLivenessDidCancel() override { dismiss(); }
//   };
//   planController->setDelegate(host);          // held weakly
//
// Every method defaults to doing nothing, so a host answers only what it needs (the optional
// start event in particular). Events arrive on the main thread: results, failures of a run and
// cancels one main-queue turn after the capture screen relayed them; the command failures 6 and
// 11 and the cancel of a plan controller without a capture screen synchronously, on the calling
// thread.

#include "NVLivenessSDK/NVLivenessSDKDetector.hpp"
#include "Platform/Foundation/Data.hpp"

#include <cstdint>
#include <memory>
#include <optional>

// Failure types that the kit reports to its host.
enum NVMultipleLivenessErrorType : uint64_t {
    NVMultipleLivenessErrorTypeUnknown = 0,
    NVMultipleLivenessErrorTypeCamera = 1,
    NVMultipleLivenessErrorTypeFaceLost = 2,
    NVMultipleLivenessErrorTypeTimeOut = 3,
    NVMultipleLivenessErrorTypeResignActive = 4,
    NVMultipleLivenessErrorTypeInternal = 5,
    NVMultipleLivenessErrorTypeBadJson = 6,          // the liveness command was refused
    NVMultipleLivenessErrorTypeCloudCredentials = 10, // the engine's failure 6
    NVMultipleLivenessErrorTypeNoResourceBundle = 11,
};

// The host's failure type for a failure of the capture screen: 0 to 5 unchanged, 6 becomes 10,
// every other value (negative ones included) 0.
uint64_t NVMultipleLivenessErrorTypeFromLivenessError(int64_t livenessErrorType);

class NVMultipleLivenessDelegate {
public:
    virtual ~NVMultipleLivenessDelegate() = default;

    // The cloud's answer as received, the result images (the anti-spoofing image first) and a
    // video slot that nothing fills.
    virtual void multiLivenessDidSuccessfulGetData(std::optional<ombrix::Data> data,
                                                   std::shared_ptr<NVImageArray> nvImages,
                                                   std::optional<ombrix::Data> nvVideoData)
    {
        (void)data, (void)nvImages, (void)nvVideoData;
    }
    virtual void multiLivenessDidFailWithType(uint64_t type, uint64_t detectionType, int64_t detectionIndex,
                                              std::optional<ombrix::Data> data,
                                              std::shared_ptr<NVImageArray> nvImages,
                                              std::optional<ombrix::Data> nvVideoData)
    {
        (void)type, (void)detectionType, (void)detectionIndex, (void)data, (void)nvImages, (void)nvVideoData;
    }
    virtual void multiLivenessDidCancel() {}
    // Optional: an action step of the run has started.
    virtual void multiLivenessDidStart() {}
};
