#pragma once

#include <juce_events/juce_events.h>
#include <juce_events/native/juce_linux_EventLoopInternal.h>

#include <atomic>
#include <vector>

#include "clap/ClapAbi.h"

namespace quenor::clap
{

// Runs JUCE's message loop from the host's main loop. A JUCE plug-in on Linux has no message loop
// of its own: its messages, timers and X events all arrive on file descriptors that JUCE expects
// someone to poll. The host polls them for us through posix-fd-support, and a host timer drains
// whatever is pending while an editor is open (and all the time when the host lacks fd support).
// Every call comes on the host's main thread, which is JUCE's message thread.
class HostEventLoop final : private juce::LinuxEventLoopInternal::Listener
{
public:
    explicit HostEventLoop(const clap_host_t& host);
    ~HostEventLoop() override;

    // True when the host offers a way to run the loop; without one no editor can work.
    bool canRun() const;

    // An open editor needs the timer: it flushes the X connection and runs JUCE's repaints.
    void setEditorOpen(bool isOpen);

    void onFd(int fd);
    void onTimer(clap_id id);
    void onMainThread();

    // Runs every JUCE descriptor callback once, ready or not. Reading the X connection flushes
    // what JUCE has queued for the server (a map, an unmap, a resize), which otherwise waits for
    // the next event from it.
    void dispatchAll();

    // Brings the host's set of descriptors in line with JUCE's; main thread only.
    void synchroniseDescriptors();

private:
    void fdCallbacksChanged() override;
    void startTimer();
    void stopTimer();

    const clap_host_t& host;
    const clap_host_posix_fd_support_t* fdSupport = nullptr;
    const clap_host_timer_support_t* timerSupport = nullptr;
    clap_id timerId = CLAP_INVALID_ID;
    std::vector<int> registeredFds;
    std::atomic<bool> needsSynchronising { false };
};

}  // namespace quenor::clap
