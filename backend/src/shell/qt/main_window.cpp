#include "shell/qt/main_window.h"

#include "shell/qt/heap_release.h"
#include "shell/qt/shell_app.h"

#include "shell/qt/bridge.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPalette>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QStyleHints>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>
#include <QWindow>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>

namespace qvlt {

namespace {

constexpr std::chrono::milliseconds heap_release_delay{3000};

QSize physical(QSize size, qreal ratio) { return QSize(qRound(size.width() * ratio), qRound(size.height() * ratio)); }

// A window of its own for one page the main page opened.
void open_popup_window(PopupPage* page)
{
    auto* view = new QWebEngineView();
    view->setAttribute(Qt::WA_DeleteOnClose);
    page->setParent(view);
    view->setPage(page);
    view->resize(1024, 768);
    QObject::connect(page, &QWebEnginePage::titleChanged, view, &QWidget::setWindowTitle);
    QObject::connect(page, &QWebEnginePage::windowCloseRequested, view, &QWidget::close);
    // The unknown-scheme policy may stop a refused address before it reaches the navigation
    // check: a window that has loaded nothing of its own by then is closed too.
    QObject::connect(page, &QWebEnginePage::loadFinished, view, [page, view](bool) {
        if (!page->has_loaded())
            view->close();
    });
    view->show();
}

// While a question box is asked, and until the system's queue has been read once it closed, key
// events meant for anything but the box are dropped: a key sent to the window meanwhile would
// otherwise reach the page once confirm() returns, at the element that asked (the button that
// opened the box, which a Return or Space then presses again).
class KeysOnlyFor final : public QObject {
public:
    explicit KeysOnlyFor(QWidget& box) : m_box(box) { qApp->installEventFilter(this); }
    ~KeysOnlyFor() override { qApp->removeEventFilter(this); }
    KeysOnlyFor(KeysOnlyFor const&) = delete;
    KeysOnlyFor& operator=(KeysOnlyFor const&) = delete;

protected:
    bool eventFilter(QObject* receiver, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::Shortcut:
        case QEvent::InputMethod: break;
        default: return false;
        }
        if (!m_box.isVisible())
            return true;
        if (auto* window = qobject_cast<QWindow*>(receiver))
            return window != m_box.windowHandle();
        auto* widget = qobject_cast<QWidget*>(receiver);
        return !(widget && (widget == &m_box || m_box.isAncestorOf(widget)));
    }

private:
    QWidget& m_box;
};

RendererEnd end_of(QWebEnginePage::RenderProcessTerminationStatus status)
{
    switch (status) {
    case QWebEnginePage::NormalTerminationStatus: return RendererEnd::Exited;
    case QWebEnginePage::AbnormalTerminationStatus: return RendererEnd::ExitedAbnormally;
    case QWebEnginePage::CrashedTerminationStatus: return RendererEnd::Crashed;
    case QWebEnginePage::KilledTerminationStatus: break;
    }
    return RendererEnd::Killed;
}

// The message shown in place of a page whose renderer keeps ending, with its one way out.
QWidget* make_stopped_message(QWidget* parent, std::function<void()> try_again)
{
    auto* message = new QWidget(parent);
    auto* layout = new QVBoxLayout(message);
    layout->addStretch();
    auto* heading = new QLabel(QObject::tr("The page stopped working"), message);
    auto font = heading->font();
    font.setPointSizeF(font.pointSizeF() * 1.4);
    font.setBold(true);
    heading->setFont(font);
    heading->setAlignment(Qt::AlignCenter);
    layout->addWidget(heading);
    auto* text = new QLabel(QString::fromStdString(stopped_page_text()), message);
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignCenter);
    text->setTextFormat(Qt::PlainText);
    layout->addWidget(text);
    auto* button = new QPushButton(QObject::tr("&Try again"), message);
    button->setObjectName(QStringLiteral("try-again"));
    // Outside a dialog a button takes Space and its mnemonic, but Return and Enter only when it
    // is auto-default.
    button->setAutoDefault(true);
    QObject::connect(button, &QPushButton::clicked, message, std::move(try_again));
    layout->addWidget(button, 0, Qt::AlignCenter);
    layout->addStretch();
    message->setFocusProxy(button);
    return message;
}

} // namespace

bool is_served_origin(QUrl const& url)
{
    return url.scheme() == QLatin1String("quorvelt") && url.host() == QLatin1String("localhost") && url.port() == -1 &&
           url.userInfo().isEmpty();
}

MainPage::MainPage(QWebEngineProfile* profile, QObject* parent) : QWebEnginePage(profile, parent) {}

