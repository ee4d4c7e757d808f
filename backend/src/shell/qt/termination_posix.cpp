#include "shell/qt/termination.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace qvlt {

namespace {

int signal_pipe[2] = {-1, -1};

// Only async-signal-safe work here: one byte into the pipe; the event loop does the rest.
void on_signal(int)
{
    char const byte = 1;
    (void)!write(signal_pipe[0], &byte, 1);
}

} // namespace

void quit_event_loop_on_termination(QObject* parent, std::function<void()>)
{
    // A write past the file-size limit (`ulimit -f`) would otherwise end the program with SIGXFSZ
    // in the middle of a save, leaving a part of the profile behind; ignored, the write fails with
    // EFBIG and the save answers "File too large" and removes its temporary file.
    signal(SIGXFSZ, SIG_IGN);
    // The signal ends the loop; build_and_run tears down after it as after any other end.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signal_pipe) != 0)
        return;
    auto* notifier = new QSocketNotifier(signal_pipe[1], QSocketNotifier::Read, parent);
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
        char byte;
        (void)!read(signal_pipe[1], &byte, 1);
        QCoreApplication::quit();
    });
    struct sigaction action = {};
    action.sa_handler = &on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
        sigaction(signal, &action, nullptr);
}

} // namespace qvlt
