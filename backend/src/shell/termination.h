#pragma once
// A request from the system to end the program (on POSIX: SIGTERM, SIGINT or SIGHUP, as at the end
// of a session) ends the event loop instead of the process, so the page and its storage are torn
// down in order like on every other exit path.

class QObject;

namespace qvlt {

// Call once, on the UI thread, after the application object exists.
void quit_event_loop_on_termination(QObject* parent);

} // namespace qvlt
