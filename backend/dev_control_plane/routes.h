#pragma once
// The local control plane's routes: one table for the API and one for the /dev/ controls, each row
// a method, a path and what answers it (routes.cpp). A request that no row takes is answered 404 as
// it always was, and marked unknown, so that the server keeps it for the tests to see: a test that
// makes one without meaning to has asked for an endpoint the service does not have.

#include "dev_control_plane/service.h"

namespace qvlt::dev_server {

class DevControlPlane;

struct Routed {
    ServiceReply reply;
    bool known = true; // false: no row took the request
};

struct Routes {
    // /healthz, /readyz and /v1/...: the service's endpoints, under its lock. A row's path asked
    // with another method is answered 405 where the row says so, otherwise as unknown.
    static Routed api(Service& service, ServiceRequest const& request);

    // /dev/...: the state's controls, under the service's lock, with the body read as JSON first
    // (400 when it is not JSON, as for an unknown control); and, with a server, its own controls
    // of faults and recorded requests. Without one (Service::control), those are unknown.
    static Routed control(Service& service, DevControlPlane* server, ServiceRequest const& request);

private:
    struct ApiRoute;
    struct ControlRoute;
    static ApiRoute const api_routes[];
    static ControlRoute const control_routes[];
};

} // namespace qvlt::dev_server
