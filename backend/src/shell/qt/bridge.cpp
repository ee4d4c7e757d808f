#include "shell/qt/bridge.h"

#include "base/fault_points.h"
#include "command_table/command_table.h"
#include "commands/dispatch.h"
#include "commands/json_release.h"
#include "shell/plugin_acl.h"
#include "shell/plugin_commands.h"
#include "shell/qt/main_window.h"
#include "shell/qt/qt_host.h"
#include "shell/qt/shell_app.h"

#include <QFile>
#include <QWebEnginePage>

#include <new>
#include <optional>

namespace qvlt {

struct Bridge::Answer {
    QString token; // the document that made the call
    double id = 0;
    bool ok = false;
    bool out_of_memory = false; // the text is out_of_memory_text(), which is not copied
    std::string text;
    std::shared_ptr<Answer> next; // in the list of kept answers
};

namespace {

constexpr std::size_t spare_answers = 8;
constexpr int retry_ms = 500;

QString read_resource(QString const& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing resource %s", qPrintable(path));
    return QString::fromUtf8(file.readAll());
}

} // namespace

std::string opener_page_script() { return read_resource(QStringLiteral(":/qvlt/link_interception.js")).toStdString(); }

Bridge::Bridge(ShellApp& app, QWebEnginePage& page, QObject* parent)
    : QObject(parent), m_app(app), m_page(page), m_out_of_memory(QString::fromStdString(out_of_memory_text()))
{
    m_spare_answers.reserve(spare_answers);
    refill_spare_answers();
    // Answers kept for lack of memory, here and in the command layer, go again from here when
    // nothing else comes to carry them.
    connect(&m_retry, &QTimer::timeout, this, [this] {
        attach_pending();
        deliver_kept_answers();
        deliver_kept();
    });
    m_retry.start(retry_ms);
}

QString Bridge::page_script(ShellApp const& app)
{
    // Qt's channel client stays private to the bridge: the page sees window.qvltBridge only.
    QString script = QStringLiteral("(function () {\n") + read_resource(QStringLiteral(":/qtwebchannel/qwebchannel.js")) +
                     QStringLiteral("\n") + read_resource(QStringLiteral(":/qvlt/bridge.js")) + QStringLiteral("\n})();\n");
    for (auto const& service : app.pieces.services)
        if (!service.page_script.empty())
            script += QString::fromStdString(service.page_script) + QStringLiteral("\n");
    return script;
}

void Bridge::attach(QString const& token)
{
    m_unattached = token;
    attach_pending();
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
    deliver_kept();
}

std::shared_ptr<Bridge::Answer> Bridge::new_answer(QString const& token, double id) noexcept
{
    std::shared_ptr<Answer> answer;
    try {
        answer = std::make_shared<Answer>();
    } catch (std::bad_alloc const&) {
        if (m_spare_answers.empty())
            return nullptr;
        answer = std::move(m_spare_answers.back());
        m_spare_answers.pop_back();
    }
    answer->token = token; // shared, not copied
    answer->id = id;
    return answer;
}

void Bridge::refill_spare_answers() noexcept
{
    try {
        while (m_spare_answers.size() < spare_answers)
            m_spare_answers.push_back(std::make_shared<Answer>());
    } catch (std::bad_alloc const&) {}
}

Reply::Sink Bridge::sink_of(std::shared_ptr<Answer> const& answer)
{
    auto* host = m_app.host.get();
    return [host, answer](bool ok, std::string const& text) {
        // Asynchronous commands answer from their own thread; the page is reached from the UI
        // thread. Copying the text or posting may run out of memory: the Reply then keeps the
        // answer and calls again later.
        answer->out_of_memory = &text == &out_of_memory_text();
        if (!answer->out_of_memory)
            answer->text = text;
        answer->ok = ok;
        host->on_ui_thread([host, answer] {
            if (auto* bridge = host->app().bridge)
                bridge->deliver(answer);
        });
    };
}

bool Bridge::send(Answer const& answer) noexcept
{
    attach_pending();
    if (!m_unattached.isNull())
        return false; // the document that waits for it may be the one not attached yet
    try {
        fault::pass(fault::Point::SinkDelivery);
        if (!m_app.document.is_current(answer.token.toStdString()))
            return true; // the page reloaded: nobody waits for it
        auto const text = answer.out_of_memory ? m_out_of_memory
                                               : QString::fromUtf8(answer.text.data(), qsizetype(answer.text.size()));
        // A send that ran out of memory half-way may have reached the page: a second one is then
        // ignored there, as the page forgets a call once it is answered.
        emit answered(answer.token, answer.id, answer.ok, text);
        return true;
    } catch (std::bad_alloc const&) {
        return false;
    }
}

void Bridge::deliver(std::shared_ptr<Answer> answer) noexcept
{
    if (!send(*answer)) {
        answer->next = nullptr;
        auto* const kept = answer.get();
        (m_kept_last ? m_kept_last->next : m_kept_first) = std::move(answer);
        m_kept_last = kept;
        return;
    }
    deliver_kept();
}

void Bridge::deliver_kept() noexcept
{
    while (m_kept_first) {
        if (!send(*m_kept_first))
            return;
        auto delivered = std::move(m_kept_first);
        m_kept_first = std::move(delivered->next);
        if (!m_kept_first)
            m_kept_last = nullptr;
    }
}

void Bridge::invoke(QString const& token, double id, QString const& command, QString const& args, bool raw_bytes)
{
    auto answer = new_answer(token, id);
    if (!answer)
        return; // FIXME: not even a record could be had, so the page's call stays pending
    std::optional<Invocation> invocation;
    try {
        invocation.emplace(Invocation{{}, {}, Reply(sink_of(answer))});
    } catch (std::bad_alloc const&) {
        answer->out_of_memory = true;
        deliver(std::move(answer));
        return;
    }
    try {
        run(*invocation, command, args, raw_bytes);
    } catch (std::bad_alloc const&) {
        invocation->reply.reject_out_of_memory();
    }
    release_json(invocation->args.json);
    refill_spare_answers();
}

void Bridge::run(Invocation& invocation, QString const& command, QString const& args, bool raw_bytes)
{
    auto& reply = invocation.reply;
    std::string const name = command.toStdString();
    bool const served_page = is_served_origin(m_page.url());
    if (!served_page)
        return reply.reject(not_allowed_text(name));
    if (raw_bytes) {
        invocation.args.raw_bytes = true;
    } else {
        invocation.args.json = Json::parse(args.toStdString(), nullptr, false);
        if (invocation.args.json.is_discarded())
            return reply.reject("invalid args for command " + name + ": the arguments are not JSON");
    }
    if (name.rfind("plugin:", 0) == 0) {
        auto result = call_plugin(*m_app.plugins, main_window_label, served_page, name, invocation.args);
        if (result) {
            reply.resolve(*result);
            release_json(*result);
        } else {
            reply.reject(result.error_text());
        }
        return;
    }
    invocation.name = name;
    if (!m_app.pieces.command_handler(*m_app.context, invocation))
        reply.reject(not_found_text(name));
}

} // namespace qvlt
