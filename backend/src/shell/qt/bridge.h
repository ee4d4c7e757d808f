#pragma once
// The C++ end of the page's bridge, published to the page of window `main` over QWebChannel as
// "qvltHost". Arguments and results cross as JSON text; each call is answered exactly once, and
// answers and events carry the token of the document they are meant for.

#include "base/json.h"

#include <QObject>
#include <QString>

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

    // Answers one call, unless the document that made it has since been replaced. UI thread only.
    void answer(std::string const& token, double id, bool ok, std::string const& text);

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
    ShellApp& m_app;
    QWebEnginePage& m_page;
};

} // namespace qvlt
