#include "shell/qt/bridge.h"

#include "base/fault_points.h"
#include "commands/dispatch.h"
#include "platform/large_blocks.h"
#include "shell/plugin_acl.h"
#include "shell/plugin_commands.h"
#include "shell/qt/heap_release.h"
#include "shell/qt/main_window.h"
#include "shell/qt/qt_host.h"
#include "shell/qt/shell_app.h"

#include <QFile>
#include <QTimer>
#include <QWebEnginePage>

#include <cstring>
#include <memory>
#include <new>
#include <optional>

namespace qvlt {

namespace {

// Room for this many calls answered "out of memory" that could not be sent at once; it doubles
// from the retry timer, when there is memory for it, once half of it is taken.
constexpr std::size_t unanswered_room = 1024;

QString read_resource(QString const& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing resource %s", qPrintable(path));
    return QString::fromUtf8(file.readAll());
}

QString answer_path(QString const& token, double id)
{
    return QStringLiteral("/.answers/") + token + QLatin1Char('-') + QString::number(qint64(id));
}

} // namespace

std::string opener_page_script() { return read_resource(QStringLiteral(":/qvlt/link_interception.js")).toStdString(); }

Bridge::Bridge(ShellApp& app, QWebEnginePage& page, QObject* parent)
    : QObject(parent), m_app(app), m_page(page), m_out_of_memory(QString::fromStdString(out_of_memory_text()))
{
    // Kept answers go again from here when nothing else comes to carry them.
    connect(&m_retry, &QTimer::timeout, this, [this] {
        attach_pending();
        deliver_unanswered();
        deliver_kept_answers();
    });
    m_retry.start(kept_answer_retry);
}

QString Bridge::page_script(ShellApp const& app)
{
    // Qt's channel client stays private to the bridge: the page sees window.qvltBridge only.
    QString script = QStringLiteral("(function () {\n") + read_resource(QStringLiteral(":/qtwebchannel/qwebchannel.js")) +
                     QStringLiteral("\n") + read_resource(QStringLiteral(":/qvlt/bridge.js")) + QStringLiteral("\n})();\n");
    for (auto const& service : app.registered.services)
        if (!service.page_script.empty())
            script += QString::fromStdString(service.page_script) + QStringLiteral("\n");
    return script;
}

void Bridge::attach(QString const& token)
{
    m_held.clear(); // the document that would have read them is gone
    m_unattached = token;
    attach_pending();
}

void Bridge::detach(QString const& token)
{
    if (m_unattached == token)
        m_unattached = QString();
    if (is_current(token))
        m_app.document.detach();
}

bool Bridge::is_current(QString const& token) const noexcept
{
    // Tokens are ASCII: compared in place, without a copy.
    auto const& current = m_app.document.token();
    return !current.empty() && token == QLatin1String(current.data(), qsizetype(current.size()));
}

void Bridge::page_ended() noexcept
{
    bool const held = !m_held.empty();
    m_held.clear();
    m_unattached = QString();
    m_app.document.detach();
    if (held)
        release_heap_soon();
}

void Bridge::release_heap_soon() noexcept
{
    if (m_release_queued)
        return;
    try {
        QTimer::singleShot(0, this, [this] {
            m_release_queued = false;
            release_free_heap();
        });
        m_release_queued = true;
    } catch (std::bad_alloc const&) {
        // The pages stay with the allocator, which reuses them.
    }
}

void Bridge::attach_pending() noexcept
{
    if (m_unattached.isNull())
        return;
    try {
        m_app.document.attach(m_unattached.toStdString());
        m_unattached = QString();
    } catch (std::bad_alloc const&) {
        // Tried again from the timer and with the next call, before anything is answered.
    }
}

void Bridge::deliver_event(std::string const& name, Json const& payload)
{
    auto const& token = m_app.document.token();
    if (token.empty())
        return;
    try {
        auto const ids = m_app.document.listeners_of(name);
        if (ids.empty())
            return;
        auto const text = QString::fromStdString(to_text(payload));
        auto const event = QString::fromStdString(name);
        auto const document = QString::fromStdString(token);
        for (auto id : ids)
            emit eventFired(document, event, double(id), text);
    } catch (std::bad_alloc const&) {
        // An event is a notice of progress, not an answer: it is not kept. The UI thread goes on.
        return;
    }
    deliver_kept_answers();
}

Reply::Sink Bridge::sink_of(QString const& token, double id)
{
    auto* host = m_app.host.get();
    return [host, token, id](Reply::Answer& answer) {
        // Asynchronous commands answer from their own thread; the page is reached from the UI
        // thread. The answer goes there as it is. Whatever of the hop runs out of memory drops it
        // unsent, and it is kept: before the move, the throw reaches the Reply; after, the job that
        // holds it is let go.
        auto moved = std::make_shared<Reply::Answer>(std::move(answer));
        host->on_ui_thread([host, token, id, moved] {
            if (auto* bridge = host->app().bridge)
                bridge->send(token, id, *moved);
            else
                moved->delivered(); // the window is gone: nobody waits for it
        });
    };
}

void Bridge::send(QString const& token, double id, Reply::Answer& answer) noexcept
{
    attach_pending();
    if (!m_unattached.isNull())
        return; // the document that waits for it may be the one not attached yet
    deliver_unanswered();
    try {
        fault::pass(fault::Point::SinkDelivery);
        if (!m_app.document.is_current(token.toStdString())) {
            // The page reloaded or its renderer ended: nobody waits for it.
            if (answer.text().size() >= min_scheme_answer_size)
                release_heap_soon();
            return answer.delivered();
        }
        if (answer.outcome() == Reply::Outcome::Ok && answer.text().size() >= min_scheme_answer_size)
            return hold(token, id, answer);
        auto const text = answer.outcome() == Reply::Outcome::OutOfMemory
                              ? m_out_of_memory
                              : QString::fromUtf8(answer.text().data(), qsizetype(answer.text().size()));
        // A send that ran out of memory half-way may have reached the page: a second one is then
        // ignored there, as the page forgets a call once it is answered.
        emit answered(token, id, answer.ok(), text);
        answer.delivered();
    } catch (std::bad_alloc const&) {}
}

void Bridge::hold(QString const& token, double id, Reply::Answer& answer)
{
    // The copy that the scheme serves: its pages are first written here, so a fleet's answer of
    // tens of megabytes is asked for in huge pages.
    auto const& text = answer.text();
    QByteArray copy(qsizetype(text.size()), Qt::Uninitialized);
    platform::advise_huge_pages(copy.data(), text.size());
    std::memcpy(copy.data(), text.data(), text.size());
    m_held.push_back({answer_path(token, id), std::move(copy)});
    try {
        emit answerWaiting(token, id);
    } catch (std::bad_alloc const&) {
        m_held.pop_back(); // the answer is kept and comes again
        throw;
    }
    answer.delivered();
}

std::vector<Bridge::Unanswered> Bridge::room_for_unanswered()
{
    std::vector<Unanswered> room;
    room.reserve(unanswered_room);
    return room;
}

void Bridge::answer_out_of_memory(QString const& token, double id) noexcept
{
    attach_pending();
    deliver_unanswered();
    if (!is_current(token) && token != m_unattached)
        return; // the page reloaded: nobody waits for it
    if (m_unanswered.empty() && m_unattached.isNull()) {
        try {
            fault::pass(fault::Point::SinkDelivery);
            emit answered(token, id, false, m_out_of_memory);
            return;
        } catch (std::bad_alloc const&) {}
    }
    // FIXME: with the room full, and no memory to widen it, the call stays pending; that takes
    // as many calls as the room holds, none of whose answers could be sent meanwhile.
    if (m_unanswered.size() < m_unanswered.capacity())
        m_unanswered.push_back({token, id});
}

void Bridge::deliver_unanswered() noexcept
{
    if (!m_unattached.isNull())
        return; // the document that waits for them may be the one not attached yet
    std::size_t sent = 0;
    for (auto const& call : m_unanswered) {
        if (is_current(call.token)) {
            try {
                emit answered(call.token, call.id, false, m_out_of_memory);
            } catch (std::bad_alloc const&) {
                break;
            }
        }
        ++sent; // answered, or its document is gone and nobody waits for it
    }
    m_unanswered.erase(m_unanswered.begin(), m_unanswered.begin() + std::ptrdiff_t(sent));
    if (m_unanswered.size() > m_unanswered.capacity() / 2) {
        try {
            m_unanswered.reserve(m_unanswered.capacity() * 2);
        } catch (std::bad_alloc const&) {}
    }
}

std::optional<QByteArray> Bridge::take_answer(QString const& path) noexcept
{
    for (auto held = m_held.begin(); held != m_held.end(); ++held) {
        if (held->path != path)
            continue;
        auto text = std::move(held->text);
        m_held.erase(held);
        return text;
    }
    return std::nullopt;
}

void Bridge::drop_answer(QString const& token, double id)
{
    try {
        if (m_app.document.is_current(token.toStdString()) && take_answer(answer_path(token, id)))
            release_heap_soon();
    } catch (std::bad_alloc const&) {
        // Dropped with the document at the latest.
    }
}

void Bridge::invoke(QString const& token, double id, QString const& command, QString const& args, bool sent_as_bytes)
{
    std::optional<Invocation> invocation;
    try {
        fault::pass(fault::Point::CallReply);
        invocation.emplace(Invocation{{}, {}, Reply(sink_of(token, id))});
    } catch (std::bad_alloc const&) {
        // Not even the room to keep an answer could be had: the answer made in advance goes at once.
        answer_out_of_memory(token, id);
        return;
    }
    try {
        run(*invocation, command, args, sent_as_bytes);
    } catch (std::bad_alloc const&) {
        invocation->reply.reject_out_of_memory();
    }
}

void Bridge::run(Invocation& invocation, QString const& command, QString const& args, bool sent_as_bytes)
{
    auto& reply = invocation.reply;
    std::string const name = command.toStdString();
    bool const served_page = is_served_origin(m_page.url());
    if (!served_page)
        return reply.reject(not_allowed_text(name));
    if (sent_as_bytes) {
        invocation.args.sent_as_bytes = true;
    } else {
        invocation.args.json = Json::parse(args.toStdString(), nullptr, false);
        if (invocation.args.json.is_discarded())
            return reply.reject("invalid args for command " + name + ": the arguments are not JSON");
    }
    if (name.rfind("plugin:", 0) == 0) {
        auto result = call_plugin(*m_app.plugins, main_window_label, served_page, name, invocation.args);
        if (result)
            reply.resolve(std::move(*result));
        else
            reply.reject(std::move(result).error().text);
        return;
    }
    invocation.name = name;
    if (!m_app.registered.command_handler(*m_app.context, invocation))
        reply.reject(not_found_text(name));
}

} // namespace qvlt
