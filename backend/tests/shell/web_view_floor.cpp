// The floor of the program's idle memory: one QWebEngineView at the main window's size, showing a
// trivial page that reaches one QObject over QWebChannel, built against the same Qt. Nothing of
// the Control Center is linked in. tests/bench/idle_memory_bench.mjs starts it beside the program
// and reads `window.floorEcho` over the DevTools port (QTWEBENGINE_REMOTE_DEBUGGING) to know the
// page is ready.
//
// `web_view_floor --page FILE --window-name TITLE` shows the HTML file instead (its folder the base of its
// links) in a window of that title: tests/bench/edge_fleet_long_run.mjs types into a bare page with
// a focused field and the program's backdrop there, its keys' anchor.

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QObject>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>

namespace {

class Echo : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    Q_INVOKABLE QString echo(QString const& text) const { return text; }
};

QString channel_client()
{
    QFile file(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing resource :/qtwebchannel/qwebchannel.js");
    return QString::fromUtf8(file.readAll());
}

char const page[] = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>floor</title></head>
<body><p id="echo">waiting</p>
<script>
new QWebChannel(qt.webChannelTransport, (channel) => {
  channel.objects.echo.echo("ready", (text) => {
    document.getElementById("echo").textContent = text;
    window.floorEcho = text;
  });
});
</script></body></html>
)";

} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    Echo echo;
    QWebChannel channel;
    // Declared last, so destroyed first: the page goes before the channel it uses.
    QWebEngineView view;
    channel.registerObject(QStringLiteral("echo"), &echo);
    view.page()->setWebChannel(&channel, QWebEngineScript::MainWorld);

    QWebEngineScript script;
    script.setName(QStringLiteral("channel"));
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setSourceCode(channel_client());
    view.page()->scripts().insert(script);

    view.resize(1120, 720);
    QStringList const arguments = QApplication::arguments();
    qsizetype const page_at = arguments.indexOf(QStringLiteral("--page"));
    qsizetype const title_at = arguments.indexOf(QStringLiteral("--window-name"));
    if (title_at > 0 && title_at + 1 < arguments.size())
        view.setWindowTitle(arguments[title_at + 1]);
    view.show();
    if (page_at > 0 && page_at + 1 < arguments.size()) {
        QFileInfo const info(arguments[page_at + 1]);
        QFile file(info.absoluteFilePath());
        if (!file.open(QIODevice::ReadOnly))
            qFatal("cannot read the page %s", qPrintable(info.absoluteFilePath()));
        view.setHtml(QString::fromUtf8(file.readAll()), QUrl::fromLocalFile(info.absolutePath() + QStringLiteral("/")));
    } else {
        view.setHtml(QString::fromUtf8(page), QUrl(QStringLiteral("https://floor.invalid/")));
    }
    return QApplication::exec();
}

#include "web_view_floor.moc"
