#pragma once
// The C++ end of the page's bridge, published to the page of window `main` over QWebChannel as
// "qvltHost". Arguments and results cross as JSON text; each call is answered exactly once, and
// answers and events carry the token of the document they are meant for.
//
// Out of memory never leaves the bridge for Qt's event loop. A call is answered with
// "command failed: out of memory" when memory ran out on its way. An answer goes to the UI thread
// as it is (the Reply's own record); when that hop, or its string or signal there, cannot be made,
// the answer joins the command layer's kept answers (commands/command.h) and comes again with the
// next answer, the next event, or the retry timer.

#include "base/json.h"
#include "commands/command.h"

#include <QObject>
#include <QString>
#include <QTimer>

class QWebEnginePage;

namespace qvlt {

struct ShellApp;

// The URL opener's page script: link interception.
std::string opener_page_script();

class Bridge final : public QObject {
    Q_OBJECT
public:
    Bridge(ShellApp& app, QWebEnginePage& page, QObject* parent);

    // Sends one event to every listener of `name` in the current document. UI thread only.
    void deliver_event(std::string const& name, Json const& payload);

    // The full text of the script injected into the page: Qt's channel client, the bridge and the
    // page scripts of the services.
    static QString page_script(ShellApp const& app);

public slots:
    void attach(QString const& token);
    void invoke(QString const& token, double id, QString const& command, QString const& args, bool raw_bytes);

signals:
    void answered(QString const& token, double id, bool ok, QString const& text);
    void eventFired(QString const& token, QString const& event, double handler, QString const& payload);

private:
    void run(Invocation& invocation, QString const& command, QString const& args, bool raw_bytes);
    Reply::Sink sink_of(QString const& token, double id);
    // Sends one answer to the document `token`, unless that document has since been replaced.
    // Leaves the answer undelivered (so it is kept) when memory ran out. UI thread only.
    void send(QString const& token, double id, Reply::Answer& answer) noexcept;
    void attach_pending() noexcept;

    ShellApp& m_app;
    QWebEnginePage& m_page;
    QString m_out_of_memory; // made once: sending it takes no memory
    QString m_unattached; // a document whose attaching ran out of memory, null when none
    QTimer m_retry;
};

} // namespace qvlt
