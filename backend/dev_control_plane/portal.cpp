/*
 * Serves the local portal's browser pages on an httplib server: a page of links, an
 * enrollment-token page, a billing page and a device-pairing page, plus one JSON approval endpoint
 * for tests. Each handler reads its form or query values through param, which trims them, and
 * falls back to the configured development e-mail when none is given. It then calls the Service,
 * whose calls used here each take the service lock themselves, and wraps the result with page and
 * send. Request and service text passes through html_escape before it goes into markup, because
 * page inserts its content unescaped.
 */
#include "dev_control_plane/portal.h"

namespace qvlt::dev_server {

// Replaces the five characters that are special in HTML text and in quoted attributes with
// entities and copies every other byte unchanged, so the result can go into element content and
// into single- or double-quoted attribute values alike. For example a<b & "c" becomes a&lt;b &amp;
// &quot;c&quot;. Non-ASCII bytes pass through as they are.
std::string html_escape(std::string const& text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

namespace {

// Wraps content in the shared document shell with the navigation bar. The title is escaped in both
// places it appears, but content is spliced in as given, so every caller must already have escaped
// any request or service text inside it.
std::string page(std::string const& title, std::string const& content)
{
    return "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>" + html_escape(title) +
           " - Quorvelt portal (local)</title><style>"
           "body{font-family:system-ui,sans-serif;max-width:40rem;margin:2rem auto;padding:0 1rem;color:#1b2330}"
           "section{border:1px solid #d5dbe3;border-radius:8px;padding:1rem;margin:1rem 0}"
           "label{display:block;margin:.5rem 0}input{padding:.4rem;width:100%;box-sizing:border-box}"
           "button{padding:.5rem 1rem;margin-top:.5rem}code{background:#eef2f6;padding:.1rem .3rem}"
           ".ok{color:#17693a}.error{color:#a3232c}nav a{margin-right:1rem}"
           "</style></head><body><nav><a href=\"/\">Portal</a><a href=\"/app#enrollment\">Enrollment</a>"
           "<a href=\"/billing\">Billing</a><a href=\"/pair\">Pair a device</a></nav><h1>" +
           html_escape(title) + "</h1>" + content + "</body></html>\n";
}

void send(httplib::Response& res, int status, std::string const& html)
{
    res.status = status;
    res.set_content(html, "text/html; charset=utf-8");
}

// A missing parameter and one that is only spaces, tabs or line breaks both come back as an empty
// string, which callers treat as not given.
std::string param(httplib::Request const& req, char const* name)
{
    return req.has_param(name) ? ascii_trim(req.get_param_value(name)) : std::string();
}

// An e-mail that is empty after trimming counts as none and selects the configured development
// account.
std::string email_or_default(httplib::Request const& req, Service& service)
{
    auto email = param(req, "email");
    return email.empty() ? service.options().dev_email : email;
}

std::string email_field(std::string const& email)
{
    return "<label>Email <input name=\"email\" type=\"email\" value=\"" + html_escape(email) + "\"></label>";
}

// Posts the code and e-mail back to /pair/approve. The code field is prefilled, so an approval
// that failed can be sent again without retyping.
std::string pair_form(std::string const& code, std::string const& email)
{
    return "<form method=\"post\" action=\"/pair/approve\"><label>Activation code <input name=\"code\" id=\"code\" "
           "value=\"" +
           html_escape(code) + "\" autocomplete=\"off\"></label>" + email_field(email) +
           "<button type=\"submit\" id=\"approve\">Approve device</button></form>";
}

// Reads error.message from a JSON error reply of the shape error_reply builds. A body that is not
// JSON, or that lacks that member, gives the generic text instead.
std::string message_of(ServiceReply const& reply)
{
    // With exceptions off, bad input parses to a discarded value rather than throwing.
    auto const body = Json::parse(reply.body, nullptr, false);
    if (!body.is_discarded() && body.contains("error") && body["error"].contains("message"))
        return body["error"]["message"].get<std::string>();
    return "Request failed.";
}

} // namespace

// The handlers capture service by reference, so the Service must outlive the server's use of these
// routes.
void mount_portal(httplib::Server& server, Service& service)
{
    server.Get("/", [&](httplib::Request const&, httplib::Response& res) {
        send(res, 200,
             page("Quorvelt portal", "<p>This is the local development portal.</p><ul>"
                                     "<li><a href=\"/app#enrollment\">Enrollment tokens</a></li>"
                                     "<li><a href=\"/billing\">Billing</a></li>"
                                     "<li><a href=\"/pair\">Approve a device</a></li></ul>"));
    });

    server.Get("/app", [&](httplib::Request const& req, httplib::Response& res) {
        auto const email = email_or_default(req, service);
        // clang-format off
        send(res, 200, page("Your account",
                            "<section id=\"enrollment\"><h2>Enrollment tokens</h2>"
                            "<p>Issue a token and paste it into the Control Center's enrollment token field.</p>"
                            "<form method=\"post\" action=\"/app/enrollment-token\">" + email_field(email) +
                            "<button type=\"submit\" id=\"issue\">Issue enrollment token</button></form></section>"));
        // clang-format on
    });

    server.Post("/app/enrollment-token", [&](httplib::Request const& req, httplib::Response& res) {
        auto const email = email_or_default(req, service);
        // Service::account creates nothing, so an e-mail never seen before is answered 402 just
        // like an account without a plan.
        auto const account = service.account(email);
        if (!account || !account->plan) {
            send(res, 402,
                 page("Your account", "<p class=\"error\">A paid plan is required to enroll devices. "
                                      "<a href=\"/billing?email=" +
                                          html_escape(email) + "\">Start a plan</a>.</p>"));
            return;
        }
        // The token comes from a second call that takes the service lock separately from the
        // account check above.
        auto const [token, expires] = service.issue_enrollment_token(email);
        send(res, 200,
             page("Your account", "<section id=\"enrollment\"><p class=\"ok\">Enrollment token for " + html_escape(email) +
                                      ":</p><p><code id=\"enrollment-token\">" + html_escape(token) + "</code></p><p>Expires " +
                                      html_escape(expires) + ".</p></section>"));
    });

    server.Get("/billing", [&](httplib::Request const& req, httplib::Response& res) {
        auto const email = email_or_default(req, service);
        auto const account = service.account(email);
        // An unknown e-mail is shown with plan none and a limit of 0, and no account is created
        // for it.
        auto const plan = account && account->plan ? *account->plan : std::string("none");
        auto const limit = account ? std::to_string(account->device_limit) : std::string("0");
        // clang-format off
        send(res, 200, page("Billing",
                            "<section><p>Account <strong>" + html_escape(email) + "</strong>: plan <strong id=\"plan\">" +
                            html_escape(plan) + "</strong>, up to " + limit + " device(s).</p>"
                            "<form method=\"post\" action=\"/billing/plan\"><input type=\"hidden\" name=\"email\" value=\"" +
                            html_escape(email) + "\"><button name=\"plan\" value=\"pro\" id=\"start-plan\">Start Pro plan</button> "
                            "<button name=\"plan\" value=\"none\" id=\"cancel-plan\">Cancel plan</button></form></section>"
                            "<form method=\"get\" action=\"/billing\">" + email_field(email) +
                            "<button type=\"submit\">Show account</button></form>"));
        // clang-format on
    });

    server.Post("/billing/plan", [&](httplib::Request const& req, httplib::Response& res) {
        auto const email = email_or_default(req, service);
        auto const plan = param(req, "plan");
        // An empty value or none cancels the plan; any other value is stored as the plan's name.
        // set_plan creates a missing account and raises a device limit below 1 to 5.
        service.set_plan(email, plan.empty() || plan == "none" ? std::nullopt : std::optional(plan));
        // The 303 sends the browser to GET /billing for the same account, so reloading the result
        // does not post the form again.
        res.status = 303;
        res.set_header("Location", "/billing?email=" + httplib::detail::encode_query_param(email));
    });

    server.Get("/pair", [&](httplib::Request const& req, httplib::Response& res) {
        auto const code = param(req, "code");
        std::string status;
        // Without a code the page shows only the empty form.
        if (!code.empty()) {
            auto const pairing = service.pairing_by_user_code(code);
            if (!pairing)
                status = "<p class=\"error\">No device is waiting with this code.</p>";
            else
                status = "<p>Device <strong>" + html_escape(pairing->device_name) + "</strong> (" +
                         html_escape(pairing->device_platform) + ") asks to join your account.</p>";
        }
        // The e-mail field always starts with the development account, not with an e-mail from the
        // request.
        send(res, 200, page("Pair a device", "<section>" + status + pair_form(code, service.options().dev_email) + "</section>"));
    });

    server.Post("/pair/approve", [&](httplib::Request const& req, httplib::Response& res) {
        auto const code = param(req, "code");
        auto const email = email_or_default(req, service);
        auto const reply = service.approve_pairing(code, email);
        // Any other status from the service, such as 404 for an unknown code, 409 when already
        // approved or 410 when expired, is passed on with its message and the form again.
        if (reply.status == 200) {
            send(res, 200,
                 page("Pair a device", "<p class=\"ok\" id=\"result\">Device approved for " + html_escape(email) +
                                           ". Return to the Control Center.</p>"));
            return;
        }
        send(res, reply.status,
             page("Pair a device",
                  "<p class=\"error\" id=\"result\">" + html_escape(message_of(reply)) + "</p>" + pair_form(code, email)));
    });

    // The same approval as the page's button, for tests that drive the portal without a browser.
    server.Post("/dev/pairing/approve", [&](httplib::Request const& req, httplib::Response& res) {
        auto const body = Json::parse(req.body, nullptr, false);
        // A missing member, one that is not a string, or a body that is not a JSON object reads as
        // an empty string. An empty email is then approved for the development account by the
        // service.
        auto text = [&](char const* key) {
            return !body.is_discarded() && body.is_object() && body.contains(key) && body[key].is_string()
                       ? body[key].get<std::string>()
                       : std::string();
        };
        auto const reply = service.approve_pairing(text("user_code"), text("email"));
        res.status = reply.status;
        // The service's reply is returned as it is, status and content type included.
        res.set_content(reply.body, reply.content_type);
    });
}

} // namespace qvlt::dev_server
