#pragma once
// Serves quorvelt://localhost from the page files built into the program.

#include "app_config/app_config.h"

#include <QWebEngineUrlSchemeHandler>

namespace qvlt {

// The scheme, registered before the application object exists.
inline constexpr char const* page_scheme = "quorvelt";
void register_page_scheme();

class SchemeHandler final : public QWebEngineUrlSchemeHandler {
    Q_OBJECT
public:
    SchemeHandler(std::span<Asset const> assets, QObject* parent);
    void requestStarted(QWebEngineUrlRequestJob* job) override;

private:
    std::span<Asset const> m_assets;
};

} // namespace qvlt
