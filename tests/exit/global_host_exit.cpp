// A host that keeps the kit in globals and simply returns from main: a capture screen in the
// middle of a run (camera on a GStreamer pipeline, a prompt sound repeating) and a repeating
// sound player of its own are destroyed during static destruction, after the platform's own
// static objects. The process must exit cleanly (no sanitizer report, no hang) with status 0.
//
//   global_host_exit [gstreamer|painted]     (the camera: GStreamer's test pattern by default)

#include "Libraries/NVMultipleLiveness/NVLivefaceViewController.hpp"
#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Platform/Dispatch/RunLoop.hpp"
#include "Platform/Foundation/Bundle.hpp"
#include "Platform/Media/AudioPlayer.hpp"
#include "Platform/Media/CameraProvider.hpp"
#include "Platform/Media/GStreamer.hpp"
#include "Platform/UI/Screen.hpp"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace {

std::shared_ptr<NVLivefaceViewController> gScreen;
std::shared_ptr<ombrix::AudioPlayer> gPlayer;

int failed(const char* what)
{
    std::fprintf(stderr, "global_host_exit: %s\n", what);
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    using namespace ombrix;
    const bool painted = argc > 1 && std::strcmp(argv[1], "painted") == 0;
    Bundle::setFrameworkBundlePath(OMBRIX_RESOURCES_BUILD_DIR);
    Bundle::setMainBundlePath(OMBRIX_HOST_RESOURCES_DIR);
    Screen::mainScreen().configure({375, 667}, 2, Size {750, 1334});
    AudioPlayer::setSinkKind(AudioSinkKind::Fake);
    if (painted || !GStreamer::hasElement("videotestsrc"))
        CameraProvider::setShared(CameraProvider::paintedFrontCamera([] { return CVPixelBufferRef(); }));
    else
        CameraProvider::setShared(CameraProvider::testPatternFrontCamera());

    gPlayer = AudioPlayer::initWithContentsOfURL(std::string(OMBRIX_LIVENESS_BUNDLE_DIR) + "/sounds/nivora_notice_nod.mp3");
    if (!gPlayer)
        return failed("no player for the nod prompt");
    gPlayer->setNumberOfLoops(-1);
    if (!gPlayer->play())
        return failed("the player did not play");

    gScreen = NVLivefaceViewController::initWithDuration(10.0, std::string(OMBRIX_RESOURCES_BUILD_DIR) + "/nv_liveness_resource.bundle");
    if (!gScreen)
        return failed("no capture screen");
    gScreen->setDelegate({}, DispatchQueue::main(), {NVDetectionTypeBlink});
    (void)gScreen->view(); // the camera starts
    gScreen->startDetection();
    gScreen->livenessDidStartDetectionWithDetectionType(NVDetectionTypeBlink, 0); // as the manager's start event
    gScreen->livenessDidFaceChange(NVFaceStateFits, 20000, 0); // the first fitting face starts the sound
    const bool sounding = RunLoop::main().runUntil(
        [] { return gScreen->currentAudioPlayer() && gScreen->currentAudioPlayer()->isPlaying(); }, 5.0);
    if (!sounding)
        return failed("the prompt sound did not start");
    RunLoop::main().runUntil([] { return false; }, 0.3);
    std::printf("global_host_exit: leaving with the camera running and two sounds repeating\n");
    return 0; // the globals go with the static objects
}
