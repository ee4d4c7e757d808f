#pragma once
// Waits until sockets can be read or written: the wait of the HTTP I/O thread
// (http/transfer_engine.h). One thread at a time watches sockets and waits; any thread may wake the
// wait.
//
// Linux: epoll, woken through an eventfd. The kernel keeps the watched set, so a change costs one
// system call and a wait costs what is ready, not what is watched.
// Windows: WSAPoll over an array of the watched sockets that is kept in place between waits (a
// change moves one entry, nothing is rebuilt), woken by a datagram that a loopback socket of its
// own sends to itself. WSAPoll itself still looks at every watched socket on each wait.

#include "base/result.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace qvlt::platform {

// A socket as the system names it: a descriptor on Linux, a SOCKET handle on Windows.
using NativeSocket = std::uintptr_t;

class ReadinessPoller {
public:
    enum Interest : unsigned { Readable = 1, Writable = 2 };

    struct Ready {
        NativeSocket socket = 0;
        bool readable = false;
        bool writable = false;
        bool failed = false; // an error or a hang-up; reading or writing the socket tells which
    };

    // A watched socket's place in the poller, kept by the watcher from watch() to forget().
    using Watch = std::size_t;
    static constexpr Watch unwatched = ~Watch(0);

    // Opens the poller and its wake-up: two descriptors on Linux, one socket on Windows. Fails with
    // the system's text.
    static Result<std::unique_ptr<ReadinessPoller>> open();

    virtual ~ReadinessPoller() = default;

    // Watches `socket` for `interest` (Readable, Writable, both, or neither: errors and hang-ups
    // are reported anyway), or changes what a watched one is watched for. `watch` is `unwatched`
    // the first time and holds the socket's place afterwards. Fails with the system's text (Linux:
    // the kernel's watch could not be had; Windows: the array could not grow for want of memory);
    // the socket is then watched as before, or not at all. Never allocates once the poller has
    // held that many sockets at once.
    virtual Result<void> watch(NativeSocket socket, unsigned interest, Watch& watch) = 0;

    // Stops watching the socket, before it is closed. `watch` becomes `unwatched`. A socket that
    // was never watched, or that the system already closed, is ignored.
    virtual void forget(NativeSocket socket, Watch& watch) = 0;

    // Waits until a watched socket is ready, wake() was called, or `timeout_ms` has passed
    // (negative: no bound). Fills `ready` with at most its size and gives how many it filled: 0
    // after a wake-up or the time. Sockets that stay ready are reported again by the next wait,
    // also those that did not fit.
    virtual std::size_t wait(std::span<Ready> ready, int timeout_ms) = 0;

    // Any thread: the current or next wait returns soon. Wake-ups before a wait coalesce into one.
    // Never allocates, never fails.
    virtual void wake() = 0;
};

} // namespace qvlt::platform
