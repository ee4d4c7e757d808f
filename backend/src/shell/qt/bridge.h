#pragma once
// The C++ end of the page's bridge, published to the page of window `main` over QWebChannel as
// "qvltHost". Arguments and results cross as JSON text; each call is answered exactly once, and
// answers and events carry the token of the document they are meant for.
//
// Out of memory never leaves the bridge for Qt's event loop. A call is answered with
// "command failed: out of memory" when memory ran out on its way; an answer whose string or signal
// cannot be made waits in its own record (taken when the call arrived) and is sent again from a
// timer, with the next answer, or with the next event, once memory frees.

#include "base/json.h"
#include "commands/command.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>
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

public slots:
    void attach(QString const& token);
    void invoke(QString const& token, double id, QString const& command, QString const& args, bool raw_bytes);

signals:
    void answered(QString const& token, double id, bool ok, QString const& text);
    void eventFired(QString const& token, QString const& event, double handler, QString const& payload);

private:
    struct Answer; // one call's way back to the page

    void run(Invocation& invocation, QString const& command, QString const& args, bool raw_bytes);
    Reply::Sink sink_of(std::shared_ptr<Answer> const& answer);
    std::shared_ptr<Answer> new_answer(QString const& token, double id) noexcept;
    void refill_spare_answers() noexcept;
    // Sends one answer, unless the document that made the call has since been replaced, or keeps
    // it when memory ran out. UI thread only.
    void deliver(std::shared_ptr<Answer> answer) noexcept;
    bool send(Answer const& answer) noexcept;
    void deliver_kept() noexcept;
    void attach_pending() noexcept;

    ShellApp& m_app;
    QWebEnginePage& m_page;
    QString m_out_of_memory; // made once: sending it takes no memory
    QString m_unattached; // a document whose attaching ran out of memory, null when none
    // Answers that could not be sent for lack of memory, oldest first.
    std::shared_ptr<Answer> m_kept_first;
    Answer* m_kept_last = nullptr;
    // Records for calls that arrive when not even one can be allocated.
    std::vector<std::shared_ptr<Answer>> m_spare_answers;
    QTimer m_retry;
};

} // namespace qvlt
