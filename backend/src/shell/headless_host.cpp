#include "shell/headless_host.h"

#include "commands/command.h"

#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

namespace qvlt {

HeadlessHost::HeadlessHost()
    : m_ui([this] {
          for (;;) {
              std::function<void()> job;
              {
                  std::unique_lock lock(m_queue_lock);
                  // Answers kept for lack of memory go again from here when no other answer comes
                  // to carry them (the reader may be waiting for input).
                  while (!m_queue_ready.wait_for(lock, kept_answer_retry, [this] { return m_stopping || !m_queue.empty(); })) {
                      lock.unlock();
                      deliver_kept_answers();
                      lock.lock();
                  }
                  if (m_queue.empty())
                      return;
                  job = std::move(m_queue.front());
                  m_queue.pop_front();
              }
              // A job that ran out of memory ends alone, as a call does; the thread goes on.
              try {
                  job();
              } catch (std::bad_alloc const&) {}
          }
      })
{}

HeadlessHost::~HeadlessHost()
{
    {
        std::lock_guard lock(m_queue_lock);
        m_stopping = true;
    }
    m_queue_ready.notify_all();
    m_ui.join();
}

void HeadlessHost::print_line(std::span<std::string_view const> parts, bool buffered)
{
    std::lock_guard lock(m_out_lock);
    // A part larger than the output buffer goes to the descriptor directly, not through the buffer.
    for (auto const part : parts)
        std::fwrite(part.data(), 1, part.size(), stdout);
    std::fputc('\n', stdout);
    if (!buffered)
        std::fflush(stdout);
}

void HeadlessHost::flush()
{
    std::lock_guard lock(m_out_lock);
    std::fflush(stdout);
}

void HeadlessHost::emit_event(std::string const& name, Json const& payload)
{
    // {"event":NAME,"payload":VALUE}, the payload written once and not copied into a line first.
    auto const event = to_text(Json(name));
    auto const value = to_text(payload);
    std::string_view const parts[] = {R"({"event":)", event, R"(,"payload":)", value, "}"};
    print_line(parts);
}

Result<void> HeadlessHost::notify(std::string const&, std::string const&)
{
    return fail("notifications need the desktop session of the program");
}

void HeadlessHost::post_to_ui(std::function<void()> job)
{
    {
        std::lock_guard lock(m_queue_lock);
        m_queue.push_back(std::move(job));
    }
    m_queue_ready.notify_one();
}

void HeadlessHost::exit_for_installer(std::function<void()> start_installer)
{
    start_installer();
    std::fflush(stdout);
    std::_Exit(0);
}

} // namespace qvlt
