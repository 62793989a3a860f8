// What the administrator is told about the service's listener: why it
// could not be opened, or that it serves. Each change is logged and goes to
// the service manager as the host's status text (sd_notify STATUS=), and
// the host's status report reads it back (FvListenerProblem).
//
// Call order, from the socket calls: ListenerAttemptBegin when a listening
// socket is opened, ListenerProblemSet at the step that fails,
// ListenerListening once it listens, ListenerServing once its record is
// registered, ListenerStopped when the record is deleted.
#pragma once

#include <string>

void ListenerAttemptBegin();
// Whether the served folder can be listed and entered now, when the host
// asked for that check (FvListenersRequireServedFolder); when it cannot, the
// reason becomes the listener's problem.
bool ListenerServedFolderCheck();
void ListenerProblemSet(const std::string& text);
// An RFCOMM listener with no adapter to listen on: its problem, though it
// listens.
void ListenerAdapterCheck();
// A socket that listens now, with its address as FvSocketAddressText gives it.
void ListenerListening(const std::string& address);
void ListenerServing();
void ListenerStopped();
// "address in use" for EADDRINUSE: strerror's text, lower case first.
std::string ListenerErrorText(int error);
