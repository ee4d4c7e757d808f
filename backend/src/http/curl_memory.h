#pragma once
// libcurl's start, once per process, with allocation functions of our own: the process's heap,
// and a reserve of small blocks for when the heap is out of memory.
//
// Why: libcurl 7.88 keeps, for every socket it watches through the socket callbacks
// (transfer_engine.h), a small table of the transfers on it. When the allocation of that table or
// of an entry in it fails, curl destroys the table but keeps the socket's record; the next look at
// that socket divides by the table's size, zero, and the process ends with SIGFPE. The reserve
// lets those few small allocations succeed while memory is short, so that the transfers fail where
// the owners' own allocations fail instead, as they do everywhere else.
// FIXME: a reserve can run out as well; drop it once the libcurl in use has a fixed singlesocket.
//
// The same functions count the allocations of curl's that the heap refused: curl 7.88 also reports
// a response header line over its limit as CURLE_OUT_OF_MEMORY, with no allocation failing
// (failure.h tells the two apart by this count).

#include <cstdint>

namespace qvlt::http {

// curl_global_init with these functions, once; every other start of curl in the process is this.
void init_curl();

// How many of curl's allocations, in any transfer, the heap has refused since the process began,
// those that the reserve then served included.
std::uint64_t curl_allocations_refused();

} // namespace qvlt::http
