#include "shell/qt/scheme_handler.h"

#include "page_assets/assets.h"
#include "shell/qt/main_window.h"

#include <QBuffer>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

#include <new>

namespace qvlt {

void register_page_scheme()
{
    // Host syntax gives the page the origin quorvelt://localhost, which keys its local storage;
    // a secure scheme makes it a secure context (clipboard, crypto). No local access: the page
    // needs no file: address, and with it any script in the page could read the user's files.
    QWebEngineUrlScheme scheme(page_scheme);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme);
    QWebEngineUrlScheme::registerScheme(scheme);
}

SchemeHandler::SchemeHandler(std::span<Asset const> assets, AnswerSource answers, QObject* parent)
    : QWebEngineUrlSchemeHandler(parent), m_assets(assets), m_answers(std::move(answers))
{}

void SchemeHandler::requestStarted(QWebEngineUrlRequestJob* job)
{
    auto const url = job->requestUrl();
    if (job->requestMethod() != QByteArrayLiteral("GET") || url.host() != QLatin1String("localhost")) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    if (url.path().startsWith(QLatin1String("/.answers/"))) {
        // Only the program's own page reads its answers, the rule of the bridge's calls: a frame of
        // another origin, or a page it opened, never gets them, token or not.
        if (!is_served_origin(job->initiator())) {
            job->fail(QWebEngineUrlRequestJob::RequestDenied);
            return;
        }
        // Out of memory never leaves for Qt's event loop: the page is then told the answer is lost.
        try {
            auto text = m_answers(url.path());
            if (!text) {
                job->fail(QWebEngineUrlRequestJob::UrlNotFound);
                return;
            }
            auto* buffer = new QBuffer(job);
            buffer->setData(std::move(*text));
            buffer->open(QIODevice::ReadOnly);
            job->reply(QByteArrayLiteral("application/json"), buffer);
        } catch (std::bad_alloc const&) {
            job->fail(QWebEngineUrlRequestJob::RequestFailed);
        }
        return;
    }
    // The lookup decodes percent-escapes itself, so it gets the path as the page sent it.
    auto const path = url.path(QUrl::FullyEncoded).toStdString();
    auto const* asset = lookup_asset(m_assets, path);
    if (!asset) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    std::string body;
    try {
        body = decompress(*asset);
    } catch (std::exception const&) {
        job->fail(QWebEngineUrlRequestJob::RequestFailed);
        return;
    }
    auto* buffer = new QBuffer(job);
    buffer->setData(QByteArray(body.data(), qsizetype(body.size())));
    buffer->open(QIODevice::ReadOnly);
    job->reply(QByteArray::fromStdString(mime_type_for(asset->key)), buffer);
}

} // namespace qvlt