bool MainPage::acceptNavigationRequest(QUrl const& url, NavigationType, bool is_main_frame)
{
    // The bridge belongs to the page the program serves; the window never shows anything else.
    // Frames may show other addresses, but never a local file.
    if (!is_main_frame)
        return url.scheme() != QLatin1String("file");
    return is_served_origin(url);
}

QWebEnginePage* MainPage::createWindow(WebWindowType)
{
    auto* page = new PopupPage(profile(), nullptr);
    open_popup_window(page);
    return page;
}

bool MainPage::javaScriptConfirm(QUrl const&, QString const& message)
{
    // The engine's own box is titled "Javascript Confirm - " and the page's address.
    auto* view = qobject_cast<QWidget*>(parent());
    QWidget* window = view ? view->window() : nullptr;
    QMessageBox box(QMessageBox::Question, window ? window->windowTitle() : QApplication::applicationDisplayName(), message,
                    QMessageBox::NoButton, window);
    box.setTextFormat(Qt::PlainText);
    auto* ok = box.addButton(QMessageBox::Ok);
    auto* cancel = box.addButton(QMessageBox::Cancel);
    // Every question the page asks is before it discards something (the private key, the saved
    // state, the preferences), so Return, Escape and closing the box all keep it. Only the OK
    // button itself accepts: a click, or Return or Space once Tab has moved the focus to it. It
    // has no mnemonic, so no key combination accepts from wherever the focus is.
    ok->setText(QMessageBox::tr("OK"));
    box.setDefaultButton(cancel);
    box.setEscapeButton(cancel);
    KeysOnlyFor const keys(box);
    box.exec();
    // Keys the system still holds from while the box was up arrive now, and are dropped.
    QGuiApplication::sync();
    return box.clickedButton() == ok;
}

PopupPage::PopupPage(QWebEngineProfile* profile, QObject* parent) : QWebEnginePage(profile, parent) {}

bool PopupPage::acceptNavigationRequest(QUrl const& url, NavigationType, bool is_main_frame)
{
    if (!is_main_frame)
        return url.scheme() != QLatin1String("file");
    bool const allowed = url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https");
    if (allowed) {
        m_loaded_once = true;
        return true;
    }
    // A window opened for a refused address would stay empty: close it.
    if (!m_loaded_once)
        if (auto* view = qobject_cast<QWidget*>(parent()))
            QMetaObject::invokeMethod(view, &QWidget::close, Qt::QueuedConnection);
    return false;
}

QWebEnginePage* PopupPage::createWindow(WebWindowType)
{
    auto* page = new PopupPage(profile(), nullptr);
    open_popup_window(page);
    return page;
}

MainWindow::MainWindow(ShellApp& app, std::string label) : m_app(app), m_label(std::move(label))
{
    m_stack = new QStackedWidget(this);
    m_view = new QWebEngineView(m_stack);
    m_page = new MainPage(app.profile, m_view);
    m_view->setPage(m_page);
    m_stack->addWidget(m_view);
    m_stopped = make_stopped_message(m_stack, [this] { try_again(); });
    m_stack->addWidget(m_stopped);
    m_stack->setCurrentWidget(m_view);
    setCentralWidget(m_stack);
    // The page holds every timer of the program (sync, heartbeat, tunnel status, reconnect, the
    // checks): a page whose renderer is gone leaves a grey window that does nothing.
    connect(m_page, &QWebEnginePage::renderProcessTerminated, this, &MainWindow::on_renderer_ended);
    // Loading the page and compositing its first frames (the entrance animations last about a
    // second) leave 10 to 35 MB of this process's heap freed but still held by the allocator, more
    // than the rest of the run reuses. Once that has settled, the free pages go back to the system.
    connect(m_page, &QWebEnginePage::loadFinished, this,
            [this] { QTimer::singleShot(heap_release_delay, this, [] { release_free_heap(); }); });
    connect(m_page, &QWebEnginePage::loadFinished, this, &MainWindow::check_bridge);
}

void MainWindow::check_bridge(bool ok)
{
    // In a renderer started again after the last one ended, the engine now and then commits the
    // page without the bridge's script, and loading it again in that renderer does not bring the
    // script: the page has no window.qvltBridge, can do nothing, and saves nothing (its store stops
    // when the secrets cannot be read for want of the bridge). Putting the script into the page's
    // collection again hands it to the renderer, and the page is loaded again, a few times in a
    // row at most.
    constexpr int most_loads_without_bridge = 3;
    // While the message shows, nothing loads the page: only Try again does.
    if (!ok || !shows_page() || m_page->url() != m_page_url)
        return;
    m_page->runJavaScript(QStringLiteral("typeof window.qvltBridge === 'object'"), QWebEngineScript::MainWorld,
                          [this](QVariant const& has_bridge) {
                              if (has_bridge.toBool()) {
                                  m_loads_without_bridge = 0;
                              } else if (shows_page() && m_loads_without_bridge++ < most_loads_without_bridge) {
                                  auto& scripts = m_page->scripts();
                                  for (auto const& script : scripts.find(Bridge::script_name())) {
                                      scripts.remove(script);
                                      scripts.insert(script);
                                  }
                                  m_page->load(m_page_url);
                              }
                          });
}

