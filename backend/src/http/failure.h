#pragma once
// How a hop failed: the marks that curl's callbacks and the transfer clocks set while it ran, and
// the one text they give once curl is done. Touches no network.
//
// When several marks are set, the first of this list decides the text:
//   1. malformed       a Content-Length that gives no single length ("request failed: error sending
//                      request"): the answer as a whole cannot be read, whatever else happened
//   2. too_large       "read failed: response body too large"
//   3. out_of_memory   "out of memory"; so does curl's own CURLE_OUT_OF_MEMORY while memory was
//                      short (below), and a lookup that failed for a host that needs none (below)
//      (curl's limit)  "the response header is too large" (below)
//   4. timed_out       "operation timed out"
//   5. slow            "transfer too slow"
//   6. stalled         "no data received in time"
//   7. socket_error    the system's words when the socket could not be opened for want of a
//                      descriptor ("Too many open files"); any other error is curl's to tell
// With no mark, curl's code: "read failed: error decoding response body" once the final head has
// come (a redirect's excepted), else "request failed: error sending request". Marks 3 to 6 say
// "read failed" after the final head and "request failed" before it.
//
// Each mark is set where its failure stops the transfer, so one is usually set alone. Two are set
// when a second failure comes before curl has let the transfer go; the text then names what is
// wrong with the answer itself before what the client lacked, and memory before the clocks, since a
// clock that runs out while memory is short is only its consequence; of the clocks, the call's
// whole deadline before the rates.

//
// Memory that curl cannot have shows as its own code only where curl says so. One more case is
// certain: for an address (no proxy, no name to look up) curl still starts its resolver, whose
// thread may fail to start for want of memory ("getaddrinfo() thread failed to start"); curl then
// says it could not resolve the host, which nothing else makes it say for an address. Under a
// memory limit curl 7.88.1 also finds its own socket closed at times (EBADF, codes 7 and 55); those
// codes mean a network failure just as often, so they keep the network text.
//
// curl 7.88.1 limits a response's header: a line over 100 KiB ends the transfer with
// CURLE_OUT_OF_MEMORY, and more than 300 KiB of heads in all (every line curl hands the header
// callback, status lines and interim responses included) with CURLE_RECV_ERROR, once the callback
// has seen the line that went past. The first is told from memory that ran out by curl's own
// allocations (curl_memory.h): that code with none of them refused, and none refused to the engine,
// is the limit. With other transfers in flight a refusal in any of them counts, so a shortage is
// never taken for the limit.

#include "base/result.h"

#include <curl/curl.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace qvlt::http {

// "{phrase} for url ({shown_url})" after "request failed: " or "read failed: ".
Error request_failed(std::string_view phrase, std::string const& shown_url);
Error read_failed(std::string_view phrase, std::string const& shown_url);

// How curl's part of a hop ended.
struct HopEnd {
    CURLcode code = CURLE_OK; // never CURLE_OK here
    bool head_complete = false; // the final response's headers had all come
    bool redirecting = false; // that response is a redirect to follow
    bool address_only = false; // curl was to connect to an address, with no name to look up
    bool memory_refused = false; // an allocation of curl's was refused while the hop ran, or the engine's
    std::uint64_t header_bytes = 0; // every head's bytes that the header callback saw
};

// curl's limit of a response's heads in all, in bytes (above).
constexpr std::uint64_t curl_header_total_limit = 300 * 1024;

struct HopFailure {
    bool malformed = false;
    bool too_large = false;
    bool out_of_memory = false; // a callback could not take the bytes, or a job could not be posted
    bool timed_out = false;
    bool slow = false;
    bool stalled = false;
    int socket_error = 0; // errno of a socket that could not be opened

    // The hop's text, by the order above.
    Error error(HopEnd const& end, std::string const& shown_url) const;
};

} // namespace qvlt::http
