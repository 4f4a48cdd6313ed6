#pragma once
// What the engine needs to know about its host, behind a narrow interface so
// the engine stays free of the framework and tests can play host.

namespace halvorine {

class IHostContext
{
public:
    virtual ~IHostContext() = default;

    // The sample rate the host last reported; 0 until it has reported one.
    virtual double hostSampleRate() const = 0;

    // The host's tempo in beats per minute. False when there is no play head
    // or the query fails. Asked anew at every use.
    virtual bool hostTempo(double& bpm) const = 0;
};

} // namespace halvorine
