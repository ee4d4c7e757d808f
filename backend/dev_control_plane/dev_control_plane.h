#pragma once
// The local control plane on loopback: the service's API on one port, its portal pages on another,
// every API request recorded and any of them answered with a scripted fault instead. Tests start one
// in-process on port 0; the dev_control_plane program runs one beside the Control Center.

#include "base/json.h"
#include "dev_control_plane/service.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qvlt::dev_server {

struct RecordedRequest {
    std::string method;
    std::string target; // path and query exactly as sent
    std::vector<std::pair<std::string, std::string>> headers; // names as sent
    std::string body; // raw bytes
    int remote_port = 0;

    // The first value of a header, names compared ignoring case.
    std::optional<std::string> header(std::string_view name) const;
    std::size_t header_count(std::string_view name) const;
    Json to_json() const;
};

// What to do instead of (or before) the service's own answer to matching requests.
struct Fault {
    enum class Close {
        None,
        BeforeStatus, // the connection closes before any byte of the answer
        MidBody, // the headers promise the whole body, half of it is sent, then the connection closes
    };

    std::string method; // empty: any method
    std::string path = "*"; // the path without the query; "*": every API path
    int times = 1; // how many requests it answers; -1 until the faults are cleared
    std::optional<int> status; // absent: the service answers (after the delay, cut when MidBody)
    std::string body; // raw bytes sent with the status
    std::string content_type = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;
    int delay_ms = 0;
    bool hang = false; // no answer until the faults are cleared or the server stops
    Close close = Close::None;
};

// Reads a fault from its JSON form (the body of POST /dev/faults):
// {"method":"GET","path":"/v1/edges","times":1,"status":503,"body":"...","body_base64":"...",
//  "content_type":"text/plain; charset=windows-1252","headers":{"Name":"value"},"delay_ms":50,
//  "hang":false,"close":"before_status"|"mid_body"}
// The error is a short phrase naming the member that is wrong.
std::optional<Fault> fault_from_json(Json const& value, std::string& error);
Json fault_to_json(Fault const& fault);

struct DevServerOptions {
    std::vector<std::string> hosts{"127.0.0.1"}; // every host must be a loopback address
    int api_port = 0; // 0: any free port
    int portal_port = -1; // -1: no portal; 0: any free port
    ServiceOptions service;
    bool portal_url_given = false; // otherwise the portal's own address (or localhost:3000)
    bool download_base_given = false; // otherwise the API's own address
};

class DevControlPlane {
public:
    // Binds and starts serving; throws std::runtime_error when a port cannot be bound.
    explicit DevControlPlane(DevServerOptions options = {});
    ~DevControlPlane();
    DevControlPlane(DevControlPlane const&) = delete;
    DevControlPlane& operator=(DevControlPlane const&) = delete;

    int port() const;
    int portal_port() const; // -1 without a portal
    std::string base_url() const; // "http://127.0.0.1:PORT"
    std::string portal_base_url() const; // "http://127.0.0.1:PORT"

    Service& service();

    void add_fault(Fault fault);
    void add_fault(std::string_view json); // the JSON form; throws std::invalid_argument when wrong
    std::size_t add_faults(std::vector<Fault> faults); // all at once; answers how many are pending
    std::vector<Fault> faults() const; // those pending, in the order they are matched
    void clear_faults(); // also releases hanging requests

    std::vector<RecordedRequest> requests() const; // API requests in arrival order (/dev/ excluded)
    void clear_requests();

    // The requests that no route took, answered 404 (or 400 for a control whose body is not JSON),
    // API and /dev/ alike, in arrival order. Neither clear_requests nor a reset forgets them: a
    // test's fixture reads them when the test ends, and fails a test that made one it never
    // declared.
    std::vector<RecordedRequest> unknown_requests() const;
    void clear_unknown_requests();

    // Blocks until `count` API requests have arrived or the timeout passes; true when they did.
    bool wait_for_requests(std::size_t count, int timeout_ms) const;

    // Stops serving and waits for every handler; the destructor calls it.
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> m;
};

} // namespace qvlt::dev_server
