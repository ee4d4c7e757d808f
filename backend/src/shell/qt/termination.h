#pragma once
// A request from the system to end the program ends it the way every other exit path does: the
// page and its storage are torn down in order.
// - POSIX: SIGTERM, SIGINT or SIGHUP (as at the end of a session) ends the event loop instead of
//   the process; the code after the loop does the rest. SIGXFSZ is ignored, so that a write past
//   the file-size limit fails instead of ending the program.
// - Windows: at logoff and shutdown WM_QUERYENDSESSION is allowed, and on WM_ENDSESSION
//   `end_session` runs inside the message: Windows may end the process as soon as WM_ENDSESSION
//   returns, so the teardown cannot wait for the event loop to end.

#include <functional>

class QObject;

namespace qvlt {

// Call once, on the UI thread, after the application object exists. `end_session` tears down the
// page and the application and ends the process; it does not return.
void quit_event_loop_on_termination(QObject* parent, std::function<void()> end_session);

} // namespace qvlt
