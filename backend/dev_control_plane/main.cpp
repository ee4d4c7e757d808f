// dev_control_plane: the local control plane for development and end-to-end tests.
//
//   dev_control_plane [--port 18080] [--portal-port 3000] [--host 127.0.0.1]... [--portal-url URL]
//                     [--admin-token T] [--enrollment-token T] [--token-lifetime SECONDS]
//                     [--pairing-lifetime SECONDS] [--pairing-interval SECONDS]
//
// Listens on 127.0.0.1 and ::1 (so "localhost" reaches it either way) unless --host is given; only
// loopback addresses are accepted. Port 0 picks a free port; the first line printed is
// {"api":"http://127.0.0.1:PORT","portal":"http://127.0.0.1:PORT"} so a test can read the ports.
//
// API (what the Control Center calls): GET /healthz, GET /readyz, POST /v1/auth/login,
// POST /v1/me/enrollment-token, POST /v1/billing/portal, POST /v1/pairing/start,
// POST /v1/pairing/token, POST /v1/devices/register, GET /v1/devices/config[?region=R],
// POST /v1/devices/refresh, POST /v1/devices/heartbeat, GET /v1/edges (X-Admin-Token),
// GET /v1/edges/summary, GET /v1/announcements?limit=N, GET /v1/downloads,
// GET /v1/updates/desktop/windows. Errors are {"error":{"code":"...","message":"..."}}.
//
// The seeded accounts, the tokens and the controls on the API port (never recorded, never faulted)
// are told by help_text below, which --help prints.

#include "dev_control_plane/dev_control_plane.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <thread>

namespace {

// Set by the signal handler and polled by main every 100 ms; sig_atomic_t and volatile keep the
// handler's write visible to that loop.
volatile std::sig_atomic_t g_stop = 0;

void on_signal(int) { g_stop = 1; }

char const usage_text[] = "usage: dev_control_plane [--port N] [--portal-port N] [--host ADDRESS]... [--portal-url URL]\n"
                          "       [--admin-token T] [--enrollment-token T] [--token-lifetime S] [--pairing-lifetime S]\n"
                          "       [--pairing-interval S]\n";

char const help_text[] = R"(
The local control plane for development and tests. It listens on 127.0.0.1 and ::1, or on the
--host addresses (loopback ones only): the API on --port (18080), the portal pages on --portal-port
(3000); port 0 picks a free one. The first line on standard output names both:
{"api":"...","portal":"..."}. Ctrl-C or SIGTERM ends it. Nothing is kept between runs.

Options:
  --portal-url URL         where billing links point (the portal's own address)
  --admin-token T          the token of the edge list (dev-admin-token)
  --enrollment-token T     the fixed enrollment token of dev@quorvelt.test (dev-enrollment-token)
  --token-lifetime S       lifetime of portal, enrollment and device tokens (3600)
  --pairing-lifetime S     lifetime of an activation code (600)
  --pairing-interval S     the interval a pairing client is told to poll at (2)

Accounts (signing in needs no password):
  dev@quorvelt.test        plan "pro", 5 devices; owner of the fixed enrollment token
  free@quorvelt.test       no plan: enrollment tokens, registration and configurations
                           answer 402 "payment_required"
  solo@quorvelt.test       1 device: a second key answers 402 "device_limit_reached"
  any other address        created at sign-in: plan "trial", 3 devices

Portal pages: / (links), /app#enrollment (issues an enrollment token), /billing (starts or
cancels a plan), /pair?code=CODE (approves an activation code for an account).

Controls on the API port (JSON in and out; never recorded, never faulted):
  GET    /dev/requests          every API request so far: method, target, headers, body, body_base64
  DELETE /dev/requests          forget them
  GET    /dev/unknown-requests  the requests no route took (answered 404), API and controls alike, in
                                the same form; kept until DELETE /dev/unknown-requests, even by a reset
  DELETE /dev/unknown-requests  forget them
  GET    /dev/faults            the scripted faults still pending
  POST   /dev/faults            add one fault, or {"faults":[...]}:
           {"method":"GET","path":"/v1/edges","times":1,"status":503,"body":"...","body_base64":"...",
            "content_type":"text/plain; charset=windows-1252","headers":{"Name":"value"},
            "delay_ms":50,"hang":false,"close":"before_status"|"mid_body"}
           path "*" (the default) matches every API path and no method every method; times is 1
           unless given, -1 keeps the fault until cleared; without "status" the service answers
           (after the delay; cut in half with "mid_body").
  DELETE /dev/faults            clear them and release hanging requests
  POST   /dev/reset             seeded state, no faults, no recorded requests
  GET    /dev/state             accounts, devices (with heartbeats), pairings
  POST   /dev/pairing/approve   {"user_code":"ABCD-2345","email":"dev@quorvelt.test"} (also on the portal port)
  POST   /dev/pairing/expire    {"user_code":"..."}
  POST   /dev/clock             {"advance_seconds":3600}: every lifetime runs out as if that time had passed
  POST   /dev/accounts          {"email":"...","plan":"pro"|null,"device_limit":2}
  POST   /dev/edges             one edge, created or updated by "id": name, region, public_ip, endpoint,
                                public_key, status, created_at, last_seen (ISO 8601, fixed) or
                                last_seen_seconds_ago (keeps that age), stale (true/false/null)
  PUT    /dev/edges             {"edges":[...]} replaces the list
  POST   /dev/edges/seed        {"count":10000} replaces the list with that many generated edges
                                (eight regions; some draining, down or stale), at most 100,000
  DELETE /dev/edges/ID          removes one edge
  PUT    /dev/announcements     {"announcements":[...]} (stored and answered as given)
  PUT    /dev/downloads         the downloads document, as given
  PUT    /dev/update-feed       the Windows update feed, as given
)";

