/*
 * Builds a tray icon from the configured default icon pixels, with the product name as tooltip,
 * and forwards each activation as a tray event together with the window looked up under
 * main_window_label. setup_app runs it and stores the handle in the shared TrayState under its
 * lock, unless that state is marked broken. QtTrayHandle owns the icon.
 */
#include "shell/qt/tray.h"

#include "shell/qt/main_window.h"
#include "shell/qt/shell_app.h"
#include "shell/window_events.h"

#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <QSystemTrayIcon>

namespace qvlt {

namespace {

// Any activation reason not listed here becomes a Move with the left button.
TrayEvent tray_event(QSystemTrayIcon::ActivationReason reason)
{
    switch (reason) {
    case QSystemTrayIcon::Trigger: return {TrayEventKind::Click, MouseButton::Left};
    case QSystemTrayIcon::Context: return {TrayEventKind::Click, MouseButton::Right};
    case QSystemTrayIcon::MiddleClick: return {TrayEventKind::Click, MouseButton::Middle};
    case QSystemTrayIcon::DoubleClick: return {TrayEventKind::DoubleClick, MouseButton::Left};
    default: return {TrayEventKind::Move, MouseButton::Left};
    }
}

} // namespace

QtTrayHandle::~QtTrayHandle() { delete m_icon; }

Result<void> QtTrayHandle::set_tooltip(std::string const& text)
{
    m_icon->setToolTip(QString::fromUtf8(text.data(), qsizetype(text.size())));
    return {};
}

Result<std::shared_ptr<QtTrayHandle>> build_tray(ShellApp& app)
{
    auto const& pixels = app.config.default_icon;
    if (!pixels)
        return fail("missing default window icon");
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return fail("tray init failed: no system tray is available");
    // This QImage constructor wraps the pixels without copying, at 4 bytes per pixel (width 32
    // gives a 128-byte row); image.copy() detaches them from the config's buffer.
    QImage const image(pixels->rgba.data(), pixels->width, pixels->height, pixels->width * 4, QImage::Format_RGBA8888);
    auto* icon = new QSystemTrayIcon(QIcon(QPixmap::fromImage(image.copy())), qApp);
    icon->setToolTip(QString::fromStdString(app.config.product_name));
    // The lambda holds app by reference, and the window is looked up anew on each click.
    QObject::connect(icon, &QSystemTrayIcon::activated, icon, [&app](QSystemTrayIcon::ActivationReason reason) {
        handle_tray_icon_event(tray_event(reason), app.find_window(main_window_label));
    });
    icon->show();
    return std::make_shared<QtTrayHandle>(icon);
}

void setup_app(ShellApp& app)
{
    auto built = build_tray(app);
    if (!built)
        return; // the program runs without a tray icon
    auto* tray_state = app.tray_state();
    if (!tray_state)
        return;
    // If the state is broken, the handle is dropped here and its destructor deletes the icon.
    std::lock_guard guard(tray_state->lock);
    if (tray_state->broken)
        return;
    tray_state->tray = std::move(*built);
}

} // namespace qvlt
