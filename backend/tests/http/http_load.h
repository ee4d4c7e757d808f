#pragma once
// Drives many client calls the way the asynchronous commands make them: each a coroutine on the
// worker pool with a client of its own, all started at once, or one after another.

#include "async/async_runtime.h"
#include "control_plane/call.h"
#include "http/http_client.h"

#include <dirent.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>

namespace qvlt::testing {

// The threads this process has now, from /proc.
inline std::size_t threads_of_this_process()
{
    std::size_t count = 0;
    if (DIR* tasks = ::opendir("/proc/self/task")) {
        while (dirent* entry = ::readdir(tasks))
            if (entry->d_name[0] != '.')
                ++count;
        ::closedir(tasks);
    }
    return count;
}

struct LoadResult {
    int failures = 0;
    std::string first_error;
};

namespace load_detail {

struct Countdown {
    std::mutex lock;
    std::condition_variable done;
    int left = 0;
    LoadResult result;
};

inline Detached one_call(std::string url, Countdown& countdown)
{
    auto client = http::make_http_client([](std::string_view) -> std::optional<std::string> { return std::nullopt; });
    auto response = co_await client->send(http::Request::get(url));
    std::lock_guard guard(countdown.lock);
    if (!response || response->status != 200) {
        if (countdown.result.failures++ == 0)
            countdown.result.first_error = response ? std::to_string(response->status) : response.error_text();
    }
    if (--countdown.left == 0)
        countdown.done.notify_all();
}

} // namespace load_detail

// `calls` calls of GET `url`, all in flight at once; waits for the last answer.
inline LoadResult calls_in_flight(std::string const& url, int calls)
{
    load_detail::Countdown countdown;
    countdown.left = calls;
    for (int i = 0; i < calls; ++i)
        (void)async_runtime().post([&countdown, url] { load_detail::one_call(url, countdown); });
    std::unique_lock guard(countdown.lock);
    countdown.done.wait(guard, [&] { return countdown.left == 0; });
    return countdown.result;
}

struct Status {
    std::string status;
};

// `calls` plain reads of `url`, one after another, each with a fresh client (as a command makes).
inline LoadResult sequential_reads(std::string const& url, int calls)
{
    LoadResult result;
    for (int i = 0; i < calls; ++i) {
        auto client = http::make_http_client([](std::string_view) -> std::optional<std::string> { return std::nullopt; });
        auto response = block_on(client->send(http::Request::get(url)));
        if (!response || response->status != 200) {
            if (result.failures++ == 0)
                result.first_error = response ? std::to_string(response->status) : response.error_text();
        }
    }
    return result;
}

} // namespace qvlt::testing
