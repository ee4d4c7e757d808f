#include "shell/qt/bridge.h"

#include "command_table/command_table.h"
#include "commands/dispatch.h"
#include "shell/plugin_acl.h"
#include "shell/plugin_commands.h"
#include "shell/qt/main_window.h"
#include "shell/qt/qt_host.h"
#include "shell/qt/shell_app.h"

#include <QFile>
#include <QWebEnginePage>

namespace qvlt {

namespace {

QString read_resource(QString const& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing resource %s", qPrintable(path));
    return QString::fromUtf8(file.readAll());
}

} // namespace

std::string opener_page_script() { return read_resource(QStringLiteral(":/qvlt/link_interception.js")).toStdString(); }

Bridge::Bridge(ShellApp& app, QWebEnginePage& page, QObject* parent) : QObject(parent), m_app(app), m_page(page) {}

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

void Bridge::attach(QString const& token) { m_app.document.attach(token.toStdString()); }

void Bridge::answer(std::string const& token, double id, bool ok, std::string const& text)
{
    if (!m_app.document.is_current(token))
        return;
    emit answered(QString::fromStdString(token), id, ok, QString::fromUtf8(text.data(), qsizetype(text.size())));
}

void Bridge::deliver_event(std::string const& name, Json const& payload)
{
    auto const& token = m_app.document.token();
    if (token.empty())
        return;
    auto const ids = m_app.document.listeners_of(name);
    if (ids.empty())
        return;
    auto const text = QString::fromStdString(to_text(payload));
    auto const event = QString::fromStdString(name);
    auto const document = QString::fromStdString(token);
    for (auto id : ids)
        emit eventFired(document, event, double(id), text);
}

void Bridge::invoke(QString const& token, double id, QString const& command, QString const& args, bool raw_bytes)
{
    auto const document = token.toStdString();
    auto const name = command.toStdString();
    auto* host = m_app.host.get();
    Reply reply([host, document, id](bool ok, std::string const& text) {
        // Asynchronous commands answer from their own thread; the page is reached from the UI thread.
        host->on_ui_thread([host, document, id, ok, text] {
            if (auto* bridge = host->app().bridge)
                bridge->answer(document, id, ok, text);
        });
    });

    bool const served_page = is_served_origin(m_page.url());
    if (!served_page) {
        reply.reject(not_allowed_text(name));
        return;
    }
    Payload payload;
    if (raw_bytes) {
        payload.raw_bytes = true;
    } else {
        payload.json = Json::parse(args.toStdString(), nullptr, false);
        if (payload.json.is_discarded()) {
            reply.reject("invalid args for command " + name + ": the arguments are not JSON");
            return;
        }
    }
    if (name.rfind("plugin:", 0) == 0) {
        auto result = call_plugin(*m_app.plugins, main_window_label, served_page, name, payload);
        if (result)
            reply.resolve(*result);
        else
            reply.reject(result.error_text());
        return;
    }
    Invocation invocation{name, std::move(payload), std::move(reply)};
    if (!m_app.pieces.command_handler(*m_app.context, invocation))
        invocation.reply.reject(not_found_text(name));
}

} // namespace qvlt