MainWindow::~MainWindow() { drop_page(); }

void MainWindow::drop_page()
{
    if (!m_view)
        return;
    // The page must go before the view that shows it, and both before the profile.
    auto* page = std::exchange(m_page, nullptr);
    auto* view = std::exchange(m_view, nullptr);
    // The renderer ends with its page: that end is the program's own.
    disconnect(page, nullptr, this, nullptr);
    view->setPage(nullptr);
    delete page;
    delete view;
}

void MainWindow::load_page(QUrl const& url)
{
    m_page_url = url;
    m_page->load(url);
}

void MainWindow::on_renderer_ended(QWebEnginePage::RenderProcessTerminationStatus status, int exit_code)
{
    if (m_app.closing || !m_page)
        return;
    if (m_app.bridge)
        m_app.bridge->page_ended();
    auto const next = m_renderer_ends.note_end(RendererEnds::Clock::now());
    // The message already shows: the end of a load asked for before it came.
    if (next == RendererEnds::Next::KeepWaiting)
        return;
    std::fprintf(stderr, "quorvelt: %s\n", renderer_end_line(end_of(status), exit_code, next).c_str());
    std::fflush(stderr);
    if (next == RendererEnds::Next::WaitForUser) {
        m_stack->setCurrentWidget(m_stopped);
        // As the keyboard would give it: a focus given with no reason draws no focus ring.
        m_stopped->setFocus(Qt::TabFocusReason);
        return;
    }
    // Out of the engine's notice first; the page's start-up then restores its saved state and
    // starts its timers as at the program's start. An end that comes meanwhile may have put the
    // message up: the load is then dropped.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (shows_page())
                m_page->load(m_page_url);
        },
        Qt::QueuedConnection);
}

bool MainWindow::shows_page() const { return m_page && !m_app.closing && m_stack->currentWidget() == m_view; }

void MainWindow::try_again()
{
    if (!m_page || m_app.closing)
        return;
    m_renderer_ends.forget();
    m_loads_without_bridge = 0;
    m_stack->setCurrentWidget(m_view);
    m_page->load(m_page_url);
}

Result<void> MainWindow::hide()
{
    QMainWindow::hide();
    return {};
}

Result<void> MainWindow::show()
{
    if (isMinimized())
        showNormal();
    else
        QMainWindow::show();
    return {};
}

Result<void> MainWindow::set_focus()
{
    raise();
    activateWindow();
    // A window that was just shown may not be mapped yet, and the system then drops the request
    // (always so without a window manager): ask again for a moment until it is active.
    auto retries = std::make_shared<int>(10);
    auto* timer = new QTimer(this);
    timer->setInterval(100);
    connect(timer, &QTimer::timeout, this, [this, timer, retries] {
        if (isActiveWindow() || !isVisible() || --*retries <= 0) {
            timer->deleteLater();
            return;
        }
        activateWindow();
    });
    timer->start();
    return {};
}

std::string MainWindow::title() const { return windowTitle().toStdString(); }

WindowControl::Size MainWindow::inner_size() const
{
    auto const size = physical(geometry().size(), devicePixelRatioF());
    return {size.width(), size.height()};
}

WindowControl::Size MainWindow::outer_size() const
{
    auto const size = physical(frameGeometry().size(), devicePixelRatioF());
    return {size.width(), size.height()};
}

double MainWindow::scale_factor() const { return devicePixelRatioF(); }
bool MainWindow::is_visible() const { return isVisible(); }
bool MainWindow::is_focused() const { return isActiveWindow(); }
bool MainWindow::is_maximized() const { return isMaximized(); }
bool MainWindow::is_minimized() const { return isMinimized(); }
bool MainWindow::is_fullscreen() const { return isFullScreen(); }

std::optional<std::string> MainWindow::theme() const
{
    auto const window_colour = palette().color(QPalette::Window);
    return std::string(window_colour.lightness() < 128 ? "dark" : "light");
}

void MainWindow::toggle_maximize()
{
    if (isMaximized())
        showNormal();
    else
        showMaximized();
}

void MainWindow::closeEvent(QCloseEvent* close)
{
    WindowEvent event{WindowEventKind::CloseRequested};
    for (auto listener : m_app.registered.window_listeners)
        listener(m_app, *this, event);
    if (event.close_prevented) {
        close->ignore();
        return;
    }
    close->accept();
    // Closing `main` ends the program, even while a window the page opened is still showing.
    QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
}

} // namespace qvlt
