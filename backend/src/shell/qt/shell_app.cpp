#include "shell/qt/shell_app.h"

#include "async/async_runtime.h"
#include "platform/system.h"
#include "shell/qt/bridge.h"
#include "shell/qt/main_window.h"
#include "shell/qt/qt_host.h"
#include "shell/qt/scheme_handler.h"
#include "shell/qt/termination.h"
#include "shell/window_placement.h"
#include "updates/installer_file.h"

#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QStandardPaths>
#include <QWebChannel>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWindow>

#include <cstdio>
#include <cstdlib>
#include <optional>

namespace qvlt {

Result<void> ShellBuilder::manage(std::unique_ptr<TrayState> state)
{
    if (tray_state)
        return fail("state TrayState is managed twice");
    tray_state = std::move(state);
    return {};
}

Result<void> ShellBuilder::manage(std::unique_ptr<AppSettings> settings)
{
    if (app_settings)
        return fail("state AppSettings is managed twice");
    app_settings = std::move(settings);
    return {};
}

MainWindow* ShellApp::find_window(std::string_view label)
{
    if (main_window && main_window->label() == label)
        return main_window;
    return nullptr;
}

void ShellApp::tear_down_page()
{
    bridge = nullptr;
    if (main_window) {
        main_window->drop_page();
        delete std::exchange(main_window, nullptr);
    }
    // Windows the page opened hold pages of the same profile.
    for (auto* widget : QApplication::topLevelWidgets())
        delete widget;
    delete std::exchange(profile, nullptr);
    if (auto* trays = tray_state()) {
        std::lock_guard guard(trays->lock);
        trays->tray.reset();
    }
}

namespace {

// Chromium switches that keep the page's timers running while the window sits hidden in the tray.
// The program reads no command line of its own, so Qt gets only these.
char const* const chromium_switches[] = {
    "--disable-background-timer-throttling",
    "--disable-renderer-backgrounding",
    "--disable-backgrounding-occluded-windows",
};

QString data_folder(QStandardPaths::StandardLocation base, std::string const& identifier)
{
    return QStandardPaths::writableLocation(base) + QLatin1Char('/') + QString::fromStdString(identifier) +
           QStringLiteral("/webview");
}

QWebEngineProfile* make_profile(ShellApp& app)
{
    // A named profile on disk: the page's local storage must outlive the process.
    auto* profile = new QWebEngineProfile(QStringLiteral("main"));
    profile->setPersistentStoragePath(data_folder(QStandardPaths::GenericDataLocation, app.config.identifier));
    profile->setCachePath(data_folder(QStandardPaths::GenericCacheLocation, app.config.identifier));
    auto* settings = profile->settings();
    // A link or page could otherwise hand any URL scheme to the system and start a program.
    settings->setUnknownUrlSchemePolicy(QWebEngineSettings::DisallowUnknownUrlSchemes);
    settings->setAttribute(QWebEngineSettings::LocalStorageEnabled, true);
    // No page of the program, nor any window or frame it opens, reads a local file.
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    // The page opens an address in a new window after an await, outside the user's gesture.
    settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, true);
    settings->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, true);
    auto answers = [&app](QString const& path) -> std::optional<QByteArray> {
        if (!app.bridge)
            return std::nullopt;
        return app.bridge->take_answer(path);
    };
    profile->installUrlSchemeHandler(page_scheme, new SchemeHandler(app.config.assets, std::move(answers), profile));
    return profile;
}

QIcon window_icon(AppConfig const& config)
{
    if (!config.default_icon)
        return {};
    auto const& icon = *config.default_icon;
    QImage const image(icon.rgba.data(), icon.width, icon.height, icon.width * 4, QImage::Format_RGBA8888);
    return QIcon(QPixmap::fromImage(image.copy()));
}

WindowRect window_rect(QRect const& rect) { return {rect.x(), rect.y(), rect.width(), rect.height()}; }

// A window manager adds its title bar and borders only once the window is mapped, and then the
// frame may reach past the screen that the window alone fitted (on 981 x 720 under openbox, by the
// title bar below the bottom edge and by a border on the right). At the first event of the shown window that comes with a frame (Qt reads
// its size from the window manager), a frame that does not lie on the available area is fitted
// onto it once; after that the window is the user's to move. Without a window manager the frame is
// the window: nothing to do. The widget is watched rather than its QWindow, which Qt may replace
// while the web view sets up its surface.
class FrameFit : public QObject {
public:
    explicit FrameFit(QWidget& widget) : QObject(&widget), m_widget(widget) { widget.installEventFilter(this); }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        auto const type = event->type();
        if (type != QEvent::Move && type != QEvent::Resize && type != QEvent::Paint && type != QEvent::WindowActivate)
            return false;
        auto const* window = m_widget.windowHandle();
        if (!m_queued && window && window->isExposed() && !window->frameMargins().isNull()) {
            m_queued = true;
            QMetaObject::invokeMethod(this, &FrameFit::fit, Qt::QueuedConnection);
        }
        return false;
    }

private:
    void fit()
    {
        m_widget.removeEventFilter(this);
        deleteLater();
        auto const* window = m_widget.windowHandle();
        auto const* screen = window ? window->screen() : nullptr;
        if (!screen)
            return;
        auto const client = fit_frame(window_rect(window->frameGeometry()), window_rect(window->geometry()),
                                      window_rect(screen->availableGeometry()));
        if (client)
            m_widget.setGeometry(client->x, client->y, client->width, client->height);
    }

    QWidget& m_widget;
    bool m_queued = false;
};

