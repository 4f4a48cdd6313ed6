#include "editor/RepaintFallback.h"

namespace halvorine {

#if JUCE_WINDOWS

namespace {

// The flush runs at about 50 Hz, and starts when three frames of a 60 Hz
// display have passed without a vertical blank.
constexpr int kTickMs = 20;
constexpr double kMissingMs = 50.0;

} // namespace

CRepaintFallback::CRepaintFallback(juce::Component& w)
    : window(w),
      lastVBlankMs(juce::Time::getMillisecondCounterHiRes()),
      vblank(&w, [this] { lastVBlankMs = juce::Time::getMillisecondCounterHiRes(); })
{
    startTimer(kTickMs);
}

CRepaintFallback::~CRepaintFallback()
{
    stopTimer();
}

void CRepaintFallback::timerCallback()
{
    if (juce::Time::getMillisecondCounterHiRes() - lastVBlankMs < kMissingMs)
        return;
    // Hands the areas waiting for the vertical blank to the system and paints
    // them now; with none waiting it costs a message-queue look-up.
    if (auto* peer = window.getPeer())
        peer->performAnyPendingRepaintsNow();
}

#endif

} // namespace halvorine
