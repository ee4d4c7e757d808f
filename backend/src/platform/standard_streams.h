#pragma once
// The standard streams of a program that may be started with some of them closed.

namespace qvlt::platform {

// Opens each of descriptors 0, 1 and 2 that is closed on the null device (standard input for
// reading, the other two for writing), so that no file, socket or pipe the program opens later
// takes a standard descriptor and receives what was meant for standard output or error. Call it
// first in main, before anything opens a descriptor. False when one of them is closed and the null
// device cannot be opened. Windows: no descriptor needs opening; the three are set to binary mode
// instead of the C runtime's text mode, which ends a read at a 0x1A byte and writes LF as CR LF
// (standard_streams_windows.cpp).
bool open_closed_standard_streams();

} // namespace qvlt::platform
