#pragma once
// The window `main`: a web view showing the page from quorvelt://localhost, whose navigation may
// not leave that origin, and the plain windows the page opens for addresses (no bridge in them).
// When the page's renderer ends while the program runs, the window loads the page again; after
// ends in quick succession it shows a short message with "Try again" instead (shell/renderer_ends.h).

#include "shell/plugin_commands.h"
#include "shell/renderer_ends.h"
#include "shell/window_events.h"

#include <QMainWindow>
#include <QWebEnginePage>

class QStackedWidget;
class QWebEngineView;
class QWebEngineProfile;

namespace qvlt {

struct ShellApp;

// True for quorvelt://localhost, the page's own origin.
bool is_served_origin(QUrl const& url);

class MainPage final : public QWebEnginePage {
    Q_OBJECT
public:
    MainPage(QWebEngineProfile* profile, QObject* parent);

protected:
    bool acceptNavigationRequest(QUrl const& url, NavigationType type, bool is_main_frame) override;
    QWebEnginePage* createWindow(WebWindowType type) override;
    // The page's confirm() in the program's own box: its title, the page's text as plain text.
    bool javaScriptConfirm(QUrl const& security_origin, QString const& message) override;
};

// A plain window for an address the page opened itself: http and https only, no bridge.
class PopupPage final : public QWebEnginePage {
    Q_OBJECT
public:
    PopupPage(QWebEngineProfile* profile, QObject* parent);

    // True once an http or https address was accepted.
    bool has_loaded() const { return m_loaded_once; }

protected:
    bool acceptNavigationRequest(QUrl const& url, NavigationType type, bool is_main_frame) override;
    QWebEnginePage* createWindow(WebWindowType type) override;

private:
    bool m_loaded_once = false;
};

class MainWindow final : public QMainWindow, public ShellWindow, public WindowControl {
    Q_OBJECT
public:
    MainWindow(ShellApp& app, std::string label);
    ~MainWindow() override;

    MainPage* page() const { return m_page; }

    // Loads the page at `url`, the one the window loads again when its renderer ends.
    void load_page(QUrl const& url);

    // Deletes the view and its page; the window itself stays until it is deleted.
    void drop_page();

    // ShellWindow
    std::string label() const override { return m_label; }
    Result<void> hide() override;
    Result<void> show() override;
    Result<void> set_focus() override;

    // WindowControl
    std::string title() const override;
    Size inner_size() const override;
    Size outer_size() const override;
    double scale_factor() const override;
    bool is_visible() const override;
    bool is_focused() const override;
    bool is_maximized() const override;
    bool is_minimized() const override;
    bool is_fullscreen() const override;
    std::optional<std::string> theme() const override;
    void toggle_maximize() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void on_renderer_ended(QWebEnginePage::RenderProcessTerminationStatus status, int exit_code);
    void check_bridge(bool ok);
    void try_again();
    // True while the window shows the page, not the message: only then may the page be loaded
    // again without the user.
    bool shows_page() const;

    ShellApp& m_app;
    std::string m_label;
    QStackedWidget* m_stack = nullptr;
    QWebEngineView* m_view = nullptr;
    MainPage* m_page = nullptr;
    QWidget* m_stopped = nullptr; // the message shown instead of a page that keeps ending
    QUrl m_page_url;
    RendererEnds m_renderer_ends;
    int m_loads_without_bridge = 0;
};

} // namespace qvlt
