// Windows form of the poller. Where it differs from Linux:
// - WSAPoll takes the whole array on every wait and looks at every socket in it (there is no kernel
//   set to change); the array is kept between waits, and a change moves one entry.
// - The wake-up is a UDP socket bound to 127.0.0.1 and connected to itself: Windows has neither
//   eventfd nor socketpair, and WSAPoll waits on sockets only.
// - A socket closed without forget() is reported once as failed (POLLNVAL, as Windows documents
//   it) and then left out of the waits until forget() takes its place back. curl says before it
//   closes a socket, so this is a guard only; Wine's WSAPoll reports no POLLNVAL and waits on.
// FIXME: WSAPoll of Windows 10 before version 2004 does not report a connection that was refused;
// curl's connect timeout ends such a transfer there.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
#include <ws2tcpip.h>

#include "platform/readiness_poller.h"

#include <atomic>
#include <new>
#include <string>
#include <vector>

namespace qvlt::platform {

namespace {

std::string socket_error_text(char const* what)
{
    return std::string(what) + " (os error " + std::to_string(WSAGetLastError()) + ")";
}

short events_for(unsigned interest)
{
    short events = 0;
    if (interest & ReadinessPoller::Readable)
        events |= POLLRDNORM;
    if (interest & ReadinessPoller::Writable)
        events |= POLLWRNORM;
    return events;
}

class WsaPoller final : public ReadinessPoller {
public:
    explicit WsaPoller(SOCKET wake) : m_wake(wake)
    {
        m_polled.push_back(WSAPOLLFD{wake, POLLRDNORM, 0});
        m_watch_at.push_back(unwatched);
    }
    ~WsaPoller() override
    {
        closesocket(m_wake);
        WSACleanup();
    }

    Result<void> watch(NativeSocket socket, unsigned interest, Watch& watch) override
    {
        if (watch != unwatched) {
            WSAPOLLFD& entry = m_polled[m_position[watch]];
            entry.fd = SOCKET(socket);
            entry.events = events_for(interest);
            return {};
        }
        // Room first, so that nothing changes when it cannot be had; forget() then never allocates.
        try {
            m_polled.reserve(m_polled.size() + 1);
            m_watch_at.reserve(m_watch_at.size() + 1);
            if (m_free.empty()) {
                m_position.reserve(m_position.size() + 1);
                m_free.reserve(m_position.size() + 1);
            }
        } catch (std::bad_alloc const&) {
            return fail("cannot watch a socket: out of memory");
        }
        Watch place = 0;
        if (!m_free.empty()) {
            place = m_free.back();
            m_free.pop_back();
        } else {
            place = m_position.size();
            m_position.push_back(0);
        }
        m_position[place] = m_polled.size();
        m_polled.push_back(WSAPOLLFD{SOCKET(socket), events_for(interest), 0});
        m_watch_at.push_back(place);
        watch = place;
        return {};
    }

    void forget(NativeSocket, Watch& watch) override
    {
        if (watch == unwatched)
            return;
        std::size_t const position = m_position[watch];
        std::size_t const last = m_polled.size() - 1;
        if (position != last) {
            m_polled[position] = m_polled[last];
            m_watch_at[position] = m_watch_at[last];
            m_position[m_watch_at[position]] = position;
        }
        m_polled.pop_back();
        m_watch_at.pop_back();
        m_free.push_back(watch);
        watch = unwatched;
    }

    std::size_t wait(std::span<Ready> ready, int timeout_ms) override
    {
        int const count = WSAPoll(m_polled.data(), ULONG(m_polled.size()), timeout_ms < 0 ? -1 : timeout_ms);
        if (count <= 0)
            return 0;
        if (m_polled[0].revents != 0)
            drain();
        // The report begins where the last one ended, so that sockets that did not fit come first.
        std::size_t const watched = m_polled.size() - 1;
        std::size_t filled = 0;
        std::size_t const start = m_start;
        for (std::size_t step = 0; step < watched && filled < ready.size(); ++step) {
            std::size_t const position = 1 + (start + step) % watched;
            WSAPOLLFD& entry = m_polled[position];
            if (entry.revents == 0)
                continue;
            Ready& out = ready[filled++];
            out.socket = NativeSocket(entry.fd);
            out.readable = (entry.revents & (POLLRDNORM | POLLRDBAND)) != 0;
            out.writable = (entry.revents & POLLWRNORM) != 0;
            out.failed = (entry.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
            if (entry.revents & POLLNVAL)
                entry.fd = INVALID_SOCKET; // WSAPoll skips it from now on
            m_start = (start + step + 1) % watched;
        }
        return filled;
    }

    void wake() override
    {
        if (m_pending.exchange(true))
            return;
        char const byte = 0;
        // A full buffer leaves the socket readable anyway.
        (void)send(m_wake, &byte, 1, 0);
    }

private:
    void drain()
    {
        m_pending.store(false); // first: a wake() from here on sends again
        char buffer[64];
        while (recv(m_wake, buffer, int(sizeof buffer), 0) > 0) {}
    }

    SOCKET m_wake;
    std::vector<WSAPOLLFD> m_polled; // [0] is the wake-up
    std::vector<Watch> m_watch_at; // by position in m_polled
    std::vector<std::size_t> m_position; // by Watch
    std::vector<Watch> m_free; // never shorter in capacity than m_position
    std::size_t m_start = 0;
    std::atomic<bool> m_pending{false};
};

} // namespace

Result<std::unique_ptr<ReadinessPoller>> ReadinessPoller::open()
{
    WSADATA data{};
    if (int const started = WSAStartup(MAKEWORD(2, 2), &data); started != 0)
        return fail("cannot start Windows Sockets (os error " + std::to_string(started) + ")");
    SOCKET const wake = WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (wake == INVALID_SOCKET) {
        auto refused = fail(socket_error_text("cannot open a poller's wake-up"));
        WSACleanup();
        return refused;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = int(sizeof address);
    u_long non_blocking = 1;
    if (bind(wake, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        getsockname(wake, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        connect(wake, reinterpret_cast<sockaddr*>(&address), length) != 0 || ioctlsocket(wake, FIONBIO, &non_blocking) != 0) {
        auto refused = fail(socket_error_text("cannot set up a poller's wake-up"));
        closesocket(wake);
        WSACleanup();
        return refused;
    }
    try {
        return std::unique_ptr<ReadinessPoller>(std::make_unique<WsaPoller>(wake));
    } catch (std::bad_alloc const&) {
        closesocket(wake);
        WSACleanup();
        throw;
    }
}

} // namespace qvlt::platform
