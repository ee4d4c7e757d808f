#include "platform/readiness_poller.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <new>
#include <system_error>

namespace qvlt::platform {

namespace {

std::string system_text(char const* what, int error) { return std::string(what) + ": " + std::system_category().message(error); }

// Level-triggered: a socket that curl did not drain is reported again by the next wait.
std::uint32_t events_for(unsigned interest)
{
    std::uint32_t events = 0;
    if (interest & ReadinessPoller::Readable)
        events |= EPOLLIN;
    if (interest & ReadinessPoller::Writable)
        events |= EPOLLOUT;
    return events;
}

class EpollPoller final : public ReadinessPoller {
public:
    EpollPoller(int epoll, int wake) : m_epoll(epoll), m_wake(wake) {}
    ~EpollPoller() override
    {
        ::close(m_wake);
        ::close(m_epoll);
    }

    Result<void> watch(NativeSocket socket, unsigned interest, Watch& watch) override
    {
        epoll_event event{};
        event.events = events_for(interest);
        event.data.fd = int(socket);
        int operation = watch == unwatched ? EPOLL_CTL_ADD : EPOLL_CTL_MOD;
        int result = ::epoll_ctl(m_epoll, operation, int(socket), &event);
        // A descriptor number that was closed without forget() and opened again is still in the
        // set only while another descriptor refers to the old file; either way the other
        // operation is the right one.
        if (result != 0 && operation == EPOLL_CTL_ADD && errno == EEXIST)
            result = ::epoll_ctl(m_epoll, operation = EPOLL_CTL_MOD, int(socket), &event);
        else if (result != 0 && operation == EPOLL_CTL_MOD && errno == ENOENT)
            result = ::epoll_ctl(m_epoll, operation = EPOLL_CTL_ADD, int(socket), &event);
        if (result != 0)
            return fail(system_text("cannot watch a socket", errno));
        watch = 0;
        return {};
    }

    void forget(NativeSocket socket, Watch& watch) override
    {
        if (watch == unwatched)
            return;
        // ENOENT or EBADF: already gone from the set, which is all that is wanted.
        (void)::epoll_ctl(m_epoll, EPOLL_CTL_DEL, int(socket), nullptr);
        watch = unwatched;
    }

    std::size_t wait(std::span<Ready> ready, int timeout_ms) override
    {
        epoll_event events[256];
        int const room = int(std::min<std::size_t>(std::size(events), std::max<std::size_t>(ready.size(), 1)));
        int const count = ::epoll_wait(m_epoll, events, room, timeout_ms < 0 ? -1 : timeout_ms);
        std::size_t filled = 0;
        for (int i = 0; i < count; ++i) {
            if (events[i].data.fd == m_wake) {
                drain();
                continue;
            }
            if (filled == ready.size())
                break; // stays ready: the next wait reports it
            Ready& out = ready[filled++];
            out.socket = NativeSocket(events[i].data.fd);
            out.readable = (events[i].events & (EPOLLIN | EPOLLRDHUP | EPOLLPRI)) != 0;
            out.writable = (events[i].events & EPOLLOUT) != 0;
            out.failed = (events[i].events & (EPOLLERR | EPOLLHUP)) != 0;
        }
        return filled;
    }

    void wake() override
    {
        // One pending wake-up is enough; the flag keeps a burst to one write.
        if (m_pending.exchange(true))
            return;
        std::uint64_t const one = 1;
        // Fails only when the counter is at its maximum, which leaves it readable anyway.
        (void)!::write(m_wake, &one, sizeof one);
    }

private:
    void drain()
    {
        // The flag first: a wake() after this point writes again, and the next wait sees it.
        m_pending.store(false);
        std::uint64_t count = 0;
        (void)!::read(m_wake, &count, sizeof count);
    }

    int m_epoll;
    int m_wake;
    std::atomic<bool> m_pending{false};
};

} // namespace

Result<std::unique_ptr<ReadinessPoller>> ReadinessPoller::open()
{
    int const epoll = ::epoll_create1(EPOLL_CLOEXEC);
    if (epoll < 0)
        return fail(system_text("cannot open a poller", errno));
    int const wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) {
        int const error = errno;
        ::close(epoll);
        return fail(system_text("cannot open a poller's wake-up", error));
    }
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = wake;
    if (::epoll_ctl(epoll, EPOLL_CTL_ADD, wake, &event) != 0) {
        int const error = errno;
        ::close(wake);
        ::close(epoll);
        return fail(system_text("cannot watch a poller's wake-up", error));
    }
    try {
        return std::unique_ptr<ReadinessPoller>(std::make_unique<EpollPoller>(epoll, wake));
    } catch (std::bad_alloc const&) {
        ::close(wake);
        ::close(epoll);
        throw;
    }
}

} // namespace qvlt::platform
