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
//
// An answer of `min_scheme_answer_size` and more does not cross QWebChannel, which would widen its
// text to UTF-16, copy and escape it into the channel's own JSON message, and have the page parse
// that message before the text itself. The bridge holds its bytes as they are and tells the page
// with `answerWaiting`; the page reads them once, with an XMLHttpRequest of
// quorvelt://localhost/.answers/TOKEN-ID (the scheme handler), and parses them as it parses any
// other answer. An answer is handed over once; those of a document are dropped when another one
// attaches.

#include "base/json.h"
#include "commands/command.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

#include <optional>
#include <vector>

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

    // The bytes of the large answer held under `path` (/.answers/TOKEN-ID) for the current
    // document, taken out of the bridge; nothing when there is none. UI thread only.
    std::optional<QByteArray> take_answer(QString const& path) noexcept;

    // From this size in bytes an answer's text is read by the page from the scheme.
    static constexpr std::size_t min_scheme_answer_size = 256 * 1024;

public slots:
    void attach(QString const& token);
    void invoke(QString const& token, double id, QString const& command, QString const& args, bool raw_bytes);

signals:
    void answered(QString const& token, double id, bool ok, QString const& text);
    void answerWaiting(QString const& token, double id);
    void eventFired(QString const& token, QString const& event, double handler, QString const& payload);

private:
    void run(Invocation& invocation, QString const& command, QString const& args, bool raw_bytes);
    Reply::Sink sink_of(QString const& token, double id);
    // Sends one answer to the document `token`, unless that document has since been replaced.
    // Leaves the answer undelivered (so it is kept) when memory ran out. UI thread only.
    void send(QString const& token, double id, Reply::Answer& answer) noexcept;
    void attach_pending() noexcept;
    // Holds a large answer for the page to read from the scheme, and tells the page.
    void hold(QString const& token, double id, Reply::Answer& answer);

    ShellApp& m_app;
    QWebEnginePage& m_page;
    QString m_out_of_memory; // made once: sending it takes no memory
    QString m_unattached; // a document whose attaching ran out of memory, null when none
    struct Held {
        QString path; // /.answers/TOKEN-ID
        QByteArray text;
    };
    std::vector<Held> m_held; // large answers of the current document, until the page reads them
    QTimer m_retry;
};

} // namespace qvlt
