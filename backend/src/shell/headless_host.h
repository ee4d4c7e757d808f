#pragma once
// The shell's services without a window, for qvlt-invoke: events become lines on standard output,
// there is no tray, and "the UI thread" is one worker that runs posted jobs in order and, every
// kept_answer_retry (commands/command.h), hands on the answers kept for lack of memory. Making one throws std::system_error when
// that thread cannot start.

#include "commands/host.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <span>
#include <string_view>
#include <thread>

namespace qvlt {

class HeadlessHost final : public Host {
public:
    HeadlessHost();
    ~HeadlessHost() override;

    void emit_event(std::string const& name, Json const& payload) override;
    Result<void> notify(std::string const& title, std::string const& body) override;
    void post_to_ui(std::function<void()> job) override;
    std::vector<std::string> start_arguments() const override { return {}; }
    [[noreturn]] void exit_for_installer(std::function<void()> start_installer) override;

    // Writes one line to standard output, made of `parts` written one after the other as they are
    // (no joined copy is made); lines from different threads never interleave. Buffered, the line
    // stays in the output buffer until `flush` or the next unbuffered line: for a reader that
    // answers many lines of one input read and flushes before it waits for more.
    void print_line(std::span<std::string_view const> parts, bool buffered = false);
    void flush();

private:
    std::mutex m_out_lock;
    std::mutex m_queue_lock;
    std::condition_variable m_queue_ready;
    std::deque<std::function<void()>> m_queue;
    bool m_stopping = false;
    std::thread m_ui;
};

} // namespace qvlt
