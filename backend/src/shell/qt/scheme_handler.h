#pragma once
// Serves quorvelt://localhost from the page files built into the program, and the large answers
// the bridge holds for the page under /.answers/ (shell/qt/bridge.h), these to requests of the
// page's own origin only.

#include "app_config/app_config.h"

#include <QByteArray>
#include <QWebEngineUrlSchemeHandler>

#include <functional>
#include <optional>

namespace qvlt {

// The scheme, registered before the application object exists.
inline constexpr char const* page_scheme = "quorvelt";
void register_page_scheme();

class SchemeHandler final : public QWebEngineUrlSchemeHandler {
    Q_OBJECT
public:
    // Hands over the answer held under a path of /.answers/, once; nothing for any other path.
    using AnswerSource = std::function<std::optional<QByteArray>(QString const& path)>;

    SchemeHandler(std::span<Asset const> assets, AnswerSource answers, QObject* parent);
    void requestStarted(QWebEngineUrlRequestJob* job) override;

private:
    std::span<Asset const> m_assets;
    AnswerSource m_answers;
};

} // namespace qvlt