void create_main_window(ShellApp& app, WindowConfig const& window)
{
    auto* main = new MainWindow(app, window.label);
    app.main_window = main;
    main->setWindowTitle(QString::fromStdString(window.title));
    main->setWindowIcon(window_icon(app.config));
    // On a screen smaller than the configured size the window opens at the size that fits, wholly
    // on the screen's available area.
    WindowRect area;
    if (auto const* screen = QGuiApplication::primaryScreen()) {
        auto const available = screen->availableGeometry();
        area = {available.x(), available.y(), available.width(), available.height()};
    }
    auto const placement = place_window(window.width, window.height, area);
    main->resize(placement.width, placement.height);
    if (placement.on_area)
        main->move(placement.on_area->x, placement.on_area->y);

    auto* page = main->page();
    auto* bridge = new Bridge(app, *page, page);
    auto* channel = new QWebChannel(page);
    channel->registerObject(QStringLiteral("qvltHost"), bridge);
    page->setWebChannel(channel, QWebEngineScript::MainWorld);
    app.bridge = bridge;

    QWebEngineScript script;
    script.setName(Bridge::script_name());
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    script.setSourceCode(Bridge::page_script(app));
    page->scripts().insert(script);

    new FrameFit(*main);
    main->QMainWindow::show();
    main->load_page(QUrl(QStringLiteral("quorvelt://localhost/") + QString::fromStdString(window.page)));
}

} // namespace

Result<int> build_and_run(ShellBuilder builder, AppConfig config, std::string const& program_name,
                          std::vector<std::string> start_arguments)
{
    if (!builder.command_handler)
        return fail("no command handler is set");
    if (config.windows.empty())
        return fail("the configuration has no window");

    register_page_scheme();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    // When QTWEBENGINE_CHROMIUM_FLAGS is set, Qt hands Chromium those flags instead of the
    // application's arguments: the program's switches are added to them so they are never lost.
    if (auto flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS"); !flags.trimmed().isEmpty()) {
        for (auto const* flag : chromium_switches)
            flags += QByteArray(" ") + flag;
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
    }

    static std::vector<std::string> arguments;
    // Qt WebEngine hands Chromium only what follows this marker.
    arguments.assign({program_name, "--webEngineArgs"});
    for (auto const* flag : chromium_switches)
        arguments.emplace_back(flag);
    static std::vector<char*> argv;
    argv.clear();
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    static int argc;
    argc = int(arguments.size());

    // Never deleted: commands still running on their own threads when the loop ends keep using
    // the context and the host until the process exits.
    auto& app = *new ShellApp;
    app.config = std::move(config);
    app.registered = std::move(builder);
    app.start_arguments = std::move(start_arguments);
    app.host = std::make_unique<QtHost>(app);
    app.context = std::make_unique<Context>(
        Context{app.config, *app.host, *app.registered.tray_state, *app.registered.app_settings, platform::real_system()});
    app.plugins = std::make_unique<PluginContext>(PluginContext{
        *app.context, app.document, [&app](std::string_view label) -> WindowControl* { return app.find_window(label); },
        [&app](std::string const& event, Json const& payload) {
            if (app.bridge)
                app.bridge->deliver_event(event, payload);
        }});
    // Download folders that ended runs of the program left in the temporary folder, off the UI
    // thread; if no worker can start, they wait for the first update check.
    (void)async_runtime().post([&app] { updates::remove_stale_folders(app.config.product_name, app.context->os); });

    int code = 0;
    {
        // Destroying the application runs Qt WebEngine's own shutdown of Chromium, which commits
        // what the page put in local storage and waits for the write to the disk. Ending the
        // process before that (even after the profile is deleted) can lose the last writes.
        std::optional<QApplication> application;
        application.emplace(argc, argv.data());
        // After the loop: jobs that commands post from now on are dropped (no loop would run them),
        // then the page, its profile and the application go, in that order.
        auto const shut_down = [&app, &application] {
            app.closing = true;
            app.host->close_ui();
            app.tear_down_page();
            application.reset();
        };
        QApplication::setApplicationName(QString::fromStdString(app.config.product_name));
        QApplication::setApplicationVersion(QString::fromStdString(to_text(app.config.package.version)));
        QApplication::setDesktopFileName(QString::fromStdString(app.config.identifier));
        // `main` ends the program itself when it closes; a window the page opened does not.
        QApplication::setQuitOnLastWindowClosed(false);
        // At the end of a Windows session the same teardown runs inside the system's message.
        quit_event_loop_on_termination(&*application, [&shut_down] {
            shut_down();
            std::fflush(stdout);
            std::fflush(stderr);
            std::_Exit(0);
        });
        app.host->ask_notification_capabilities();
        app.profile = make_profile(app);

        // The windows first, then the setup hook; the page's requests are served once the loop runs.
        create_main_window(app, app.config.windows.front());
        if (app.registered.setup)
            app.registered.setup(app);

        code = QApplication::exec();
        shut_down();
    }
    // An installer that asked for the exit starts only now, with the page's storage on disk.
    if (auto installer = std::exchange(app.installer, nullptr)) {
        installer();
        code = 0;
    }
    return code;
}

} // namespace qvlt
