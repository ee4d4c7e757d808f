/*
 * Turns a hop's failure marks and curl's ending into one error text. The helpers build "request
 * failed: " or "read failed: " followed by the phrase and " for url (...)". HopFailure::error
 * checks its cases in a fixed order and returns at the first that holds.
 */
#include "http/failure.h"

#include "platform/resource_limits.h"

namespace qvlt::http {
namespace {

std::string for_url(std::string_view phrase, std::string const& shown_url)
{
    return std::string(phrase) + " for url (" + shown_url + ")";
}

} // namespace

Error request_failed(std::string_view phrase, std::string const& shown_url)
{
    return fail("request failed: " + for_url(phrase, shown_url));
}

Error read_failed(std::string_view phrase, std::string const& shown_url)
{
    return fail("read failed: " + for_url(phrase, shown_url));
}

Error HopFailure::error(HopEnd const& end, std::string const& shown_url) const
{
    if (malformed)
        return request_failed("error sending request", shown_url);
    if (too_large)
        return read_failed("response body too large", shown_url);
    // The prefix depends on whether the final head had come: a timeout after it gives "read
    // failed: operation timed out for url (...)".
    auto const limit_failure = [&](std::string_view phrase) {
        return end.head_complete ? read_failed(phrase, shown_url) : request_failed(phrase, shown_url);
    };
    // For an address-only hop, a could-not-resolve code is read as the resolver failing to start
    // for want of memory.
    bool const resolver_not_started = end.code == CURLE_COULDNT_RESOLVE_HOST && end.address_only;
    bool const curl_out_of_memory = end.code == CURLE_OUT_OF_MEMORY;
    if (out_of_memory || (curl_out_of_memory && end.memory_refused) || resolver_not_started)
        return limit_failure("out of memory");
    // CURLE_OUT_OF_MEMORY with no refusal counted means curl's line limit. A receive error before
    // the head, after more than 307200 bytes of heads, means its total limit.
    if (curl_out_of_memory || (end.code == CURLE_RECV_ERROR && !end.head_complete && end.header_bytes > curl_header_total_limit))
        return limit_failure("the response header is too large");
    if (timed_out)
        return limit_failure("operation timed out");
    if (slow)
        return limit_failure("transfer too slow");
    if (stalled)
        return limit_failure("no data received in time");
    // Only a failed connect consults socket_error, and only when descriptor_shortage gives a text.
    if (end.code == CURLE_COULDNT_CONNECT)
        if (auto const shortage = platform::descriptor_shortage(socket_error))
            return request_failed(*shortage, shown_url);
    // A redirect's completed head falls through to "error sending request".
    if (end.head_complete && !end.redirecting)
        return read_failed("error decoding response body", shown_url);
    return request_failed("error sending request", shown_url);
}

} // namespace qvlt::http
