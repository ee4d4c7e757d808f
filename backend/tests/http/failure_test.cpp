// Which text a hop's failure gives when more than one mark is set: the order of failure.h.

#include "http/failure.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace qvlt::http {
namespace {

// Each mark is its own bit, so a case can join any of them with | and marked() can test each one
// alone. The cases below show the marks taking precedence in the order they are declared here:
// malformed wins over every other mark, and no_descriptor gives way to all the rest.
enum Mark : unsigned {
    malformed = 1 << 0,
    too_large = 1 << 1,
    out_of_memory = 1 << 2,
    timed_out = 1 << 3,
    slow = 1 << 4,
    stalled = 1 << 5,
    no_descriptor = 1 << 6,
};

// Builds a failure with exactly the marks that are set. Each flag gets the mask test's nonzero
// result as true. For example, marked(malformed | slow) sets those two flags and leaves
// socket_error at 0.
HopFailure marked(unsigned marks)
{
    HopFailure failure;
    failure.malformed = marks & malformed;
    failure.too_large = marks & too_large;
    failure.out_of_memory = marks & out_of_memory;
    failure.timed_out = marks & timed_out;
    failure.slow = marks & slow;
    failure.stalled = marks & stalled;
    // & binds tighter than ?:, so this reads (marks & no_descriptor) ? EMFILE : 0. The shortage
    // has no flag of its own and shows as the errno of a process that has run out of descriptors.
    failure.socket_error = marks & no_descriptor ? EMFILE : 0;
    return failure;
}

// Nothing listens here and no call is made. The URL only has to come back inside each expected
// text.
std::string const url = "http://127.0.0.1:9/x";

TEST(HopFailure, TheFirstMarkInOrderDecidesTheText)
{
    // Every text ends in "for url (...)". Too large says "read failed" even though the fixed end
    // below has no head, so that prefix belongs to the mark and not to the head.
    std::string const bad_answer = "request failed: error sending request for url (" + url + ")";
    std::string const large = "read failed: response body too large for url (" + url + ")";
    std::string const memory = "request failed: out of memory for url (" + url + ")";
    std::string const deadline = "request failed: operation timed out for url (" + url + ")";
    std::string const speed = "request failed: transfer too slow for url (" + url + ")";
    std::string const stall = "request failed: no data received in time for url (" + url + ")";
    std::string const descriptors = "request failed: Too many open files for url (" + url + ")";
    // The text is held by reference to one of the strings above, and they outlive the array.
    struct Case {
        char const* why;
        unsigned marks;
        std::string const& text;
    };
    // The 21 pairs cover every pair of the seven marks exactly once (6 + 5 + 4 + 3 + 2 + 1). Each
    // pair expects the text of its earlier mark. The last case adds the shortage alone.
    Case const cases[] = {
        {"a malformed length is the answer's fault, whatever the body's size", malformed | too_large, bad_answer},
        {"a malformed length before memory", malformed | out_of_memory, bad_answer},
        {"a malformed length before the deadline", malformed | timed_out, bad_answer},
        {"a malformed length before the speed", malformed | slow, bad_answer},
        {"a malformed length before a stall", malformed | stalled, bad_answer},
        {"a malformed length before a descriptor shortage", malformed | no_descriptor, bad_answer},
        {"a body too large before memory that its growth ran out of", too_large | out_of_memory, large},
        {"too large before the deadline", too_large | timed_out, large},
        {"too large before the speed", too_large | slow, large},
        {"too large before a stall", too_large | stalled, large},
        {"too large before a descriptor shortage", too_large | no_descriptor, large},
        {"memory before the deadline it made the call miss", out_of_memory | timed_out, memory},
        {"memory before the speed", out_of_memory | slow, memory},
        {"memory before a stall", out_of_memory | stalled, memory},
        {"memory before a descriptor shortage", out_of_memory | no_descriptor, memory},
        {"the whole deadline before the speed", timed_out | slow, deadline},
        {"the whole deadline before a stall", timed_out | stalled, deadline},
        {"the deadline before a descriptor shortage", timed_out | no_descriptor, deadline},
        {"the speed before a stall", slow | stalled, speed},
        {"the speed before a descriptor shortage", slow | no_descriptor, speed},
        {"a stall before a descriptor shortage", stalled | no_descriptor, stall},
        {"a descriptor shortage alone says so in the system's words", no_descriptor, descriptors},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        // The end stays the same for every case: a connection that could not be made, with no
        // head. The marks alone then pick the text, and this is also the only kind of end under
        // which EMFILE gets its own words.
        HopEnd const end{CURLE_COULDNT_CONNECT, false, false, false};
        EXPECT_EQ(marked(c.marks).error(end, url).text, c.text);
    }
}

// Here most cases set no mark, so curl's code and the fields of the end pick the text. The
// boundaries checked are these. Under CURLE_OUT_OF_MEMORY, a refused allocation gives out of
// memory, and none refused gives a header that is too large. Under CURLE_RECV_ERROR before the
// head, curl_header_total_limit + 1 is too large, while exactly the limit is the network's. The
// same excess after the head is a body decoding error.
TEST(HopFailure, CurlsCodeAndTheHeadDecideTheRest)
{
    // Unlike the first test, the text is held by value, because each one is built here with the
    // URL.
    struct Case {
        char const* why;
        unsigned marks;
        HopEnd end;
        std::string text;
    };
    Case const cases[] = {
        {"the clocks say read failed once the final head has come",
         stalled,
         {CURLE_ABORTED_BY_CALLBACK, true, false},
         "read failed: no data received in time for url (" + url + ")"},
        {"so does memory", out_of_memory, {CURLE_WRITE_ERROR, true, false}, "read failed: out of memory for url (" + url + ")"},
        {"curl's own out of memory while one of its allocations was refused",
         0,
         {CURLE_OUT_OF_MEMORY, false, false, false, true},
         "request failed: out of memory for url (" + url + ")"},
        {"curl's out of memory with none refused is its limit of a header line",
         0,
         {CURLE_OUT_OF_MEMORY, false, false},
         "request failed: the response header is too large for url (" + url + ")"},
        {"a callback's memory before curl's limit",
         out_of_memory,
         {CURLE_OUT_OF_MEMORY, false, false},
         "request failed: out of memory for url (" + url + ")"},
        {"a receive error past the heads' total limit",
         0,
         {CURLE_RECV_ERROR, false, false, false, false, curl_header_total_limit + 1},
         "request failed: the response header is too large for url (" + url + ")"},
        {"a receive error at the limit is the network's",
         0,
         {CURLE_RECV_ERROR, false, false, false, false, curl_header_total_limit},
         "request failed: error sending request for url (" + url + ")"},
        {"the total counts only before the head is complete",
         0,
         {CURLE_RECV_ERROR, true, false, false, false, curl_header_total_limit + 1},
         "read failed: error decoding response body for url (" + url + ")"},
        {"a body broken off after the final head",
         0,
         {CURLE_PARTIAL_FILE, true, false},
         "read failed: error decoding response body for url (" + url + ")"},
        {"a redirect's body is not the answer's",
         0,
         {CURLE_PARTIAL_FILE, true, true},
         "request failed: error sending request for url (" + url + ")"},
        {"no head yet", 0, {CURLE_GOT_NOTHING, false, false}, "request failed: error sending request for url (" + url + ")"},
        {"a descriptor shortage counts only when the connection could not be made",
         no_descriptor,
         {CURLE_RECV_ERROR, false, false},
         "request failed: error sending request for url (" + url + ")"},
        {"another socket error is curl's to tell",
         0,
         {CURLE_COULDNT_CONNECT, false, false},
         "request failed: error sending request for url (" + url + ")"},
        {"an address that curl could not resolve: its resolver did not start for want of memory",
         0,
         {CURLE_COULDNT_RESOLVE_HOST, false, false, true},
         "request failed: out of memory for url (" + url + ")"},
        {"a name that could not be resolved is the network's",
         0,
         {CURLE_COULDNT_RESOLVE_HOST, false, false, false},
         "request failed: error sending request for url (" + url + ")"},
        {"a socket found closed under a memory limit may be either: the network's text",
         0,
         {CURLE_RECV_ERROR, false, false, true},
         "request failed: error sending request for url (" + url + ")"},
        {"a connection refused to an address is the network's",
         0,
         {CURLE_COULDNT_CONNECT, false, false, true},
         "request failed: error sending request for url (" + url + ")"},
    };
    // Each case builds its failure fresh, so no mark carries over from one case to the next.
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(marked(c.marks).error(c.end, url).text, c.text);
    }
}

} // namespace
} // namespace qvlt::http
