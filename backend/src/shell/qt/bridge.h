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
// other answer. An answer is handed over once; it is dropped when the page's read of it fails, and
// those of a document are dropped when another one attaches or its renderer ends.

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
    // The name the page's script collection holds page_script under.
    static QString script_name() { return QStringLiteral("qvlt-bridge"); }

    // The bytes of the large answer held under `path` (/.answers/TOKEN-ID) for the current
    // document, taken out of the bridge; nothing when there is none. UI thread only.
    std::optional<QByteArray> take_answer(QString const& path) noexcept;

    // From this size in bytes an answer's text is read by the page from the scheme.
    static constexpr std::size_t min_scheme_answer_size = 256 * 1024;

    // The renderer of the page ended: its document is gone, and no other has connected yet. The
    // large answers held for it are dropped at once, and the answers of its calls still under way
    // are dropped as they arrive; the work of those calls goes on to its end. UI thread only.
    void page_ended() noexcept;

public slots:
    void attach(QString const& token);
    // The document `token` is going: nothing more is sent to it, nor to any document until the
    // next one attaches.
    void detach(QString const& token);
    void invoke(QString const& token, double id, QString const& command, QString const& args, bool sent_as_bytes);
    // The page's read of the large answer of call `id` failed: nobody reads it any more.
    void drop_answer(QString const& token, double id);

signals:
    void answered(QString const& token, double id, bool ok, QString const& text);
    void answerWaiting(QString const& token, double id);
    void eventFired(QString const& token, QString const& event, double handler, QString const& payload);

private:
    void run(Invocation& invocation, QString const& command, QString const& args, bool sent_as_bytes);
    Reply::Sink sink_of(QString const& token, double id);
    // Sends one answer to the document `token`, unless that document has since been replaced.
    // Leaves the answer undelivered (so it is kept) when memory ran out. UI thread only.
    void send(QString const& token, double id, Reply::Answer& answer) noexcept;
    void attach_pending() noexcept;
    // True when `token` names the document attached now.
    bool is_current(QString const& token) const noexcept;
    // Holds a large answer for the page to read from the scheme, and tells the page.
    void hold(QString const& token, double id, Reply::Answer& answer);
    // Answers with the out-of-memory text a call that could not even be given its Reply. When
    // that cannot be sent either, the call is kept, in room taken in advance, and answered with
    // the next answer or from the retry timer: the page's call ends either way.
    void answer_out_of_memory(QString const& token, double id) noexcept;
    // Sends the calls kept so their answer, oldest first, until one fails again (it stays first).
    void deliver_unanswered() noexcept;
    // Gives the pages of dropped large answers back to the system, once the UI thread is idle.
    void release_heap_soon() noexcept;

    ShellApp& m_app;
    QWebEnginePage& m_page;
    QString m_out_of_memory; // made once: sending it takes no memory
    QString m_unattached; // a document whose attaching ran out of memory, null when none
    struct Held {
        QString path; // /.answers/TOKEN-ID
        QByteArray text;
    };
    std::vector<Held> m_held; // large answers of the current document, until the page reads them
    struct Unanswered {
        QString token; // shares the text of the call's own: keeping it takes no memory
        double id;
    };
    static std::vector<Unanswered> room_for_unanswered();
    std::vector<Unanswered> m_unanswered = room_for_unanswered(); // within its capacity, never allocates
    bool m_release_queued = false;
    QTimer m_retry;
};

} // namespace qvlt