// Any command-line problem ends the program with status 2, after the usage is printed.
[[noreturn]] void usage(std::string const& problem)
{
    std::cerr << "dev_control_plane: " << problem << "\n" << usage_text;
    std::exit(2);
}

// Accepts only a whole decimal number from 0 to 65,535,000; empty text, trailing characters and
// negative values end the program through usage. Ports and lifetimes in seconds share this check.
int number(std::string const& text, char const* option)
{
    char* end = nullptr;
    auto const value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != 0 || value < 0 || value > 65535 * 1000)
        usage(std::string("bad value for ") + option + ": " + text);
    return static_cast<int>(value);
}

} // namespace

// The defaults here differ from DevServerOptions: the API on 18080, the portal on 3000, and both
// loopbacks so that "localhost" reaches a listening address either way.
int main(int argc, char** argv)
{
    using namespace qvlt::dev_server;
    DevServerOptions options;
    options.api_port = 18080;
    options.portal_port = 3000;
    options.hosts = {"127.0.0.1", "::1"};
    bool hosts_given = false;

    for (int i = 1; i < argc; ++i) {
        std::string const option = argv[i];
        // Checked before any value is consumed, so --help needs no argument; it takes effect only
        // if reached before an error.
        if (option == "--help" || option == "-h") {
            std::cout << usage_text << help_text << std::flush;
            return 0;
        }
        // Every other option takes the next argument as its value, even an unknown option, which
        // is reported only after its value is taken.
        if (i + 1 >= argc)
            usage("missing value for " + option);
        std::string const value = argv[++i];
        if (option == "--port")
            options.api_port = number(value, "--port");
        else if (option == "--portal-port")
            options.portal_port = number(value, "--portal-port");
        else if (option == "--host") {
            // The first --host drops the default pair; later ones add to the list.
            if (!hosts_given)
                options.hosts.clear();
            hosts_given = true;
            options.hosts.push_back(value);
        } else if (option == "--portal-url") {
            options.service.portal_url = value;
            // Marks the URL as given, so the constructor keeps it instead of pointing at the
            // portal's own port.
            options.portal_url_given = true;
        } else if (option == "--admin-token")
            options.service.admin_token = value;
        else if (option == "--enrollment-token")
            options.service.enrollment_token = value;
        else if (option == "--token-lifetime") {
            auto const seconds = std::chrono::seconds(number(value, "--token-lifetime"));
            // One value sets the portal, enrollment and device token lifetimes together.
            options.service.portal_token_lifetime = options.service.enrollment_token_lifetime =
                options.service.device_token_lifetime = seconds;
        } else if (option == "--pairing-lifetime")
            options.service.pairing_lifetime = std::chrono::seconds(number(value, "--pairing-lifetime"));
        else if (option == "--pairing-interval")
            options.service.pairing_interval = number(value, "--pairing-interval");
        else
            usage("unknown option " + option);
    }

    // Installed before the server is built, so a signal during startup still ends the wait loop.
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    try {
        DevControlPlane server(options);
        // The first line on standard output, which a test reads for the ports; portal is null when
        // there is no portal, and endl flushes the line at once.
        qvlt::Json ready{{"api", server.base_url()},
                         {"portal", server.portal_port() >= 0 ? qvlt::Json(server.portal_base_url()) : qvlt::Json()}};
        std::cout << qvlt::to_text(ready) << std::endl;
        // Goes to standard error, so standard output holds only the ready line.
        std::cerr << "dev_control_plane: admin token \"" << options.service.admin_token << "\", enrollment token \""
                  << options.service.enrollment_token << "\", account " << options.service.dev_email << std::endl;
        while (!g_stop)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // Stops and joins while the server is still in scope; the destructor's own stop then
        // returns at once.
        server.stop();
    } catch (std::exception const& e) {
        // Bind failures and refused hosts from the constructor land here and end the program with
        // status 1.
        std::cerr << "dev_control_plane: " << e.what() << std::endl;
        return 1;
    }
    return 0;
}
