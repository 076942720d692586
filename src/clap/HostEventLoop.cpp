#include "clap/HostEventLoop.h"

#include <algorithm>
#include <utility>

namespace juce
{
// Defined by juce_events for Linux; JUCE's own plug-in clients declare it the same way.
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
}  // namespace juce

namespace quenor::clap
{

namespace
{
constexpr uint32_t timerPeriodMs = 15;

// One timer tick handles at most this many rounds of ready descriptors, so a flood of messages
// cannot hold the host's main thread.
constexpr int maximumDispatchRoundsPerTick = 64;
}  // namespace

HostEventLoop::HostEventLoop(const clap_host_t& hostIn) : host(hostIn)
{
    if (host.get_extension != nullptr)
    {
        fdSupport = static_cast<const clap_host_posix_fd_support_t*>(
            host.get_extension(&host, CLAP_EXT_POSIX_FD_SUPPORT));
        timerSupport = static_cast<const clap_host_timer_support_t*>(
            host.get_extension(&host, CLAP_EXT_TIMER_SUPPORT));
    }

    if (fdSupport != nullptr
        && (fdSupport->register_fd == nullptr || fdSupport->unregister_fd == nullptr))
        fdSupport = nullptr;

    if (timerSupport != nullptr
        && (timerSupport->register_timer == nullptr || timerSupport->unregister_timer == nullptr))
        timerSupport = nullptr;

    // With the descriptors watched, messages need no polling; the timer then only runs while an
    // editor is open. Without them, the timer is the whole loop.
    if (fdSupport == nullptr)
        startTimer();

    juce::LinuxEventLoopInternal::registerLinuxEventLoopListener(*this);
    synchroniseDescriptors();
}

HostEventLoop::~HostEventLoop()
{
    juce::LinuxEventLoopInternal::deregisterLinuxEventLoopListener(*this);

    if (fdSupport != nullptr)
        for (auto fd : registeredFds)
            fdSupport->unregister_fd(&host, fd);

    stopTimer();
}

bool HostEventLoop::canRun() const { return fdSupport != nullptr || timerSupport != nullptr; }

void HostEventLoop::setEditorOpen(bool isOpen)
{
    if (isOpen)
        startTimer();
    else if (fdSupport != nullptr)
        stopTimer();
}

void HostEventLoop::startTimer()
{
    if (timerSupport != nullptr && timerId == CLAP_INVALID_ID
        && ! timerSupport->register_timer(&host, timerPeriodMs, &timerId))
        timerId = CLAP_INVALID_ID;
}

void HostEventLoop::stopTimer()
{
    if (timerId != CLAP_INVALID_ID)
        timerSupport->unregister_timer(&host, std::exchange(timerId, CLAP_INVALID_ID));
}

void HostEventLoop::onFd(int fd)
{
    if (std::find(registeredFds.begin(), registeredFds.end(), fd) != registeredFds.end())
    {
        juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd(fd);

        // What that work asked of the X server (an OpenGL child window's map, say) must leave
        // now: a host without timers may never call again until the server answers.
        dispatchAll();
    }

    onMainThread();
}

void HostEventLoop::onTimer(clap_id id)
{
    if (id != timerId || id == CLAP_INVALID_ID)
        return;

    for (int round = 0; round < maximumDispatchRoundsPerTick; ++round)
        if (! juce::dispatchNextMessageOnSystemQueue(true))
            break;

    dispatchAll();
    onMainThread();
}

void HostEventLoop::dispatchAll()
{
    for (auto fd : juce::LinuxEventLoopInternal::getRegisteredFds())
        juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd(fd);
}

void HostEventLoop::onMainThread()
{
    if (needsSynchronising.exchange(false))
        synchroniseDescriptors();
}

void HostEventLoop::synchroniseDescriptors()
{
    if (fdSupport == nullptr)
        return;

    auto wanted = juce::LinuxEventLoopInternal::getRegisteredFds();

    for (auto it = registeredFds.begin(); it != registeredFds.end();)
    {
        if (std::find(wanted.begin(), wanted.end(), *it) == wanted.end())
        {
            fdSupport->unregister_fd(&host, *it);
            it = registeredFds.erase(it);
        }
        else
        {
            ++it;
        }
    }

    for (auto fd : wanted)
        if (std::find(registeredFds.begin(), registeredFds.end(), fd) == registeredFds.end()
            && fdSupport->register_fd(&host, fd, CLAP_POSIX_FD_READ | CLAP_POSIX_FD_ERROR))
            registeredFds.push_back(fd);
}

void HostEventLoop::fdCallbacksChanged()
{
    // JUCE may add a descriptor from another thread; the host may only be told on its main thread.
    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        synchroniseDescriptors();
        return;
    }

    needsSynchronising = true;

    if (host.request_callback != nullptr)
        host.request_callback(&host);
}

}  // namespace quenor::clap
