#pragma once
// What the command bodies need of the application shell. The Qt program implements it with its
// window and services; qvlt-invoke implements it without a window.

#include "base/json.h"
#include "base/result.h"

#include <functional>
#include <string>
#include <vector>

namespace qvlt {

class Host {
public:
    virtual ~Host() = default;

    // Sends one event to the page (every listener of `name`). Callable from any thread.
    virtual void emit_event(std::string const& name, Json const& payload) = 0;

    // Shows one desktop notification; the error is the notification service's own text.
    virtual Result<void> notify(std::string const& title, std::string const& body) = 0;

    // Runs `job` on the UI thread and returns at once. Callable from any thread.
    virtual void post_to_ui(std::function<void()> job) = 0;

    // The arguments the program was started with, less the program path, as captured before the
    // windowing layer saw them (an installer is restarted with them).
    virtual std::vector<std::string> start_arguments() const = 0;

    // Called from a command's own thread when an installer is about to take over: ends the event
    // loop, tears down the page and its storage in the order that keeps local storage, runs
    // `start_installer`, and exits with code 0. Does not return (the call is never answered).
    [[noreturn]] virtual void exit_for_installer(std::function<void()> start_installer) = 0;
};

} // namespace qvlt
